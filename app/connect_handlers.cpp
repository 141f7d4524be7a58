// The Connect handler: the window around the core's Connect steps
// (workflows/connect_module.h), and the versions it offers.
#include <array>
#include <cstdint>
#include <string>

#include "app/TR02UpdateDlg.h"
#include "app/resource.h"
#include "baseunit/slot_scan.h"
#include "serial/serial_port.h"
#include "updatefiles/catalog.h"
#include "workflows/connect_module.h"

namespace {

constexpr unsigned kDefaultBaud = 19200;
constexpr const char* kNoUpdate = "No update available !\nError Code: 30";

}  // namespace

void CTR02UpdateDlg::OnConnect() {
    // Every transaction dispatches window events; a second click on Connect
    // arriving that way must not start a Connect inside this one on the same
    // port (nor inside a running Update).
    if (IsBusy()) return;
    BusyScope busy(*this);
    m_connectRecord = UpdateRun();

    const bool network = m_wnd.GetCheck(IDC_TFTP);
    // The device of the port went away in an earlier workflow and the port was
    // released: an adapter plugged in again is back under its name.
    if (!network && !m_port.m_hPort && m_port.m_nGonePort != 0 && !SelectComPort(m_port.m_nGonePort)) {
        return;
    }
    m_wnd.SetCursor(CursorShape::Wait);
    RefreshControls();
    if (!network) {
        SetComBaudRate(m_port.m_hPort.get(), kDefaultBaud);
        PurgeComInput(m_port.m_hPort.get());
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
    StepContext ctx = Context(m_connectRecord);
    if (!ReadBaseUnitVersion(ctx, m_unit)) return;
    // The base unit is always driven at 19200 baud.
    m_wnd.SetCheck(IDC_LOWSPEED, true);
    m_wnd.EnableControl(IDC_LOWSPEED, false);
    m_wnd.EnableControl(IDC_BASE_UNIT, false);
    if (!ReadSlotTable(ctx, m_unit)) return;
    ShowNinthSlot(m_unit.m_nSlotCount == 9);
    const bool modern = IdentifyBaseUnit(ctx, m_unit);
    m_module.m_strDevice = m_unit.m_strDevice;
    if (!modern) return;
    // The slot panel belongs to this unit: until the end of the Update run
    // neither another port nor network mode may be chosen.
    for (int id = IDC_COM1; id <= IDC_COM4; ++id) m_wnd.EnableControl(id, false);
    m_wnd.EnableControl(IDC_COM_PORT, false);
    m_wnd.EnableControl(IDC_TFTP, false);
    // The scan takes up to minutes; Update, Exit and Connect are refused
    // meanwhile and look it. Afterwards they are as before, until the rows
    // offer a file (Update instead of Connect).
    const bool connectEnabled = m_wnd.IsControlEnabled(IDC_CONNECT);
    const bool updateEnabled = m_wnd.IsControlEnabled(IDC_UPDATE);
    for (int id : {IDC_UPDATE, IDC_EXIT, IDC_CONNECT}) m_wnd.EnableControl(id, false);
    ScanSlots(ctx, m_unit);
    m_wnd.EnableControl(IDC_EXIT, true);
    m_wnd.EnableControl(IDC_CONNECT, connectEnabled);
    m_wnd.EnableControl(IDC_UPDATE, updateEnabled);
    m_wnd.ShowControl(IDC_STATUS, false);
    // The rows' tick boxes and lists, and Update once a row offers a file.
    OfferScannedSlots();
}

void CTR02UpdateDlg::ConnectSingleModule() {
    StepContext ctx = Context(m_connectRecord);
    m_module.lowSpeed = m_wnd.GetCheck(IDC_LOWSPEED);
    if (!ConnectModule(ctx, m_module)) return;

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
        m_connectRecord.Record("connect", StepOutcome::Failed, 30);
        // The box names no folder; the status line does, so that a copy
        // that looks in the wrong place (an installed one) says where the
        // trees are to go.
        SetStatusText("no update files in " + SoughtUpdateDirectory());
        return false;
    }
    return false;
}
