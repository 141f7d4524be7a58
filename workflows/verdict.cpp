// The one place that turns a run's record of step outcomes into its verdict.
#include "workflows/verdict.h"

#include <string>

#include "workflows/step_context.h"
#include "workflows/update_run.h"

// Folds the ordered step records of one run into a single verdict. ComputeVerdict makes one pass
// that gathers flags, the first error code and the slot states, then ranks the flags to pick the
// kind, from which the success flag, result and text follow. Stops decides which outcomes may
// supply the error code, and SlotStateOf maps an outcome to its slot state. Nothing here changes
// the run.
bool Stops(StepOutcome o)
{
    return o == StepOutcome::Failed || o == StepOutcome::NotStarted || o == StepOutcome::Aborted ||
           o == StepOutcome::Declined;
}

int SlotStateOf(StepOutcome outcome)
{
    switch (outcome) {
    case StepOutcome::Programmed:
    case StepOutcome::AlreadyCurrent:
    case StepOutcome::Kept: return SLOT_UPDATED;
    case StepOutcome::Unverified: return SLOT_UNVERIFIED;
    case StepOutcome::Declined: return SLOT_DECLINED;
    case StepOutcome::NotStarted: return SLOT_NOT_STARTED;
    case StepOutcome::Failed: return SLOT_FAILED;
    case StepOutcome::Aborted: return SLOT_ABORTED;
    }
    return SLOT_FAILED;
}

const char* SlotStateName(int state)
{
    switch (state) {
    case SLOT_UPDATED: return "updated";
    case SLOT_UNVERIFIED: return "updated, not verified";
    case SLOT_FAILED: return "failed";
    case SLOT_ABORTED: return "aborted";
    case SLOT_DECLINED: return "declined";
    case SLOT_SKIPPED: return "skipped";
    case SLOT_NOT_STARTED: return "not started";
    case SLOT_BUSY: return "busy";
    default: return "idle";
    }
}

RunVerdict ComputeVerdict(const UpdateRun& run, RunMode mode)
{
    bool failed = false;
    bool aborted = run.interrupted;
    bool declined = false;
    bool programmed = false;
    bool unverified = false;
    bool current = false;
    int firstCode = 0;
    RunVerdict v;
    v.slotState.fill(mode == RunMode::BaseUnit ? SLOT_SKIPPED : SLOT_IDLE);
    for (const StepRecord& r : run.steps) {
        switch (r.outcome) {
        case StepOutcome::Programmed: programmed = true; break;
        case StepOutcome::Unverified:
            programmed = true;
            unverified = true;
            break;
        case StepOutcome::AlreadyCurrent: current = true; break;
        case StepOutcome::Kept:
            current = true;
            if (!v.kept.empty()) v.kept += "; ";
            v.kept += (r.slot != 0 ? "slot " + std::to_string(r.slot) + " " : std::string()) + r.step +
                      ": the module's " + (r.reported.empty() ? std::string("newer image") : r.reported) +
                      " kept, newer than the file's";
            break;
        case StepOutcome::Declined: declined = true; break;
        case StepOutcome::NotStarted:
        case StepOutcome::Failed: failed = true; break;
        case StepOutcome::Aborted: aborted = true; break;
        }
        if (Stops(r.outcome) && firstCode == 0 && r.code != 0) {
            firstCode = r.code;
        }
        if (mode == RunMode::BaseUnit && r.slot >= 1 && r.slot <= 9) {
            const auto k = static_cast<size_t>(r.slot - 1);
            v.slotState[k] = SlotStateOf(r.outcome);
            if (Stops(r.outcome) && v.slotCode[k] == 0) v.slotCode[k] = r.code;
        }
    }
    if (mode == RunMode::BaseUnit) {
        // The slot panel decides: a red slot (failed, aborted) is a failure;
        // a slot that was declined or could not start stays grey and does
        // not undo the slots that were updated.
        bool redFailed = false;
        bool red = false;
        bool grey = false;
        for (const StepRecord& r : run.steps) {
            redFailed = redFailed || r.outcome == StepOutcome::Failed;
            red = red || r.outcome == StepOutcome::Failed || r.outcome == StepOutcome::Aborted;
            grey = grey || r.outcome == StepOutcome::NotStarted;
        }
        if (red || aborted) {
            v.kind = redFailed ? VerdictKind::Failed : VerdictKind::Aborted;
        } else if (programmed || current) {
            v.kind = unverified ? VerdictKind::UpdatedUnverified : VerdictKind::Updated;
        } else {
            v.kind = grey || !declined ? VerdictKind::Failed : VerdictKind::Declined;
        }
        v.successBox = v.kind == VerdictKind::Updated || v.kind == VerdictKind::UpdatedUnverified;
        v.failureBox = red || aborted;
    } else {
        // A failure outweighs an abort, an abort a refusal; an image that was
        // already current never makes up for any of them.
        if (failed) {
            v.kind = VerdictKind::Failed;
        } else if (aborted) {
            v.kind = VerdictKind::Aborted;
        } else if (declined) {
            v.kind = VerdictKind::Declined;
        } else if (!programmed && !current) {
            v.kind = VerdictKind::Failed;  // nothing was done: no evidence of an update
        } else {
            v.kind = unverified ? VerdictKind::UpdatedUnverified : VerdictKind::Updated;
        }
        v.successBox = v.kind == VerdictKind::Updated || v.kind == VerdictKind::UpdatedUnverified;
        v.failureBox = !v.successBox;
    }
    v.result = v.successBox ? 0 : (firstCode != 0 ? firstCode : 1);
    switch (v.kind) {
    case VerdictKind::Updated: v.text = "updated"; break;
    case VerdictKind::UpdatedUnverified: v.text = "updated, not verified"; break;
    case VerdictKind::Declined: v.text = "declined"; break;
    case VerdictKind::Failed: v.text = "failed"; break;
    case VerdictKind::Aborted: v.text = "aborted"; break;
    }
    return v;
}

std::string NotUpdatedSlots(const RunVerdict& verdict)
{
    std::string text;
    for (size_t k = 0; k < verdict.slotState.size(); ++k) {
        const int state = verdict.slotState[k];
        if (state != SLOT_DECLINED && state != SLOT_NOT_STARTED) continue;
        if (!text.empty()) text += ", ";
        text += "slot " + std::to_string(k + 1) + " (" + SlotStateName(state) + ")";
    }
    return text;
}

std::string DeclinedSlots(const RunVerdict& verdict)
{
    std::string numbers;
    int count = 0;
    for (size_t k = 0; k < verdict.slotState.size(); ++k) {
        if (verdict.slotState[k] != SLOT_DECLINED) continue;
        if (count++ > 0) numbers += ", ";
        numbers += std::to_string(k + 1);
    }
    if (count == 0) return {};
    return (count == 1 ? "slot " : "slots ") + numbers;
}
