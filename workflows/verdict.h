#pragma once
// The verdict of an Update run, derived from the run's record of step
// outcomes by one function, so that the window's box, the slot colours, the
// terminal's RESULT, the history and the fleet cannot disagree.
#include <array>
#include <string>

struct UpdateRun;  // workflows/update_run.h
enum class StepOutcome;

enum class RunMode { Serial, Network, BaseUnit };
enum class VerdictKind { Updated, UpdatedUnverified, Declined, Failed, Aborted };

struct RunVerdict {
    VerdictKind kind = VerdictKind::Failed;
    bool successBox = false;  // the "sucessfully updated" box, only for Updated and UpdatedUnverified
    // The failure box. Base-unit mode: only when a slot is red (failed,
    // aborted) or the run was interrupted; a run that updated no slot and
    // left none red ends with neither box. Other modes: whenever there is no
    // success box.
    bool failureBox = true;
    // 0 only for Updated and UpdatedUnverified; else the code of the first
    // failing step that carries one, else 1.
    int result = 1;
    // "updated", "updated, not verified", "declined", "failed" or "aborted".
    std::string text;
    // The images the run left in place because the module holds a newer one,
    // each with the version it reports ("fpga: the module's 1.07 kept, newer
    // than the file's"; several joined by "; "); empty when none. Such an
    // image is no image of the file: front ends say so beside the verdict.
    std::string kept;
    // Base-unit mode: each slot's SLOT_* state (SLOT_SKIPPED for a slot
    // without a record); SLOT_IDLE in the other modes.
    std::array<int, 9> slotState{};
    // Base-unit mode: the code of the step that stopped each slot, 0 when
    // none did or it carried none.
    std::array<int, 9> slotCode{};
};

RunVerdict ComputeVerdict(const UpdateRun& run, RunMode mode);

// Base-unit mode: the grey slots of the run that had a record (declined, not
// started), "slot 9 (declined), slot 4 (not started)"; empty when none.
std::string NotUpdatedSlots(const RunVerdict& verdict);
// The declined slots: "slot 9", "slots 3, 9"; empty when none.
std::string DeclinedSlots(const RunVerdict& verdict);

// An outcome that keeps a run from being a success (failed, not started,
// aborted, declined).
bool Stops(StepOutcome outcome);

// The SLOT_* state a slot's outcome is shown with.
int SlotStateOf(StepOutcome outcome);

// "updated", "failed", ... for a SLOT_* state (terminal, history).
const char* SlotStateName(int state);
