// The core of Connect: the queries that tell what is attached and the
// update directory of a module.
#include "workflows/connect_module.h"

#include <array>
#include <cstdint>
#include <string>

#include "protocol/identify.h"
#include "serial/serial_port.h"
#include "updatefiles/catalog.h"
#include "workflows/identify_module.h"
#include "baseunit/slot_scan.h"

namespace {

constexpr unsigned kDefaultBaud = 19200;

constexpr const char* kNoModule = "Could not connect to module !\nError Code: 20";
constexpr const char* kNoSoftwareVersion = "Could not get software version of module !\nError Code: 21";
constexpr const char* kNoHardwareRevision = "Could not get hardware information from module !\nError Code: 22";
constexpr const char* kNoBootLoaderVersion = "Could not get bootloader version from module !\nError Code: 23";
constexpr const char* kNoHighSpeed =
    "Could not set baudrate of module to HiSpeed!\nError Please reconnect updateplug (reset module), then press 'OK'!";
constexpr const char* kNoBaseUnit = "Could not connect to TQ13 !\nError Code: 20";
constexpr const char* kBaseUnitVersionOne = "No TQ13A connected! \nModulupdate not available \nError Code: 24";
constexpr const char* kNoSlotTable = "No TQxx-Modules in TQ13A installed ! \nError Code: 25";
constexpr const char* kDeselectFailed = "Error while deselct TQxx-Modules ! \nError Code: 26";

// The five characters of the module type; false when the module does not
// answer or names a type that cannot be a folder below the program directory.
bool ReadModuleType(ComPort* port, std::array<char, 9>& type) {
    type.fill('\0');
    if (!GetModuleType(port, type.data())) return false;
    type[5] = '\0';
    return IsSafeModuleType(type.data());
}

// Shows the box of a failed Connect query and records its code in the
// Connect's record; false.
bool Fail(StepContext& ctx, const char* text, int code) {
    ctx.ui.ShowError(text);
    RecordStep(ctx.run, "connect", StepResult::Of(StepOutcome::Failed, code));
    return false;
}

}  // namespace

bool ConnectModule(StepContext& ctx, ModuleTarget& module) {
    ComPort* port = ctx.port;
    std::array<char, 9> type{};
    if (!ReadModuleType(port, type)) {
        return Fail(ctx, kNoModule, 20);
    }
    if (!module.lowSpeed && !SetHighSpeed(port, type.data())) {
        // The next Connect skips the speed raise.
        module.lowSpeed = true;
        ctx.ui.ShowLowSpeed(true);
        SetComBaudRate(port, kDefaultBaud);
        PurgeComInput(port);
        ctx.ui.ShowError(kNoHighSpeed);
        if (!ReadModuleType(port, type)) {
            return Fail(ctx, kNoModule, 20);
        }
    }
    const std::string typeText = type.data();
    module.m_szUpdateDir = ".\\" + typeText + "_";
    module.m_strModuleType = typeText;

    if (!IdentifyModule(ctx, module)) {
        return Fail(ctx, kNoSoftwareVersion, 21);
    }

    uint8_t revision = 0;
    std::array<uint8_t, 2> bootLoader{};
    std::string suffix;
    switch (RevisionSourceForType(typeText)) {
    case RevisionSource::HardwareDigit:
        if (!GetHardwareRevision(port, &revision)) {
            return Fail(ctx, kNoHardwareRevision, 22);
        }
        suffix = RevisionDigit(revision);
        module.m_strHwRevision = suffix;
        break;
    case RevisionSource::HardwareHex:
        if (!GetHardwareRevision(port, &revision)) {
            return Fail(ctx, kNoHardwareRevision, 22);
        }
        suffix = RevisionHex(revision);
        module.m_strHwRevision = suffix;
        break;
    case RevisionSource::HardwareDigitOrOne:
        if (!GetHardwareRevision(port, &revision)) revision = 1;
        suffix = RevisionDigit(revision);
        module.m_strHwRevision = suffix;
        break;
    case RevisionSource::BootLoaderTwo:
        if (!GetBootloaderVersion(port, bootLoader.data())) {
            return Fail(ctx, kNoBootLoaderVersion, 23);
        }
        if (bootLoader[0] == 2) suffix = RevisionDigit(2);
        break;
    case RevisionSource::BootLoaderOrHardware:
        if (!GetBootloaderVersion(port, bootLoader.data())) {
            return Fail(ctx, kNoBootLoaderVersion, 23);
        }
        if (bootLoader[0] < 3) {
            suffix = RevisionDigit(1);
        } else {
            if (!GetHardwareRevision(port, &revision)) {
                return Fail(ctx, kNoHardwareRevision, 22);
            }
            suffix = RevisionDigit(revision);
            module.m_strHwRevision = suffix;
        }
        break;
    case RevisionSource::None:
        break;
    }
    module.m_szUpdateDir += suffix;
    return true;
}

bool ReadBaseUnitVersion(StepContext& ctx, BaseUnitTarget& unit) {
    if (!GetBaseUnitVersion(ctx.port, unit.m_baseVersion.data())) {
        return Fail(ctx, kNoBaseUnit, 20);
    }
    return true;
}

bool ReadSlotTable(StepContext& ctx, BaseUnitTarget& unit) {
    std::array<uint8_t, 9> ids{};
    const bool listed = GetBaseUnitSlots(ctx.port, ids.data());
    for (size_t i = 0; i < ids.size(); ++i) unit.rows[i].id = ids[i];
    if (!listed) {
        return Fail(ctx, kNoSlotTable, 25);
    }
    if (!SelectSlot(ctx.port, 0)) {
        return Fail(ctx, kDeselectFailed, 26);
    }
    GetBaseUnitSlotCount(ctx.port, unit.m_nSlotCount);
    return true;
}

bool IdentifyBaseUnit(StepContext& ctx, BaseUnitTarget& unit) {
    if (!ShowBaseUnitIdentity(ctx, unit)) {
        return Fail(ctx, kBaseUnitVersionOne, 24);
    }
    return true;
}
