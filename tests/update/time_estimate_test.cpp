// The estimate of a serial run's programming time and the time left.
#include <gtest/gtest.h>

#include "workflows/time_estimate.h"

namespace {

struct EstimateCase {
    const char* what;
    RunTimeInput input;
    int64_t recordsMs;
    int64_t runMs;
};

TEST(EstimateRunMs, Table)
{
    const EstimateCase cases[] = {
        // 1000 records of 44 characters and 1000 result bytes, 10 bits each
        // at 19200 baud: 23437.5 ms, rounded up, and 3 ms per record.
        {"plain, 19200", {1000, 44000, 19200, false, 0}, 23438 + 3000, 3000 + 250 + 23438 + 3000},
        {"plain, 115200", {1000, 44000, 115200, false, 0}, 3907 + 3000, 3250 + 3907 + 3000},
        // The echo: 43 characters and 3 more per record come back.
        {"extended, 115200", {1000, 44000, 115200, true, 0}, 7813 + 3000, 3250 + 7813 + 3000},
        {"one restart wait", {1000, 44000, 115200, false, 1}, 3907 + 3000, 3250 + 3907 + 3000 + 4950},
        {"two restart waits", {0, 0, 115200, false, 2}, 0, 3250 + 2 * 4950},
        {"no records", {0, 0, 19200, false, 0}, 0, 3250},
        // A line rate of 0 (a port that went away) must not divide by zero.
        {"no line rate", {10, 440, 0, false, 0}, 0, 3250},
    };
    for (const EstimateCase& c : cases) {
        EXPECT_EQ(EstimateRecordsMs(c.input), c.recordsMs) << c.what;
        EXPECT_EQ(EstimateRunMs(c.input), c.runMs) << c.what;
    }
}

struct LeftCase {
    const char* what;
    RunTimeInput input;
    uint64_t charsSent;
    int64_t leftMs;
};

TEST(TimeLeftMs, Table)
{
    const RunTimeInput plain{1000, 44000, 19200, false, 0};
    const RunTimeInput restart{1000, 44000, 19200, false, 1};
    const LeftCase cases[] = {
        {"nothing sent: the records alone, erase and pause are behind", plain, 0, 26438},
        {"half sent", plain, 22000, 13219},
        {"all sent", plain, 44000, 0},
        {"more than the file counted (a cut line read twice)", plain, 90000, 0},
        {"all sent, the restart wait still to come", restart, 44000, 4950},
        {"no records, one restart", {0, 0, 19200, false, 1}, 0, 4950},
    };
    for (const LeftCase& c : cases) {
        EXPECT_EQ(TimeLeftMs(c.input, c.charsSent), c.leftMs) << c.what;
    }
}

TEST(SecondsUp, CountsDownToZero)
{
    const std::pair<int64_t, int> cases[] = {{-5, 0}, {0, 0}, {1, 1}, {999, 1}, {1000, 1}, {1001, 2}, {64000, 64}};
    for (const auto& [ms, seconds] : cases) {
        EXPECT_EQ(SecondsUp(ms), seconds) << ms;
    }
}

}  // namespace

namespace {

TEST(TimeLeftText, Table)
{
    const struct {
        int seconds;
        bool atMost;
        const char* text;
    } cases[] = {
        {-1, false, ""},
        {0, false, "0 s left"},
        {42, false, "42 s left"},
        {59, true, "at most 59 s left"},
        {60, false, "1 min 00 s left"},
        {65, true, "at most 1 min 05 s left"},
        {3725, false, "62 min 05 s left"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TimeLeftText(c.seconds, c.atMost), c.text) << c.seconds;
    }
}

}  // namespace
