#pragma once
// What every step of the core is given, and nothing more: the open port, the
// window operations a step may use, the run's record and the program's
// directories. The target a step works on (a module, a base unit with its
// slot rows, a network module) is a parameter of its own, so a step's
// signature names everything it can change.
//
//     StepResult r = ProgramControllerFlash(ctx, module);
//     ctx.run.Record("controller", r);
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "network/datagram_socket.h"
#include "workflows/update_run.h"

class ComPort;  // serial/serial_port.h

// Answers of a message box.
enum class BoxAnswer { Ok, Yes, No };

// Slot states; they drive the colour of the slot type labels.
enum : int {
    SLOT_FAILED = 0,
    SLOT_UPDATED = 1,
    SLOT_SKIPPED = 2,
    SLOT_NOT_STARTED = 3,
    SLOT_ABORTED = 4,     // Escape answered Yes while the slot ran
    SLOT_DECLINED = 5,    // No to the slot's version question
    SLOT_UNVERIFIED = 6,  // written; the base unit cannot relay the check
    SLOT_IDLE = 128,
    SLOT_BUSY = 255,
};

// A directly attached module (or the network module): what Connect found and
// what the person chose for it.
struct ModuleTarget {
    std::string m_strModuleType;  // "TR49M", "TQ42A", ...
    std::string m_strHwRevision;  // the update directory's suffix
    std::string m_szUpdateDir;    // relative to the program directory (".\\TR49M_1")
    std::string m_szUpdateFile;   // the chosen version's data file
    std::string m_strDevice;      // the device text ("TR49M V1.05")
    // The module speaks the extended protocol (the identification tells).
    bool g_extendedProtocol = false;
    // Successful identifications of the module and the device text of the
    // last, kept past the end of a run (which empties the device text): a
    // module identified again during a run can be told from one whose device
    // text merely stayed the same.
    unsigned identifications = 0;
    std::string lastIdentifiedDevice;
    // "LowSpeed" ticked: the line stays at 19200 baud (no speed raise).
    bool lowSpeed = false;
};

// One slot of a base unit.
struct SlotRow {
    uint8_t id = 0;        // the module's type id as the base unit reports it
    uint8_t variant = 0;   // 1: the slot's module speaks the extended protocol
    std::string m_strSlotType;
    std::string m_strSlotVersion;
    std::string m_szSlotDir;   // ".\\TQ424_", relative to the program directory
    std::string m_szSlotFile;  // the file chosen in the slot's version list
    std::vector<std::string> versions;  // what the slot's version list offers
    int state = SLOT_IDLE;
    bool ticked = false;
    // The scan found a module it can update (its version label is enabled;
    // its tick box and list only when files are offered and it answered).
    bool updatable = false;
};

struct BaseUnitTarget {
    std::array<uint8_t, 3> m_baseVersion{};
    uint8_t m_nSlotCount = 9;
    std::array<SlotRow, 9> rows{};  // one per slot (not "slots": a Qt macro)
    // The unit's device text ("TQ13B  V2.21"), named by the abort questions.
    std::string m_strDevice;
};

struct NetworkTarget {
    std::array<std::string, 4> m_strIp;  // the address field's four octets
    std::vector<std::string> m_extendedLines;
    // The module's address as dotted-decimal text (at most 255 characters):
    // the echo test sets it, every later UDP and TFTP exchange reads it.
    std::string TargetAddress = "127.0.0.1";
    // The socket of the puts: opened by the network Connect and anew by every
    // put, so that each put speaks from a fresh port.
    DatagramSocket TransferSocket;
};

struct ProgramPaths {
    std::string m_szProgramDir;  // where the update trees lie
    std::string m_szDecoderDir;  // the network module's decoder folder (relative)
};

// What a step did: its outcome, the code of the box that ended it (0 when
// none) and, where it applies, what the device reported.
struct StepResult {
    StepOutcome outcome = StepOutcome::Failed;
    int code = 0;
    std::string reported;

    static StepResult Of(StepOutcome o, int code = 0) { return StepResult{o, code, {}}; }
    bool Stopped() const { return Stops(outcome); }
};

inline void RecordStep(UpdateRun& run, const std::string& step, const StepResult& r, int slot = 0)
{
    run.Record(step, r.outcome, r.code, slot, r.reported);
}

// The window as the steps see it. The Qt and Win32 windows, the terminal
// front end and the tests' window reach it through the dialog.
class StepWindow {
public:
    virtual ~StepWindow() = default;
    virtual void SetStatusText(const std::string& text) = 0;  // shows the status line too
    // Text in the status line that is not the status: a put's byte counts,
    // which the next refresh replaces with the status again.
    virtual void ShowTransferStatus(const std::string& text) { SetStatusText(text); }
    virtual void SetDeviceText(const std::string& text) = 0;
    virtual void SetProgressRange(int lower, int upper) = 0;
    virtual void SetProgress(int position) = 0;
    virtual void Repaint() = 0;  // paint now, without waiting for the event loop
    virtual void SetWaitCursor(bool wait) = 0;
    // Boxes with the system's captions: "Error message", "Question" (Yes/No),
    // "Version conflict" (Yes/No), "Attention".
    virtual void ShowError(const std::string& text) = 0;
    virtual BoxAnswer AskQuestion(const std::string& text) = 0;
    virtual BoxAnswer AskVersionConflict(const std::string& text) = 0;
    virtual void ShowAttention(const std::string& text) = 0;
    // An information box with a caption of its own.
    virtual void ShowInformation(const std::string& text, const std::string& caption) = 0;
    // Paints row `index` (0 to 8) of the slot panel from `row`.
    virtual void ShowSlotRow(int index, const SlotRow& row) = 0;
    // A workflow pause (virtual time in tests) and the Escape key.
    virtual void Sleep(unsigned ms) = 0;
    virtual bool EscapePressed() = 0;
    // The "LowSpeed" choice as the core changed it (a refused speed raise).
    virtual void ShowLowSpeed(bool lowSpeed) { (void)lowSpeed; }
    // How long the step in progress has left, in whole seconds, beside the
    // progress bar (the status text stays the step's own); `atMost` for a
    // wait that ends early when the device answers. Negative: nothing shown.
    // A new status text takes it away.
    virtual void SetTimeLeft(int seconds, bool atMost = false) { (void)seconds, (void)atMost; }
    // The warning sound before an attention box the person must act on.
    virtual void Beep() = 0;
    // Something the person should know that changes nothing in the run (a
    // slow USB adapter). `topic` names what it is about: a window tells each
    // topic once per session, since the person has seen it then.
    virtual void ShowNotice(const std::string& topic, const std::string& text) { (void)topic, (void)text; }
};

struct StepContext {
    ComPort* port = nullptr;  // null in network mode
    StepWindow& ui;
    UpdateRun& run;
    const ProgramPaths& paths;
};

// The Escape questions of the waits ("Do you wish to abbort ..."): Yes marks
// the run as interrupted; No lets it go on, and what it does then decides
// its verdict as in any run. (An ending signal answers Yes.)
inline BoxAnswer AskAbort(StepContext& ctx, const std::string& question)
{
    const BoxAnswer answer = ctx.ui.AskQuestion(question);
    if (answer == BoxAnswer::Yes) {
        ctx.run.interrupted = true;
    }
    return answer;
}

// Escape pressed and the abort question answered Yes.
inline bool EscapeAndAbort(StepContext& ctx, const std::string& question)
{
    return ctx.ui.EscapePressed() && AskAbort(ctx, question) == BoxAnswer::Yes;
}
