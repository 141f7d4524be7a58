#pragma once
// The main dialog: owns every piece of run-time state and carries every
// workflow as a member operation. It includes no GUI header: it drives its
// window only through DialogWindow. Member operations live in the folder of
// their subsystem (workflows/connect.cpp defines OnConnect, and so on).
#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/resource.h"
#include "app/window.h"
#include "serial/serial_port.h"
#include "updatefiles/catalog.h"
#include "updatefiles/update_data_file.h"
#include "workflows/serial_run.h"
#include "workflows/step_context.h"
#include "workflows/update_run.h"
#include "workflows/verdict.h"

struct UpdateRun;  // workflows/update_run.h
enum class StepOutcome;
class CTR02UpdateDlg;
// subdevices/image_step.h
enum class StepEnd : int;

// Front ends that keep a record of Update runs (the update history) install
// one. It only looks: it is told when a run starts and again at the run's end
// step, before the catalog reset empties the device text, and it changes
// nothing of the run.
class UpdateRunObserver {
public:
    virtual ~UpdateRunObserver() = default;
    virtual void UpdateRunStarted(CTR02UpdateDlg& dlg) = 0;
    virtual void UpdateRunEnded(CTR02UpdateDlg& dlg, const UpdateRun& run) = 0;
};

class CTR02UpdateDlg : public StepWindow {
public:
    explicit CTR02UpdateDlg(DialogWindow& window);
    ~CTR02UpdateDlg();
    CTR02UpdateDlg(const CTR02UpdateDlg&) = delete;
    CTR02UpdateDlg& operator=(const CTR02UpdateDlg&) = delete;

    // ---- Entry points for the window (the message map) -------------------
    bool OnInitDialog();
    void OnOK();      // Enter: nothing
    void OnCancel();  // Exit, Escape, close box
    // Routes a control event to its handler (the message map's table).
    void OnControlEvent(int id, ControlEvent event);
    void OnSysCommand(unsigned commandId);
    // True while a workflow runs; a close request must not tear the port down then.
    bool IsBusy() const { return m_bBusy; }

    // Marks a workflow as running for its lifetime. While one is alive, Exit,
    // Escape and the close box are refused (with a beep) and a click on another
    // port is ignored, because either would close the port under the running
    // transfer; Escape then only reaches EscapePressed. Every handler that
    // talks to the port (and so dispatches window events while it waits) holds
    // one. Scopes nest. To end the program from inside such a handler, call
    // ExitProgram (OnCancel would be refused).
    //     void CTR02UpdateDlg::OnConnect() { BusyScope busy(*this); ... }
    class BusyScope {
    public:
        explicit BusyScope(CTR02UpdateDlg& dlg) : m_dlg(dlg), m_wasBusy(dlg.m_bBusy) { dlg.m_bBusy = true; }
        ~BusyScope() { m_dlg.m_bBusy = m_wasBusy; }
        BusyScope(const BusyScope&) = delete;
        BusyScope& operator=(const BusyScope&) = delete;

    private:
        CTR02UpdateDlg& m_dlg;
        bool m_wasBusy;
    };

    // Closes the port and ends the dialog without the busy check of OnCancel:
    // for a workflow that ends the program itself once it no longer uses the
    // port (the answer No to "update another").
    void ExitProgram();

    // Front ends may point the program directory elsewhere (installed copies,
    // tests); empty means the directory of the executable.
    void SetProgramDirectoryOverride(const std::string& dir) { m_programDirOverride = dir; }
    // Null: no observer. The observer must outlive the dialog's runs.
    void SetUpdateRunObserver(UpdateRunObserver* observer) { m_runObserver = observer; }

