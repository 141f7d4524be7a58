// The Update workflow: version questions, header, controller programming,
// report and the end step that makes a new Connect necessary.
#include <cstdio>
#include <string>

#include "app/TR02UpdateDlg.h"
#include "network/network_steps.h"
#include "serial/serial_port.h"
#include "subdevices/image_step.h"
#include "updatefiles/catalog.h"
#include "workflows/controller_steps.h"
#include "workflows/serial_run.h"
#include "workflows/update_run.h"
#include "workflows/verdict.h"

void CTR02UpdateDlg::BeginUpdateRun(const std::string& status)
{
    m_wnd.SetCursor(CursorShape::Wait);
    m_wnd.SetProgressRange(IDC_PROGRESS, 0, 100);
    m_wnd.SetProgressPos(IDC_PROGRESS, 0);
    SetStatusText(status);
    m_wnd.ShowControl(IDC_STATUS, true);
    m_wnd.EnableControl(IDC_EXIT, false);
    m_wnd.EnableControl(IDC_UPDATE, false);
    m_wnd.EnableControl(IDC_VERSION, false);
    m_wnd.EnableControl(IDC_TFTP, false);
    m_wnd.EnableControl(IDC_CONNECT, false);  // refused while the run goes on (a network run left it enabled)
    RefreshControls();
}

const RunVerdict& CTR02UpdateDlg::FinishVerdict(UpdateRun& run)
{
    if (!run.verdict) {
        run.verdict = ComputeVerdict(run, run.mode);
        TraceVerdict(*run.verdict);
        m_lastVerdict = run.verdict;
        m_lastVerification = run.verification;
        m_lastEvidence = run.evidence;
        if (run.mode == RunMode::BaseUnit) {
            const int count = m_unit.m_nSlotCount < 9 ? m_unit.m_nSlotCount : 9;
            for (int k = 0; k < count; ++k) {
                m_unit.rows[static_cast<size_t>(k)].state = run.verdict->slotState[static_cast<size_t>(k)];
            }
        }
    }
    return *run.verdict;
}

bool CTR02UpdateDlg::ReportUpdateOutcome(UpdateRun& run, bool baseUnitMode)
{
    m_wnd.SetCursor(CursorShape::Arrow);
    const RunVerdict& verdict = FinishVerdict(run);
    // Base unit: the slots left grey (declined, not started) are named.
    const std::string grey = baseUnitMode ? NotUpdatedSlots(verdict) : std::string();
    const std::string greyLine = grey.empty() ? std::string() : "\n\nNot updated: " + grey;
    if (verdict.successBox) {
        ShowAttention("The module was sucessfully updated.\nPlease remove the connection\nto your PC. Also remove\nthe "
                      "power supply from the module\nfor 10 seconds." + greyLine);
    } else if (baseUnitMode && verdict.failureBox) {
        ShowError("Could not update all the modules !\nCorrect function of modules, where the backcolor \nof the "
                  "updatestate is red, is no longer guaranteed !\nTry again to update, or contact your local dealer !" +
                  greyLine);
    } else if (baseUnitMode) {
        // No slot is red and none was updated: neither success nor failure.
        ShowInformation("No module was updated." + greyLine, "Information");
    } else {
        ShowError("Could not update the module !\nCorrect function of module is no longer guaranteed !\nTry again to "
                  "update, or contact your local dealer !");
    }
    m_wnd.SetProgressPos(IDC_PROGRESS, 0);
    if (baseUnitMode) {
        m_module.m_strModuleType = "TQxx ...";
    } else if (m_module.m_strModuleType.rfind("TR424", 0) == 0) {
        m_module.m_strModuleType = "TR42/44";
    }
    char question[300];
    std::snprintf(question, sizeof question, "Do you wish to update another %s ?", m_module.m_strModuleType.c_str());
    if (AskQuestion(question) == BoxAnswer::Yes) {
        return true;
    }
    // No: the program ends as by Exit, but only after the end step has put
    // the line back to 19200 baud without parity.
    run.exitAfterRun = true;
    return false;
}

