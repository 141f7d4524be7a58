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
#include <string>
#include <vector>

#include "app/resource.h"
#include "app/window.h"
#include "serial/serial_port.h"
#include "updatefiles/catalog.h"
#include "updatefiles/update_data_file.h"
#include "workflows/step_context.h"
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
    void ShowError(const std::string& text) override { ShowErrorBox(text, true); }
    void ShowErrorBox(const std::string& text, bool failure);
    void RefreshControls();
    void SetStatusText(const std::string& text) override;
    // ---- StepWindow: what the core's steps do to the window ----------------
    void SetDeviceText(const std::string& text) override;
    void SetProgressRange(int lower, int upper) override;
    void SetProgress(int position) override;
    void Repaint() override;
    void SetWaitCursor(bool wait) override;
    void ShowSlotRow(int index, const SlotRow& row) override;
    void Sleep(unsigned ms) override;
    bool EscapePressed() override;
    void Beep() override;
    // The context of a step of `run` on the open port.
    StepContext Context(UpdateRun& run) { return StepContext{m_hPort.get(), *this, run, m_paths}; }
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

    DialogWindow& Window() { return m_wnd; }

    // ---- Data members (public so front ends and tests can observe them) ----
    ComPortHandle m_hPort;
    int m_nComIndex = -1;
    unsigned m_nGonePort = 0;  // the port whose device went away (released), 0 when none
    bool m_bComPlaceholder = false;
    bool m_bComList = false;
    uint8_t m_nSlotCount = 9;
    std::array<int, 9> m_slotState{};
    std::array<uint8_t, 3> m_baseVersion{};
    std::array<uint8_t, 9> m_slotIds{};
    std::array<uint8_t, 9> m_slotExtended{};
    int m_nFullWidth = 0;
    int m_nFullHeight = 0;
    // Path texts; the 259-character limit of the original buffers is kept
    // where a name is composed or read from a list.
    std::string m_strError;
    ModuleTarget m_module;
    std::string m_strDeviceShown;  // what the device field shows
    ProgramPaths m_paths;
    std::array<std::string, 4> m_strIp;
    std::string m_strStatus;
    std::array<std::string, 9> m_strSlotVersion;
    std::array<std::string, 9> m_strSlotType;
    int m_hIcon = 0;  // the application icon: its resource number, drawn by the window

    // ---- Connect workflow and identification (workflows/, protocol/) -----
    // Reads type, software and boot-loader version of the module on m_hPort
    // and shows "%s V%x.%02x" in the device field; false (field unchanged)
    // when a query fails.
    bool IdentifyModule();
    // Shows the base unit's name and version in the device field; false for a
    // version-1 unit.
    bool ShowBaseUnitIdentity(const std::array<uint8_t, 3>& version);
    // Handler of IDC_CONNECT: identifies what is attached and offers its versions.
    void OnConnect();
    void ConnectSingleModule();
    void ConnectBaseUnit();
    // ListUpdateVersions with the box for an update directory that cannot be
    // listed; true when at least one version is offered.
    bool OfferUpdateVersions();

    // ---- Update catalog and data files (updatefiles/) ---------------------
    // Makes the update directory (m_module.m_szUpdateDir, relative to the program
    // directory) current, offers its files greatest first and selects the first.
    UpdateListResult ListUpdateVersions();
    // Program directory current again, version list and device text emptied.
    void ResetUpdateCatalog();
    // Selection change of IDC_VERSION: the chosen file into m_module.m_szUpdateFile.
    void OnSelectUpdateVersion();

    // Opens m_module.m_szUpdateFile into the run and checks its three header lines; on
    // success the file stays open at the first record (run.dataFile) and
    // lines 2 and 3 are kept in the run. On failure: the error box (40 to 43),
    // the file closed, false.
    bool ReadUpdateHeader(UpdateRun& run);
    // Network mode: reads the extended update file of m_module.m_szUpdateFile into
    // m_extendedLines. False only when the file can't be opened and the user
    // chose to abort (the run stops); true otherwise, with no lines on "No".
    bool ReadExtendedUpdateFile();

    std::vector<std::string> m_extendedLines;

    // ---- Slot panel (baseunit/slot_scan.cpp, app/slot_panel.cpp) -----------
    // (m_szSlotDir and m_szSlotFile: with the base unit's members.)
    // Fills one row of the slot panel per slot of the base unit on m_hPort.
    void ScanSlots();
    // Selection change of slot index 0 to 8's version list: the chosen file
    // into m_szSlotFile.
    void OnSelectSlotVersion(int index);
    // Background of a control's text as the window draws it: the state colour
    // for a slot type label, nullopt (normal background) for anything else.
    std::optional<Rgb> ControlTextBackground(int id) const;

    // ---- Update workflow and its steps (workflows/) ------------------------
    void OnUpdate();
    // Erases the controller flash (slot index used in base-unit mode only):
    // 1 when erased, 0 otherwise (the erase result box already shown).
    int EraseControllerFlash(int slotIndex);
    // Erases, sends every record of the run's open data file and closes the
    // programming; true when all of it succeeded. run.eraseRefused tells the
    // run whether the failure was a refused erase (which stops the run).
    bool ProgramControllerFlash(UpdateRun& run);
    // Pieces of every Update run, shared by its modes.
    // Wait cursor, progress 0 of 0..100, the status shown, Exit/Update/version list disabled.
    void BeginUpdateRun(const std::string& status);
    // The version conflict questions; false when the user declined (a stop).
    bool AskVersionConflicts(int currentVersion, int selectedVersion);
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
    std::optional<RunVerdict> m_lastVerdict;
    // Successful identifications of a module on the serial line and the
    // device text of the last one, kept past the end of a run (which clears
    // the device field): a front end can tell a module identified again
    // during a run from one whose device text merely stayed the same.

    // The Escape questions of the waits ("Do you wish to abbort ..."): asking
    // marks the run as interrupted, whatever is answered and done afterwards.
    BoxAnswer AskAbort(const std::string& question);
    // An ending signal (or any abandonment outside the questions) reached the
    // running Update: the run ends as aborted, never as a success.
    void MarkRunInterrupted() { ++m_interruptions; }
    // Where a step's outcome records begin: the record count, the
    // interruptions and coded error boxes so far.
    struct StepMark {
        size_t steps = 0;
        unsigned interruptions = 0;
        unsigned codedBoxes = 0;
        unsigned errorBoxes = 0;
    };
    StepMark MarkStep(const UpdateRun& run) const;
    // For a step that records only what stands out: when it recorded nothing
    // since `mark`, a Stop records it as aborted (an Escape question answered
    // Yes meanwhile) or failed (with the code of the last coded error box
    // shown meanwhile), a Continue or Report as programmed unless an error box
    // was shown meanwhile (then failed: a box of failure never ends as
    // success). Returns `end`.
    StepEnd SettleStep(UpdateRun& run, const char* step, const StepMark& mark, StepEnd end, int slot = 0);
    // The code of the last "Error Code: N" box since `mark`, 0 when none.
    int BoxCodeSince(const StepMark& mark) const;
    bool InterruptedSince(const StepMark& mark) const { return m_interruptions > mark.interruptions; }

    // ---- Base unit (baseunit/) ---------------------------------------------
    // Clears (with `clear`) or repaints row index 0 to 8 of the slot panel.
    void ResetSlotRow(int index, bool clear);
    // Updates the module in slot index 0 to 8 from m_szSlotFile in m_szSlotDir
    // and records what it did (one record for a ticked slot, none otherwise).
    void UpdateSlot(UpdateRun& run, int slotIndex);
    // After the controller part of slot index 0 to 8: waits for the module's
    // restart (when `controllerProgrammed`), reads its version and, unless the
    // sub-device already holds it, sends the MPEG decoder or FPGA image named
    // by `imageLine` (header line 3 with its line feed) through the base unit.
    // Nothing when the slot's module has no such image; else what became of
    // it (failed and aborted after their box or question).
    std::optional<StepOutcome> UpdateSlotSubdevice(int slotIndex, const std::string& imageLine,
                                                   bool controllerProgrammed);
    // The slot branch of Update: every slot in order, its state shown while it
    // runs and afterwards from its record; a failed slot does not stop the run.
    void RunSlotUpdates(UpdateRun& run);
    // Click on IDC_BASE_UNIT: the window switches between single-module and
    // base-unit mode.
    void OnBaseUnitCheck();

    // Update directory of each slot's module relative to the program directory
    // (".\\TQ424_"), and the file chosen in each slot's version list.
    std::array<std::string, 9> m_szSlotDir;
    std::array<std::string, 9> m_szSlotFile;

    // ---- Network mode (network/) -------------------------------------------
    // Opens the TFTP socket; false after its error box.
    bool StartNetwork();
    // Writes a file to the module, command "local_filename remote_filename";
    // false after the error box of the failure.
    bool TftpPutFile(const std::string& command);
    // The echo test to the address of the four octets; false after its box.
    bool CheckModuleReachable();
    // Asks the module at TargetAddress what it is; true for a TR49M, whose type
    // and revision are handed back and whose version goes to the device field.
    // With `report`, a failure shows its box.
    bool IdentifyNetworkModule(std::string& moduleType, uint8_t& hwRevision, bool report);
    // Network mode of the Update run: transfer, restart wait, version check,
    // extended update file, report and end step.
    void RunNetworkUpdate(UpdateRun& run, int currentVersion, int selectedVersion);
    // Waits up to 100 steps of 600 ms for the module to answer again after a
    // restart; false when the user answered Yes to `abortQuestion`.
    // `answered`, when given, tells whether the module answered within the wait.
    bool WaitForNetworkModule(const std::string& abortQuestion, bool* answered = nullptr);
    // A change of the text of address field 0 to 3 (IDC_IP1 to IDC_IP4).
    void OnIpOctetChange(int octet);
    // A click on IDC_TFTP: network mode on or off.
    void OnTftpCheck();
    // The network branch of Connect: socket, echo, identification, versions.
    void ConnectNetworkModule();

private:
    DialogWindow& m_wnd;
    bool m_bBusy = false;
    unsigned m_interruptions = 0;  // Escape questions answered Yes, signals
    unsigned m_runStartInterruptions = 0;  // m_interruptions when the running Update began
    unsigned m_codedBoxes = 0;     // boxes shown that carried "Error Code: N"
    int m_lastBoxCode = 0;         // the N of the last of them
    unsigned m_errorBoxes = 0;     // error boxes shown (ShowError)
    // Counts a box's "Error Code: N" (for the step records).
    void NoteBoxCode(const std::string& text);
    std::string m_programDirOverride;
    UpdateRunObserver* m_runObserver = nullptr;
};