    // ---- Window operations used by all workflows --------------------------
    // `failure` false: a box that asks the person to set something right
    // before the step goes on (it then fails only by a box of its own).
    void ShowError(const std::string& text) override;
    void RefreshControls();
    void SetStatusText(const std::string& text) override;
    void ShowTransferStatus(const std::string& text) override;
    // ---- StepWindow: what the core's steps do to the window ----------------
    void SetDeviceText(const std::string& text) override;
    void SetProgressRange(int lower, int upper) override;
    void SetProgress(int position) override;
    void Repaint() override;
    void SetWaitCursor(bool wait) override;
    void ShowSlotRow(int index, const SlotRow& row) override;
    void Sleep(unsigned ms) override;
    bool EscapePressed() override;
    void ShowLowSpeed(bool lowSpeed) override;
    void SetTimeLeft(int seconds, bool atMost) override;
    void Beep() override;
    // The context of a step of `run` on the open port.
    StepContext Context(UpdateRun& run) { return StepContext{m_port.m_hPort.get(), *this, run, m_paths}; }
    void ShowConnectHint(bool show);
    void EnableSlotControls(bool enable);
    void ShowSlotPanel(bool show);
    void ShowNinthSlot(bool show);
    void SetProgramDirectory();
    bool ChangeToProgramDirectory();
    bool ChangeToDecoderDirectory();
    bool SelectComPort(unsigned portNumber);
    void OnComListSelChange();
    // Radios and COM list back to the port in use (after a refused choice).
    void ShowOpenComPort();
    // At the end of a workflow: when the device of the open port went away
    // (unplugged adapter, line hung up), its descriptor is released, the
    // status line says so and the ports are offered again; Connect then opens
    // the same port anew (the adapter plugged in again). False when the port
    // is still there (or none is open).
    bool ReleaseGonePort();
    // "COM n (device) went away" for the open port.
    std::string PortGoneText() const;
    void OnComListFocus();

    // Directory of a program file: the path cut before its last '/' (or '\\'
    // on Windows).
    static std::string ProgramDirectoryOf(const std::string& programFile);

    // Message boxes with the system's captions; each restores the arrow cursor first.
    BoxAnswer AskQuestion(const std::string& text) override;         // "Question", Yes/No
    BoxAnswer AskVersionConflict(const std::string& text) override;  // "Version conflict", Yes/No
    void ShowAttention(const std::string& text) override;            // "Attention", information
    void ShowInformation(const std::string& text, const std::string& caption) override;
    void ShowNotice(const std::string& topic, const std::string& text) override;  // each topic once

    DialogWindow& Window() { return m_wnd; }

    // ---- What front ends and tests may read ---------------------------------
    // The open port (null when none) and the COM index of the radios/list
    // (0 for COM 1; -1 when none is open).
    ComPort* Port() const { return m_port.m_hPort.get(); }
    int ComIndex() const { return m_port.m_nComIndex; }
    // The start-up probe found a port above COM 4: the ports are offered as a list.
    bool ComListShown() const { return m_port.m_bComList; }
    bool ComPlaceholderShown() const { return m_port.m_bComPlaceholder; }
    // The window's size with the slot panel shown, as measured at start-up.
    int FullWidth() const { return m_geometry.m_nFullWidth; }
    int FullHeight() const { return m_geometry.m_nFullHeight; }
    const ModuleTarget& Module() const { return m_module; }
    const ProgramPaths& Paths() const { return m_paths; }
    const std::string& StatusText() const { return m_strStatus; }
    int IconResource() const { return m_hIcon; }

    // ---- Set-up without a Connect (tests, demonstrations) -------------------
    // Takes `port` as the open port of COM `comIndex` + 1 (-1: none shown).
    void AdoptPort(ComPortHandle port, int comIndex);
    // The module and directories a Connect would have left.
    void SetModule(const ModuleTarget& module) { m_module = module; }
    void SetPaths(const ProgramPaths& paths) { m_paths = paths; }
    void SetComListShown(bool shown) { m_port.m_bComList = shown; }

    // ---- Connect workflow and identification (workflows/, protocol/) -----
    // Handler of IDC_CONNECT: identifies what is attached and offers its versions.
    void OnConnect();
    void ConnectSingleModule();
    void ConnectBaseUnit();
    // ListUpdateVersions with the box for an update directory that cannot be
    // listed; true when at least one version is offered.
    bool OfferUpdateVersions();
    // The folder a Connect looks in for the module's update files: the
    // update directory below the program directory, as the system writes it.
    std::string SoughtUpdateDirectory() const;

