// Why a port cannot be opened, the Windows way: an open of \\.\COMn as the
// program makes it (read and write, no sharing) and a look at its line
// settings. Another program's open leaves no holder to name.
#include "serial/port_diagnosis.h"

#include <windows.h>

#include "common/win32_text.h"
#include "serial/win32_com_name.h"

ComPortDiagnosis DiagnoseDevice(const std::string& path) {
    ComPortDiagnosis d;
    d.path = path;
    if (path.empty()) {
        d.text = "no such port (COM 1 to COM 99)";
        return d;
    }
    const HANDLE device = CreateFileW(ComOpenName(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (device == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        switch (error) {
            case ERROR_FILE_NOT_FOUND:
            case ERROR_PATH_NOT_FOUND:
            case ERROR_BAD_PATHNAME:
            case ERROR_INVALID_NAME:
                d.condition = ComPortCondition::Missing;
                d.text = "no such device";
                break;
            // A serial port driver opens a port once: the next opener is
            // refused with ERROR_ACCESS_DENIED (wine says sharing violation,
            // or busy for a device a Linux program holds exclusively).
            case ERROR_ACCESS_DENIED:
            case ERROR_SHARING_VIOLATION:
            case ERROR_BUSY:
                d.condition = ComPortCondition::Locked;
                d.text = "in use by another program";
                break;
            default:
                d.condition = ComPortCondition::Unusable;
                d.text = Win32ErrorText(error);
                break;
        }
        return d;
    }
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(device, &dcb)) {
        d.condition = ComPortCondition::Unusable;
        d.text = "not a serial device";
    } else {
        d.condition = ComPortCondition::Free;
        d.text = "free";
    }
    CloseHandle(device);
    return d;
}
