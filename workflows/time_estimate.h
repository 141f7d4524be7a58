#pragma once
// How long the controller programming of a serial run should take, worked
// out before the module is touched, and how much of it is left while the
// records go out. Plain arithmetic on what the run knows: the records of the
// data file, the line rate Connect set and the fixed waits of the run.
//
//     const int64_t ms = EstimateRunMs(RunTimeInput{records, chars, 115200, false, 1});
#include <cstdint>
#include <string>

struct RunTimeInput {
    uint64_t records = 0;      // data records to send (the end record aside)
    uint64_t recordChars = 0;  // their characters, line feeds included
    unsigned baud = 19200;     // the line rate after Connect
    bool extended = false;     // the extended boot loader echoes each record
    unsigned restartWaits = 0; // waits for the controller's restart after the programming
};

// The fixed waits of the programming, in milliseconds.
// The erase has no fixed length: the module answers when it is done (within
// 12 s for most families); this is what a module usually takes.
constexpr int64_t kEraseAllowanceMs = 3000;
// The pause between the erase and the first record.
constexpr int64_t kProgrammingPauseMs = 250;
// One wait for the controller's restart: 99 steps of 50 ms.
constexpr int64_t kControllerRestartMs = 99 * 50;
// Per record, besides its characters: the module writes the record before
// it answers, and the reply is read in steps of about a millisecond.
constexpr int64_t kRecordTurnaroundMs = 3;

// The time the records themselves take on the line (characters of 10 bits
// each way, with the turnaround of each record).
int64_t EstimateRecordsMs(const RunTimeInput& input);
// The whole programming: erase, pause, records, restart waits.
int64_t EstimateRunMs(const RunTimeInput& input);
// What is left of EstimateRunMs once `charsSent` of the record characters
// went out (the erase and the pause are behind by then); never negative.
int64_t TimeLeftMs(const RunTimeInput& input, uint64_t charsSent);
// Whole seconds, rounded up, for a display that counts down to 0.
int SecondsUp(int64_t ms);
// The words beside the bar: "42 s left", "at most 36 s left"; "1 min 05 s"
// from a minute on. Empty for a negative count.
std::string TimeLeftText(int seconds, bool atMost);
