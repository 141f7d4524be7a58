// The run's verdict from its record of step outcomes: one table of records
// and the verdict each must give, in every mode it is read in.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "app/TR02UpdateDlg.h"
#include "workflows/update_run.h"
#include "workflows/verdict.h"

namespace {

using O = StepOutcome;
using K = VerdictKind;

// One row of the table: steps and interrupted fill an UpdateRun, mode goes to ComputeVerdict
// beside it, and kind, result and text are what must come back. The success box has no field here
// because the test derives it from kind.
struct VerdictCase {
    const char* name;
    RunMode mode;
    std::vector<StepRecord> steps;
    // Kept apart from the steps because they cannot show it: in InterruptedRun both steps are
    // Programmed, yet this flag alone turns the verdict into Aborted with result 1.
    bool interrupted;
    K kind;
    // The first non-zero code among the failed steps, or 1 when none carries one: codes 0, 21, 60
    // give 21.
    int result;
    const char* text;
};

// Takes the code before the slot, so that serial and network rows can leave the slot at 0. Both
// are int, so a swapped pair still compiles: S("controller", O::NotStarted, 40, 3) means code 40
// in slot 3.
StepRecord S(const char* step, O outcome, int code = 0, int slot = 0)
{
    return StepRecord{step, slot, outcome, code, {}};
}

// Rows with mixed outcomes fix the precedence: a failure outranks an abort, and an abort outranks
// steps that were programmed. Each name becomes part of a test name, so it must be unique and made
// of letters and digits.
const VerdictCase kCases[] = {
    {"ControllerProgrammed", RunMode::Serial, {S("controller", O::Programmed)}, false, K::Updated, 0, "updated"},
    {"EverythingCurrent", RunMode::Serial, {S("decoder", O::AlreadyCurrent)}, false, K::Updated, 0, "updated"},
    {"ProgrammedThenCurrent", RunMode::Serial, {S("controller", O::Programmed), S("fpga", O::AlreadyCurrent)}, false,
     K::Updated, 0, "updated"},
    {"Unverified", RunMode::Network, {S("flash", O::Unverified), S("extended file", O::Programmed)}, false,
     K::UpdatedUnverified, 0, "updated, not verified"},
    // An image already current never makes up for a failed controller step.
    {"CurrentAfterFailure", RunMode::Serial, {S("controller", O::Failed, 203), S("fpga", O::AlreadyCurrent)}, false,
     K::Failed, 203, "failed"},
    {"FailureWithoutCode", RunMode::Serial, {S("controller", O::Programmed), S("decoder", O::Failed)}, false,
     K::Failed, 1, "failed"},
    {"FirstCodeCounts", RunMode::Serial, {S("controller", O::Failed), S("decoder", O::Failed, 21), S("x", O::Failed, 60)},
     false, K::Failed, 21, "failed"},
    {"NotStarted", RunMode::Serial, {S("controller", O::NotStarted, 42)}, false, K::Failed, 42, "failed"},
    {"NothingDone", RunMode::Serial, {}, false, K::Failed, 1, "failed"},
    {"AbortedStep", RunMode::Serial, {S("controller", O::Programmed), S("decoder", O::Aborted)}, false, K::Aborted, 1,
     "aborted"},
    // An Escape answered Yes in a wait that then went on: still no success.
    {"InterruptedRun", RunMode::Network, {S("flash", O::Programmed), S("extended file", O::Programmed)}, true,
     K::Aborted, 1, "aborted"},
    {"FailureOutweighsAbort", RunMode::Serial, {S("controller", O::Failed, 61), S("decoder", O::Aborted)}, true,
     K::Failed, 61, "failed"},
    {"DeclinedOnly", RunMode::Serial, {S("controller", O::Declined)}, false, K::Declined, 1, "declined"},
    {"DeclinedCarriesItsCode", RunMode::Network, {S("extended file", O::Declined, 2040)}, false, K::Declined, 2040,
     "declined"},
    // Base unit: one slot updated and a ticked slot declined is no success.
    // A grey slot (declined, not started) beside an updated one: the run updated.
    {"SlotDeclined", RunMode::BaseUnit, {S("controller", O::Programmed, 0, 1), S("controller", O::Declined, 0, 2)},
     false, K::Updated, 0, "updated"},
    {"SlotNotStarted", RunMode::BaseUnit, {S("controller", O::Programmed, 0, 1), S("controller", O::NotStarted, 40, 3)},
     false, K::Updated, 0, "updated"},
    {"SlotUnverified", RunMode::BaseUnit, {S("decoder", O::Unverified, 0, 1)}, false, K::UpdatedUnverified, 0,
     "updated, not verified"},
    {"SlotAborted", RunMode::BaseUnit, {S("decoder", O::Aborted, 0, 2)}, true, K::Aborted, 1, "aborted"},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// VerdictCase; without it a failing row would be printed as raw bytes.
void PrintTo(const VerdictCase& c, std::ostream* os) { *os << c.name; }

class VerdictTable : public testing::TestWithParam<VerdictCase> {};

TEST_P(VerdictTable, FollowsTheRecord)
{
    const VerdictCase& c = GetParam();
    UpdateRun run;
    run.steps = c.steps;
    run.interrupted = c.interrupted;
    const RunVerdict v = ComputeVerdict(run, c.mode);
    EXPECT_EQ(v.kind, c.kind);
    EXPECT_EQ(v.result, c.result);
    EXPECT_EQ(v.text, c.text);
    EXPECT_EQ(v.successBox, c.kind == K::Updated || c.kind == K::UpdatedUnverified);
    // Ties the box to the number for every row. FailureWithoutCode depends on it: its failed step
    // carries code 0, which must come out as 1 or the run would read as a success.
    EXPECT_EQ(v.successBox, v.result == 0);
}

INSTANTIATE_TEST_SUITE_P(Records, VerdictTable, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<VerdictCase>& p) { return std::string(p.param.name); });

// Slots count from 1 in the records but from 0 in slotState, so the record for slot 5 is checked
// at index 4.
TEST(VerdictSlots, EachSlotShowsItsOwnRecord)
{
    UpdateRun run;
    run.Record("controller", O::Programmed, 0, 1);
    run.Record("decoder", O::Unverified, 0, 2);
    run.Record("controller", O::Declined, 0, 3);
    run.Record("controller", O::NotStarted, 42, 4);
    run.Record("controller", O::Failed, 61, 5);
    run.Record("decoder", O::Aborted, 0, 6);
    run.Record("decoder", O::AlreadyCurrent, 0, 7);
    const RunVerdict v = ComputeVerdict(run, RunMode::BaseUnit);
    // Slots 8 and 9 have no record and must read as skipped; slot 7, already current, shows the
    // same state as a programmed one.
    const std::array<int, 9> expected{SLOT_UPDATED,     SLOT_UNVERIFIED, SLOT_DECLINED,
                                      SLOT_NOT_STARTED, SLOT_FAILED,     SLOT_ABORTED,
                                      SLOT_UPDATED,     SLOT_SKIPPED,    SLOT_SKIPPED};
    EXPECT_EQ(v.slotState, expected);
    EXPECT_STREQ(SlotStateName(SLOT_ABORTED), "aborted");
    EXPECT_STREQ(SlotStateName(SLOT_DECLINED), "declined");
    EXPECT_STREQ(SlotStateName(SLOT_UNVERIFIED), "updated, not verified");
    // Outside base-unit mode the slot panel is not part of the verdict.
    EXPECT_EQ(ComputeVerdict(run, RunMode::Serial).slotState[0], SLOT_IDLE);
}

TEST(VerdictRecord, AnyFailureAsksTheOpeningQuestion)
{
    UpdateRun run;
    // An empty record holds no failure here, although ComputeVerdict judges the same record Failed
    // with result 1 (the NothingDone row).
    EXPECT_FALSE(run.AnyFailure());
    run.Record("controller", O::Programmed);
    run.Record("fpga", O::AlreadyCurrent);
    run.Record("fpga", O::Declined);
    EXPECT_FALSE(run.AnyFailure());
    for (O o : {O::Failed, O::NotStarted, O::Aborted}) {
        // A fresh run for each outcome, so that each must count as a failure by itself; in a
        // shared run the first one would hide the other two.
        UpdateRun failed;
        failed.Record("controller", o);
        EXPECT_TRUE(failed.AnyFailure());
    }
}

}  // namespace
