#pragma once
// What a step left in the run's record, for the step tests.
#include <optional>

#include "workflows/update_run.h"
#include "workflows/verdict.h"

inline std::optional<StepOutcome> LastOutcome(const UpdateRun& run)
{
    if (run.steps.empty()) {
        return std::nullopt;
    }
    return run.steps.back().outcome;
}

// The verdict a serial run with this record would end with.
inline VerdictKind SerialVerdict(const UpdateRun& run)
{
    return ComputeVerdict(run, RunMode::Serial).kind;
}
