#include "workflows/time_estimate.h"

#include <algorithm>

namespace {

constexpr uint64_t kBitsPerChar = 10;  // start bit, 8 data bits, stop bit

// The characters that come back per record: the result byte, or the echo of
// the record with its result behind it.
uint64_t ReplyChars(const RunTimeInput& input)
{
    if (!input.extended) {
        return input.records;
    }
    // The echo leaves out the line feed and adds three bytes.
    return input.recordChars + 2 * input.records;
}

}  // namespace

int64_t EstimateRecordsMs(const RunTimeInput& input)
{
    if (input.baud == 0) {
        return 0;
    }
    const uint64_t chars = input.recordChars + ReplyChars(input);
    const uint64_t lineMs = (chars * kBitsPerChar * 1000 + input.baud - 1) / input.baud;
    return static_cast<int64_t>(lineMs) + static_cast<int64_t>(input.records) * kRecordTurnaroundMs;
}

int64_t EstimateRunMs(const RunTimeInput& input)
{
    return kEraseAllowanceMs + kProgrammingPauseMs + EstimateRecordsMs(input) +
           static_cast<int64_t>(input.restartWaits) * kControllerRestartMs;
}

int64_t TimeLeftMs(const RunTimeInput& input, uint64_t charsSent)
{
    const int64_t records = EstimateRecordsMs(input);
    int64_t left = records;
    if (input.recordChars > 0) {
        const uint64_t sent = std::min(charsSent, input.recordChars);
        left = static_cast<int64_t>(static_cast<uint64_t>(records) * (input.recordChars - sent) / input.recordChars);
    }
    return left + static_cast<int64_t>(input.restartWaits) * kControllerRestartMs;
}

int SecondsUp(int64_t ms)
{
    if (ms <= 0) {
        return 0;
    }
    return static_cast<int>((ms + 999) / 1000);
}

std::string TimeLeftText(int seconds, bool atMost)
{
    if (seconds < 0) {
        return {};
    }
    std::string text = atMost ? "at most " : "";
    if (seconds >= 60) {
        const int s = seconds % 60;
        text += std::to_string(seconds / 60) + " min " + (s < 10 ? "0" : "") + std::to_string(s) + " s";
    } else {
        text += std::to_string(seconds) + " s";
    }
    return text + " left";
}
