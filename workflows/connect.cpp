// The Connect workflow: find out what is attached and prepare the window for
// the update.
#include <array>
#include <cstdint>
#include <string>

#include "app/TR02UpdateDlg.h"
#include "app/resource.h"
#include "baseunit/slot_scan.h"
#include "protocol/identify.h"
#include "serial/serial_port.h"
#include "updatefiles/catalog.h"

namespace {

constexpr unsigned kDefaultBaud = 19200;

constexpr const char* kNoModule = "Could not connect to module !\nError Code: 20";
constexpr const char* kNoSoftwareVersion = "Could not get software version of module !\nError Code: 21";
constexpr const char* kNoHardwareRevision = "Could not get hardware information from module !\nError Code: 22";
constexpr const char* kNoBootLoaderVersion = "Could not get bootloader version from module !\nError Code: 23";
constexpr const char* kNoUpdate = "No update available !\nError Code: 30";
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

}  // namespace

void CTR02UpdateDlg::OnConnect() {
    // Every transaction dispatches window events; a second click on Connect
    // arriving that way must not start a Connect inside this one on the same
    // port (nor inside a running Update).
    if (IsBusy()) return;
    BusyScope busy(*this);

    const bool network = m_wnd.GetCheck(IDC_TFTP);
    // The device of the port went away in an earlier workflow and the port was
    // released: an adapter plugged in again is back under its name.
    if (!network && !m_hPort && m_nGonePort != 0 && !SelectComPort(m_nGonePort)) {
        return;
    }
    m_wnd.SetCursor(CursorShape::Wait);
    RefreshControls();
    if (!network) {
        SetComBaudRate(m_hPort.get(), kDefaultBaud);
        PurgeComInput(m_hPort.get());
    }
    ChangeToProgramDirectory();
    m_unit.m_nSlotCount = 9;
    for (int i = 0; i < 9; ++i) {
        m_unit.rows[static_cast<size_t>(i)].state = SLOT_IDLE;
        ClearSlotRow(i);
    }

    if (m_wnd.GetCheck(IDC_BASE_UNIT)) {
        ConnectBaseUnit();
    } else if (network) {
        ConnectNetworkModule();  // network/network_connect.cpp
    } else {
        ConnectSingleModule();
    }

    m_wnd.SetCursor(CursorShape::Arrow);
    RefreshControls();
    if (!network) {
        ReleaseGonePort();
    }
}

void CTR02UpdateDlg::ConnectBaseUnit() {
    ComPort* port = m_hPort.get();
    if (!GetBaseUnitVersion(port, m_unit.m_baseVersion.data())) {
        ShowError(kNoBaseUnit);
        return;
    }
    // The base unit is always driven at 19200 baud.
    m_wnd.SetCheck(IDC_LOWSPEED, true);
    m_wnd.EnableControl(IDC_LOWSPEED, false);
    m_wnd.EnableControl(IDC_BASE_UNIT, false);
    std::array<uint8_t, 9> ids{};
    const bool listed = GetBaseUnitSlots(port, ids.data());
    for (size_t i = 0; i < ids.size(); ++i) m_unit.rows[i].id = ids[i];
    if (!listed) {
        ShowError(kNoSlotTable);
        return;
    }
    if (!SelectSlot(port, 0)) {
        ShowError(kDeselectFailed);
        return;
    }
    ShowNinthSlot(GetBaseUnitSlotCount(port, m_unit.m_nSlotCount));
    UpdateRun scratch;
    StepContext ctx = Context(scratch);
    const bool modern = ShowBaseUnitIdentity(ctx, m_unit);
    m_module.m_strDevice = m_unit.m_strDevice;
    if (!modern) {
        ShowError(kBaseUnitVersionOne);
        return;
    }
    // The slot panel belongs to this unit: until the end of the Update run
    // neither another port nor network mode may be chosen.
    for (int id = IDC_COM1; id <= IDC_COM4; ++id) m_wnd.EnableControl(id, false);
    m_wnd.EnableControl(IDC_COM_PORT, false);
    m_wnd.EnableControl(IDC_TFTP, false);
    ScanSlots(ctx, m_unit);
    m_wnd.ShowControl(IDC_STATUS, false);
    // The rows' tick boxes and lists, and Update once a row offers a file.
    OfferScannedSlots();
}

