#pragma once
// The state of one Update run. OnUpdate makes it when the run starts and hands
// it to each step; it is gone when the run ends, so nothing of one run (an
// open data file, a refused erase, a pending exit) reaches the next.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "updatefiles/update_data_file.h"
#include "workflows/time_estimate.h"
#include "workflows/verdict.h"

// What a step that was due did. The run's verdict is computed from these
// records alone (workflows/verdict.h); no step decides the verdict itself.
enum class StepOutcome {
    Programmed,      // written, and confirmed where the protocol confirms
    Unverified,      // written; the protocol cannot confirm it
    AlreadyCurrent,  // the module already held the chosen image, exactly its version
    Kept,            // the module holds a newer image, which the rules leave in place (`reported` names it)
    Declined,        // the person answered No to going on
    NotStarted,      // an error box kept the step from starting
    Failed,          // the step began and failed
    Aborted,         // Escape or Ctrl-C answered Yes, or an ending signal
};

// One step of a run: "controller", "fpga", "decoder", "loader decoder",
// "flash" (the network put), "extended file", "restart". `slot` is 1 to 9
// in base-unit mode, 0 otherwise; `code` is the "Error Code: N" of the box
// that ended the step, 0 when none.
struct StepRecord {
    std::string step;
    int slot = 0;
    StepOutcome outcome = StepOutcome::Failed;
    int code = 0;
    // What the device reported, where the step read something back (the
    // version of a kept image, the version found after programming).
    std::string reported;
};

// The wire trace's line for a step as it is recorded, and for the verdict
// (workflows/run_trace.cpp); nothing while no trace is open.
void TraceStep(const StepRecord& record);
void TraceVerdict(const RunVerdict& verdict);

struct UpdateRun {
    // What each step did, in order.
    std::vector<StepRecord> steps;
    // Set when an Escape or Ctrl-C question was answered so that the run or
    // a wait was abandoned, or an ending signal arrived: such a run is never
    // a success, whatever followed.
    bool interrupted = false;
    // Computed once, at the run's end (CTR02UpdateDlg::FinishVerdict).
    std::optional<RunVerdict> verdict;
    // Which branch of Update the run took (the verdict reads slots in base-unit mode).
    RunMode mode = RunMode::Serial;
    // The USB adapter of the port was looked at (once a run: its latency notice).
    bool adapterLooked = false;

    void Record(std::string step, StepOutcome o, int code = 0, int slot = 0, std::string reported = {})
    {
        steps.push_back(StepRecord{std::move(step), slot, o, code, std::move(reported)});
        TraceStep(steps.back());
    }
    // True once a step failed, did not start or was abandoned: the openings
    // of the later steps then ask whether to go on nevertheless.
    bool AnyFailure() const
    {
        for (const StepRecord& r : steps) {
            if (r.outcome == StepOutcome::Failed || r.outcome == StepOutcome::NotStarted ||
                r.outcome == StepOutcome::Aborted) {
                return true;
            }
        }
        return false;
    }

    // Non-zero while the module is expected to restart before its next
    // exchange: the selected version at the start of a serial run (a
    // controller programming was done); the FPGA step changes it.
    int restartPending = 0;
    // The open update data file (ReadUpdateHeader opens it at the first record).
    TextLineReader dataFile;
    uint64_t progressDivisor = 1;  // data file length / 100, at least 1
    std::string line2;             // header line 2 (revision or FPGA image), line feed kept
    std::string line3;             // header line 3 (decoder or sub-device image)
    int firstRecordLine = 4;       // the line the data file stands at after its header
    // What the records of the data file put on the line, counted when they
    // are checked before the erase, and the time the programming should take
    // from them (workflows/time_estimate.h); the estimate is known only for
    // a serial run that reached the programming.
    RunTimeInput timeInput;
    std::optional<int64_t> estimatedMs;
    // The look at the module after the programming (workflows/verify.h),
    // when the run made one: its outcome, code (3001, 3002) and the device
    // text it found; `atRestart` when that text is the run's own
    // identification after the controller's restart.
    struct Verification {
        StepOutcome outcome = StepOutcome::Failed;
        int code = 0;
        std::string device;
        bool atRestart = false;
    };
    std::optional<Verification> verification;
    // The looks at the components a run updated besides a directly attached
    // controller (each slot read back, the network module after its
    // restarts), in order: what each found, as one line of text, for the
    // front ends. Each is also a "verify" step of the record.
    struct Evidence {
        int slot = 0;  // 1 to 9 in base-unit mode
        StepOutcome outcome = StepOutcome::Failed;
        int code = 0;
        std::string text;
    };
    std::vector<Evidence> evidence;
    // "update another" answered No: the program ends after the end step.
    bool exitAfterRun = false;
};