void CTR02UpdateDlg::EndUpdateRun(UpdateRun& run, bool networkMode)
{
    // A run stopped without report gets its verdict here, before anyone
    // looks at it.
    FinishVerdict(run);
    if (m_runObserver) {
        m_runObserver->UpdateRunEnded(*this, run);
    }
    m_wnd.SetCursor(CursorShape::Arrow);
    ResetUpdateCatalog();
    if (networkMode) {
        m_wnd.EnableControl(IDC_TFTP, true);
        for (int id : {IDC_IP1, IDC_IP2, IDC_IP3, IDC_IP4}) {
            m_wnd.EnableControl(id, true);
        }
    } else {
        SetComBaudRate(m_port.m_hPort.get(), 19200);
        SetComParity(m_port.m_hPort.get(), PARITY_NONE);
        PurgeComInput(m_port.m_hPort.get());
        m_wnd.EnableControl(IDC_BASE_UNIT, true);
        m_wnd.EnableControl(IDC_TFTP, true);
        m_wnd.EnableControl(IDC_COM_PORT, true);
    }
    m_wnd.EnableControl(IDC_EXIT, true);
    m_wnd.EnableControl(IDC_CONNECT, true);
    m_wnd.ShowControl(IDC_STATUS, false);
    RefreshControls();
    if (!networkMode) {
        ReleaseGonePort();
    }
    if (run.exitAfterRun) {
        ExitProgram();
    }
}

void CTR02UpdateDlg::OnUpdate()
{
    // A click delivered while another workflow pumps messages must not start
    // a second run on the same port.
    if (IsBusy()) {
        return;
    }
    BusyScope busy(*this);
    if (m_runObserver) {
        m_runObserver->UpdateRunStarted(*this);
    }
    const int selection = m_wnd.GetListSelection(IDC_VERSION);
    const std::string selectedText = selection >= 0 ? m_wnd.ListEntry(IDC_VERSION, selection) : std::string();
    const int currentVersion = VersionNumber(m_module.m_strDevice);
    const int selectedVersion = VersionNumber(selectedText);
    UpdateRun run;
    m_lastVerdict.reset();
    m_lastVerification.reset();
    m_lastEvidence.clear();
    // An ending signal or a key the front end counts reaches this run.
    ActiveRun active(*this, run);

    if (m_wnd.GetCheck(IDC_BASE_UNIT)) {
        // ---- Base-unit mode (baseunit/slot_update.cpp) ----------------------
        run.mode = RunMode::BaseUnit;
        RunSlotUpdates(run);
        ReportUpdateOutcome(run, true);
        EndUpdateRun(run, false);
        return;
    }
    if (m_wnd.GetCheck(IDC_TFTP)) {
        // ---- Network mode (network/network_steps.cpp) -----------------------
        run.mode = RunMode::Network;
        BeginUpdateRun("switch to boot and programming");
        StepContext ctx = Context(run);
        if (!AskVersionConflicts(ctx, currentVersion, selectedVersion)) {
            run.Record("flash", StepOutcome::Declined);
            EndUpdateRun(run, true);
            return;
        }
        if (RunNetworkUpdate(ctx, m_network, m_module, selectedVersion, Evidence()) == StepEnd::Report) {
            ReportUpdateOutcome(run, false);
        }
        EndUpdateRun(run, true);
        return;
    }

    // ---- Serial mode ---------------------------------------------------------
    BeginUpdateRun("programming controller flash...");
    StepContext ctx = Context(run);
    m_module.lowSpeed = m_wnd.GetCheck(IDC_LOWSPEED);
    if (RunSerialUpdate(ctx, m_module, currentVersion, selectedVersion, m_serialRun) ==
        SerialRunEnd::Report) {
        ReportUpdateOutcome(run, false);
    }
    EndUpdateRun(run, false);
}