void CTR02UpdateDlg::ConnectSingleModule() {
    ComPort* port = m_hPort.get();
    std::array<char, 9> type{};
    if (!ReadModuleType(port, type)) {
        ShowError(kNoModule);
        return;
    }
    if (!m_wnd.GetCheck(IDC_LOWSPEED) && !SetHighSpeed(port, type.data())) {
        // The next Connect skips the speed raise.
        m_wnd.SetCheck(IDC_LOWSPEED, true);
        SetComBaudRate(port, kDefaultBaud);
        PurgeComInput(port);
        ShowError(kNoHighSpeed);
        if (!ReadModuleType(port, type)) {
            ShowError(kNoModule);
            return;
        }
    }
    const std::string typeText = type.data();
    m_module.m_szUpdateDir = ".\\" + typeText + "_";
    m_module.m_strModuleType = typeText;

    if (!IdentifyModule()) {
        ShowError(kNoSoftwareVersion);
        return;
    }

    uint8_t revision = 0;
    std::array<uint8_t, 2> bootLoader{};
    std::string suffix;
    switch (RevisionSourceForType(typeText)) {
    case RevisionSource::HardwareDigit:
        if (!GetHardwareRevision(port, &revision)) {
            ShowError(kNoHardwareRevision);
            return;
        }
        suffix = RevisionDigit(revision);
        m_module.m_strHwRevision = suffix;
        break;
    case RevisionSource::HardwareHex:
        if (!GetHardwareRevision(port, &revision)) {
            ShowError(kNoHardwareRevision);
            return;
        }
        suffix = RevisionHex(revision);
        m_module.m_strHwRevision = suffix;
        break;
    case RevisionSource::HardwareDigitOrOne:
        if (!GetHardwareRevision(port, &revision)) revision = 1;
        suffix = RevisionDigit(revision);
        m_module.m_strHwRevision = suffix;
        break;
    case RevisionSource::BootLoaderTwo:
        if (!GetBootloaderVersion(port, bootLoader.data())) {
            ShowError(kNoBootLoaderVersion);
            return;
        }
        if (bootLoader[0] == 2) suffix = RevisionDigit(2);
        break;
    case RevisionSource::BootLoaderOrHardware:
        if (!GetBootloaderVersion(port, bootLoader.data())) {
            ShowError(kNoBootLoaderVersion);
            return;
        }
        if (bootLoader[0] < 3) {
            suffix = RevisionDigit(1);
        } else {
            if (!GetHardwareRevision(port, &revision)) {
                ShowError(kNoHardwareRevision);
                return;
            }
            suffix = RevisionDigit(revision);
            m_module.m_strHwRevision = suffix;
        }
        break;
    case RevisionSource::None:
        break;
    }
    m_module.m_szUpdateDir += suffix;

    if (!OfferUpdateVersions()) return;

    m_wnd.ShowControl(IDC_VERSION_LABEL, true);
    m_wnd.EnableControl(IDC_VERSION, true);
    m_wnd.EnableControl(IDC_UPDATE, true);
    m_wnd.SetFocus(IDC_UPDATE);
    ShowConnectHint(false);
    for (int id = IDC_COM1; id <= IDC_COM4; ++id) m_wnd.EnableControl(id, false);
    m_wnd.EnableControl(IDC_COM_PORT, false);
    m_wnd.EnableControl(IDC_BASE_UNIT, false);
    m_wnd.EnableControl(IDC_LOWSPEED, false);
    // Network mode now would send the Update down the network branch with this
    // module's file; the end of the Update run gives it back.
    m_wnd.EnableControl(IDC_TFTP, false);
}

bool CTR02UpdateDlg::OfferUpdateVersions() {
    switch (ListUpdateVersions()) {
    case UpdateListResult::Listed:
        return true;
    case UpdateListResult::Empty:
        // Not an error: nothing to offer, and Update stays as it was.
        return false;
    case UpdateListResult::Unavailable:
        ShowError(kNoUpdate);
        return false;
    }
    return false;
}
