// The identification of a directly attached module.
#include <cstdio>
#include <cstring>

#include "protocol/identify.h"
#include "protocol/records.h"
#include "workflows/identify_module.h"

std::string DeviceText(const std::string& name, unsigned major, unsigned minor) {
    char text[64];
    std::snprintf(text, sizeof text, "%s V%x.%02x", name.c_str(), major, minor);
    return text;
}

bool IdentifyModule(StepContext& ctx, ModuleTarget& module) {
    ComPort* port = ctx.port;
    char type[9] = {};
    uint8_t software[2] = {};
    uint8_t boot[2] = {};
    if (!SyncModule(port) || !GetModuleType(port, type) || !GetSoftwareVersion(port, software) ||
        !GetBootloaderVersion(port, boot)) {
        return false;
    }
    type[5] = '\0';
    if (std::strncmp(type + 2, "424", 3) == 0) {
        std::strcpy(type + 4, "/44");  // one device text for the TR42 and TR44 pair
    }
    module.m_strDevice = DeviceText(type, software[0], software[1]);
    module.g_extendedProtocol = IsExtendedProtocol();
    ++module.identifications;
    module.lastIdentifiedDevice = module.m_strDevice;
    ctx.ui.SetDeviceText(module.m_strDevice);
    return true;
}