    // ---- Update catalog and data files (updatefiles/) ---------------------
    // Makes the update directory (m_module.m_szUpdateDir, relative to the program
    // directory) current, offers its files greatest first in IDC_VERSION and
    // selects the first (the listing is ::ListUpdateVersions).
    UpdateListResult ListUpdateVersions();
    // Program directory current again, version list and device text emptied.
    void ResetUpdateCatalog();
    // Selection change of IDC_VERSION: the chosen file into m_module.m_szUpdateFile.
    void OnSelectUpdateVersion();

    // ---- Slot panel (app/slot_panel.cpp; the steps in baseunit/) -----------
    // The base unit and its slot rows as Connect found them and the person
    // chose (the tick boxes and version lists are read into the rows when a
    // run begins).
    const BaseUnitTarget& BaseUnit() const { return m_unit; }
    // Takes `unit` as a scan would leave it and paints its rows (the tick
    // boxes and lists stay as they are): for tests and demonstrations that
    // begin with the panel filled.
    void SetBaseUnit(const BaseUnitTarget& unit);
    // Selection change of slot index 0 to 8's version list: the chosen file
    // into the row's m_szSlotFile.
    void OnSelectSlotVersion(int index);
    // Empties row index 0 to 8 of the panel: its labels, its tick box and
    // list disabled and cleared.
    void ClearSlotRow(int index);
    // After the scan: each row's tick box, version label and list from what
    // the scan found; Update offered once a row offers a file.
    void OfferScannedSlots();
    // Background of a control's text as the window draws it: the state colour
    // for a slot type label, nullopt (normal background) for anything else.
    std::optional<Rgb> ControlTextBackground(int id) const;

    // ---- Update workflow and its steps (workflows/) ------------------------
    void OnUpdate();
    // Pieces of every Update run, shared by its modes.
    // Wait cursor, progress 0 of 0..100, the status shown, Exit/Update/version list disabled.
    void BeginUpdateRun(const std::string& status);
    // The serial run looks at the module again after its last step and
    // compares its version with the file's; with `decides`, that look is a
    // step of the run's verdict and a disagreement has its box (the window's
    // way, on unless a front end chooses otherwise).
    void SetVerifyAfterUpdate(bool verify, bool decides = false)
    {
        m_serialRun.verify = verify;
        m_serialRun.verificationDecides = decides;
    }
    // The look of the last serial run that ended; empty when it made none.
    const std::optional<UpdateRun::Verification>& LastVerification() const { return m_lastVerification; }
    // The looks at the slots or the network module of the last run that ended.
    const std::vector<UpdateRun::Evidence>& LastEvidence() const { return m_lastEvidence; }
    // The same choice for the slots and the network module: their looks are
    // always steps of the run; `decides` shows a disagreement's box.
    EvidenceOptions Evidence() const
    {
        EvidenceOptions options;
        options.verify = m_serialRun.verify;
        options.showBoxes = m_serialRun.verificationDecides;
        return options;
    }
    // Summary box of the run's verdict (FinishVerdict), then "update another"
    // question; false when the answer was No: the end step then runs and
    // ends the program (run.exitAfterRun).
    bool ReportUpdateOutcome(UpdateRun& run, bool baseUnitMode);
    // Catalog reset, line back to 19200/no parity (or the network controls
    // enabled), Exit and Connect enabled, status hidden; the program ends here
    // when the run says so. A run stopped without report gets its verdict here.
    void EndUpdateRun(UpdateRun& run, bool networkMode);
    // Computes the run's verdict from its record, once: the first call sets
    // run.verdict and m_lastVerdict and, in base-unit mode, each slot's state;
    // later calls return the same verdict.
    const RunVerdict& FinishVerdict(UpdateRun& run);
    // The verdict of the last run that ended; empty while a run goes on and
    // before the first. Front ends read it after the run.
    const std::optional<RunVerdict>& LastVerdict() const { return m_lastVerdict; }
    // The code of the box that ended the last Connect (or the port's opening
    // before it) that failed; 0 when it did not fail or its box carried none.
    int LastConnectCode() const
    {
        for (const StepRecord& r : m_connectRecord.steps) {
            if (Stops(r.outcome) && r.code != 0) return r.code;
        }
        return 0;
    }

