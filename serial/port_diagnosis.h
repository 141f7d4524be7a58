#pragma once
// Why "COM n" cannot be opened, in words for the user: the open itself says
// nothing (a port that fails is simply not offered). Looks at the device
// without configuring or keeping it.
#include <string>

enum class ComPortCondition {
    Free,          // opens and can be locked: would be offered
    NotMapped,     // no device for the number
    Missing,       // the device does not exist
    NoPermission,  // the user may not open it (Linux)
    Locked,        // another program holds it
    Console,       // the system's console line (Linux)
    Unusable,      // opens, but is no serial device, or another error
};

struct ComPortDiagnosis {
    ComPortCondition condition = ComPortCondition::NotMapped;
    std::string path;  // the device the number maps to
    long holder = 0;   // Locked: the process holding it, when the lock tells (Linux)
    std::string text;  // the cause as shown to the user ("free" when Free)
};

ComPortDiagnosis DiagnoseComPort(unsigned portNumber);
// The same for a device path (tests, and numbers the map already resolved).
ComPortDiagnosis DiagnoseDevice(const std::string& path);
