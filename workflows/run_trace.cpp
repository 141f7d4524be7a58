// The steps and the verdict of a run in the wire trace, between the bytes
// they caused, so that a reader sees which exchange belonged to which step.
#include <string>

#include "common/wire_trace.h"
#include "workflows/update_run.h"

namespace {

const char* OutcomeName(StepOutcome outcome)
{
    switch (outcome) {
    case StepOutcome::Programmed: return "programmed";
    case StepOutcome::Unverified: return "unverified";
    case StepOutcome::AlreadyCurrent: return "current";
    case StepOutcome::Kept: return "kept";
    case StepOutcome::Declined: return "declined";
    case StepOutcome::NotStarted: return "not-started";
    case StepOutcome::Failed: return "failed";
    case StepOutcome::Aborted: return "aborted";
    }
    return "failed";
}

}  // namespace

void TraceStep(const StepRecord& record)
{
    if (!wire_trace::Active()) return;
    // The step's name may hold blanks ("loader decoder"): it comes last.
    wire_trace::Event("step", record.slot > 0 ? "slot" + std::to_string(record.slot) : "-",
                      std::string(OutcomeName(record.outcome)) + " " + std::to_string(record.code) + " " +
                          record.step);
}

void TraceVerdict(const RunVerdict& verdict)
{
    if (!wire_trace::Active()) return;
    wire_trace::Event("verdict", "-", std::to_string(verdict.result) + " " + verdict.text);
}