    // An ending signal (or any abandonment outside the questions) reached the
    // running Update: the run ends as aborted, never as a success. Nothing
    // outside a run.
    void MarkRunInterrupted() { if (m_activeRun) m_activeRun->interrupted = true; }
    // The program is told to end (SIGTERM, SIGHUP, SIGINT, SIGQUIT, the end
    // of the session): a running workflow ends as if Escape had been pressed
    // and every question got the answer that stops changing the module (the
    // Update as aborted, with its history line); no box waits for a person
    // any more, and once no workflow runs the port is closed and the dialog
    // ends. Without a workflow that happens at once.
    void OnEndingSignal();
    bool IsEnding() const { return m_bEnding; }

    // ---- Base unit (the steps in baseunit/) -------------------------------
    // The slot branch of Update: the panel's choices frozen and read into the
    // rows, then RunSlotUpdates (baseunit/slot_update.h) over them.
    void RunSlotUpdates(UpdateRun& run);
    // Click on IDC_BASE_UNIT: the window switches between single-module and
    // base-unit mode.
    void OnBaseUnitCheck();

    // ---- Network mode (app/network_controls.cpp, network/network_steps.h) -
    // A change of the text of address field 0 to 3 (IDC_IP1 to IDC_IP4).
    void OnIpOctetChange(int octet);
    // A click on IDC_TFTP: network mode on or off.
    void OnTftpCheck();
    // The network branch of Connect: socket, echo, identification, versions.
    void ConnectNetworkModule();
    // The network target: the address fields, the module's address and the
    // transfer socket, the extended update file's lines. Front ends read it;
    // tests set up the state a network Connect leaves through it.
    const NetworkTarget& Network() const { return m_network; }
    NetworkTarget& Network() { return m_network; }

private:
    // A field's text holding dots: its parts over this field and the next ones.
    void SpreadDottedAddress(int first, const std::string& text);
    void EnableConnectWhenAddressComplete();
    void DispatchControlEvent(int id, ControlEvent event);
    // A Yes/No box; while ending, the answer that stops changing the module.
    BoxAnswer Ask(const std::string& text, const char* caption, BoxIcon icon);
    // The serial port as chosen in the window.
    struct PortSelection {
        ComPortHandle m_hPort;
        int m_nComIndex = -1;
        unsigned m_nGonePort = 0;  // the port whose device went away (released), 0 when none
        bool m_bGoneShown = false;  // the status line says so, until a port opens again
        bool m_bComPlaceholder = false;
        bool m_bComList = false;
    };
    // The window's size with the slot panel; it is halved without.
    struct Geometry {
        int m_nFullWidth = 0;
        int m_nFullHeight = 0;
    };

    DialogWindow& m_wnd;
    PortSelection m_port;
    Geometry m_geometry;
    ModuleTarget m_module;
    ProgramPaths m_paths;
    std::string m_strStatus;
    std::string m_strDeviceShown;  // what the device field shows
    std::string m_strError;
    int m_hIcon = 0;  // the application icon: its resource number, drawn by the window
    std::optional<RunVerdict> m_lastVerdict;
    // What the last Connect's steps (and a refused port) recorded.
    UpdateRun m_connectRecord;
    NetworkTarget m_network;
    BaseUnitTarget m_unit;
    bool m_bBusy = false;
    bool m_bEnding = false;
    std::set<std::string> m_noticesShown;  // the topics of ShowNotice told this session
    UpdateRun* m_activeRun = nullptr;  // the running Update's record, null between runs
    // Makes `run` the running Update's record for its scope.
    class ActiveRun {
    public:
        ActiveRun(CTR02UpdateDlg& dlg, UpdateRun& run) : m_dlg(dlg) { dlg.m_activeRun = &run; }
        ~ActiveRun() { m_dlg.m_activeRun = nullptr; }
        ActiveRun(const ActiveRun&) = delete;
        ActiveRun& operator=(const ActiveRun&) = delete;

    private:
        CTR02UpdateDlg& m_dlg;
    };
    std::string m_programDirOverride;
    UpdateRunObserver* m_runObserver = nullptr;
    SerialRunOptions m_serialRun{true, true};
    std::optional<UpdateRun::Verification> m_lastVerification;
    std::vector<UpdateRun::Evidence> m_lastEvidence;
};
