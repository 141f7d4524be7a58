// The replay of a recorded trace, on the device's side of the line: which
// lines it takes from a trace, what it answers, and the difference it names.
#include "sim/trace_replay.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using sim::TraceEntry;

// Stands in for the line so no pty is needed. Bytes from successive `Send` calls pile up in `sent`
// and are never cleared, so a test compares against everything answered so far, not just the
// latest reply.
class RecordingLine : public sim::SimLine {
public:
    void Send(const uint8_t* bytes, size_t count) override { sent.insert(sent.end(), bytes, bytes + count); }
    std::vector<uint8_t> sent;
};

const char* const kTrace =
    "0.000001 trace - trtqupdate wire trace 1\n"
    "0.000200 open COM1 /dev/pts/4\n"
    "0.000300 speed COM1 19200\n"
    "0.000310 parity COM1 none\n"
    "0.001000 > COM1 3A 30 31\n"
    "0.002000 < COM1\n"
    "0.003000 < COM1 54 52\n"
    "0.003500 > 127.0.0.5:7777 01 02\n"
    "0.004000 < COM1 34\n"
    "0.004500 step - programmed 0 loader decoder\n"
    "0.005000 speed COM1 38400\n"
    "0.006000 > COM1 55 55\n"
    "0.007000 > COM2 99\n"
    "0.008000 > COM1 2E\r\n"
    "0.009000 < COM1 2E\n"
    "0.010000 verdict - 0 updated\n";

// With `port` left empty the parser picks the port itself; for `kTrace` that gives COM1. A parse
// failure is reported but does not stop the test, so callers check the size before they index the
// result.
std::vector<TraceEntry> Parse(const std::string& text, const std::string& port = "") {
    std::vector<TraceEntry> entries;
    std::string error;
    EXPECT_TRUE(sim::ParseTrace(text, port, entries, error)) << error;
    return entries;
}

TEST(TraceReplay, TakesTheBytesAndSettingsOfOneSerialPort) {
    const std::vector<TraceEntry> entries = Parse(kTrace);
    using K = TraceEntry::Kind;
    // `value` holds the baud rate of a speed entry and is 0 for parity none, requests and replies.
    // `line` counts skipped lines too: the replies to the first request sit at 7 and 9, because 6
    // has no bytes and 8 is not serial.
    const struct {
        K kind;
        std::vector<uint8_t> bytes;
        unsigned value;
        size_t line;
    } expected[] = {
        {K::Speed, {}, 19200, 3},        {K::Parity, {}, 0, 4},          {K::Request, {0x3A, 0x30, 0x31}, 0, 5},
        {K::Reply, {0x54, 0x52}, 0, 7},  {K::Reply, {0x34}, 0, 9},       {K::Speed, {}, 38400, 11},
        {K::Request, {0x55, 0x55}, 0, 12}, {K::Request, {0x2E}, 0, 14},  {K::Reply, {0x2E}, 0, 15},
    };
    // Must stop the test on a mismatch, since the loop indexes `expected` by the number of entries
    // parsed.
    ASSERT_EQ(entries.size(), std::size(expected));
    for (size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(entries[i].kind, expected[i].kind);
        EXPECT_EQ(entries[i].bytes, expected[i].bytes);
        EXPECT_EQ(entries[i].value, expected[i].value);
        EXPECT_EQ(entries[i].line, expected[i].line);
    }
    // Another port by name.
    const std::vector<TraceEntry> other = Parse(kTrace, "COM2");
    // The speed and parity lines name COM1, so COM2 is left with its single request.
    ASSERT_EQ(other.size(), 1u);
    EXPECT_EQ(other[0].bytes, std::vector<uint8_t>{0x99});
}

TEST(TraceReplay, RefusesWhatIsNoTraceOfARequest) {
    const struct {
        std::string text;
        // Matched as a part of the message, not the whole. A request without bytes does not count
        // as one, yet its line still settles the port: "0.1 > COM1" gives "no request on COM1",
        // while a trace with only network lines has no port to name.
        std::string error;
    } cases[] = {
        {"0.1 > COM1 3A 3G\n", "line 1: '3G' is no byte"},
        {"0.1 > COM1 3A\n0.2 < COM1 123\n", "line 2: '123' is no byte"},
        {"0.1 > COM1 3A\nhello world\n", "line 2: not a trace line"},
        {"12 > COM1 3A\n", "line 1: not a trace line"},
        {"0.1 >\n", "line 1: not a trace line"},
        {"0.1 speed COM1 fast\n0.2 > COM1 3A\n", "line 1: bad speed 'fast'"},
        {"0.1 parity COM1 mark\n", "line 1: bad parity 'mark'"},
        {"0.1 > COM1 3A\n0.2 cap - 1000 bytes reached\n", "line 2: the trace reached its size cap"},
        {"0.1 > 127.0.0.5:69 00 02\n0.2 < COM1 2E\n", "no request on COM1"},
        {"0.1 > 127.0.0.5:69 00 02\n", "no serial request"},
        {"0.1 > COM1\n", "no request on COM1"},
        {"", "no serial request"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<TraceEntry> entries;
        std::string error;
        EXPECT_FALSE(sim::ParseTrace(c.text, "", entries, error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

TEST(TraceReplay, AnswersEachRequestWithItsRecordedReplyAtItsRecordedSpeed) {
    // The callback reports the speed the line runs at, fixed at 19200 here, while `Baud()` follows
    // the recording.
    sim::TraceReplay replay(Parse(kTrace), [] { return 19200u; });
    RecordingLine line;
    EXPECT_EQ(replay.RequestCount(), 3u);
    EXPECT_EQ(replay.Baud(), 19200u);
    // A request may come in pieces; the reply goes once it is whole.
    const uint8_t first[] = {0x3A, 0x30, 0x31};
    replay.Receive(first, 2, line);
    EXPECT_TRUE(line.sent.empty());
    replay.Receive(first + 2, 1, line);
    // Both recorded replies, 54 52 and 34, go out for the one request, although a network line
    // lies between them in the trace.
    EXPECT_EQ(line.sent, (std::vector<uint8_t>{0x54, 0x52, 0x34}));
    // The speed change recorded after the reply is the device's from then on.
    EXPECT_EQ(replay.Baud(), 38400u);
    // Two requests in one call: 55 55 has no recorded reply, so only the 2E that answers the
    // second is added.
    const uint8_t rest[] = {0x55, 0x55, 0x2E};
    replay.Receive(rest, sizeof rest, line);
    EXPECT_EQ(line.sent, (std::vector<uint8_t>{0x54, 0x52, 0x34, 0x2E}));
    EXPECT_TRUE(replay.Finished());
    // The line stayed at 19200 while the recording moved to 38400; a speed mismatch alone is no
    // difference, it is only mentioned when the bytes differ.
    EXPECT_FALSE(replay.Difference());
    EXPECT_EQ(replay.RequestsDone(), 3u);
}

TEST(TraceReplay, NamesTheFirstRequestThatDiffersAndAnswersNothingMore) {
    // Taken before any bytes are fed, so the 2000 ms limit cannot have run out and only `ending`
    // can make `CheckStalled` report a missing request.
    const auto now = std::chrono::steady_clock::now();
    const struct {
        const char* name;
        std::vector<uint8_t> sent;
        bool ending;  // the replay is stopped afterwards
        std::string difference;
    } cases[] = {
        {"other byte", {0x3A, 0x30, 0x31, 0x55, 0x56}, false,
         "request 2 of 3 (trace line 12) differs: expected 55 55, got 55 56; the line runs at 19200 baud, the "
         "recording at 38400"},
        {"first byte", {0x3B}, false, "request 1 of 3 (trace line 5) differs: expected 3A 30 31, got 3B"},
        {"one too many", {0x3A, 0x30, 0x31, 0x55, 0x55, 0x2E, 0x01, 0x02}, false,
         "request 4 is not in the recording (it ends after 3): got 01 02; the line runs at 19200 baud, the "
         "recording at 38400"},
        {"cut short", {0x3A, 0x30}, true,
         "request 1 of 3 (trace line 5) came only in part: expected 3A 30 31, got 3A 30"},
        {"never came", {0x3A, 0x30, 0x31}, true, "request 2 of 3 (trace line 12) never came: expected 55 55"},
        {"all came", {0x3A, 0x30, 0x31, 0x55, 0x55, 0x2E}, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::TraceReplay replay(Parse(kTrace), [] { return 19200u; });
        RecordingLine line;
        replay.Receive(c.sent.data(), c.sent.size(), line);
        const size_t answered = line.sent.size();
        replay.CheckStalled(now, std::chrono::milliseconds(2000), c.ending);
        // An absent difference compares as the empty string, which is what "all came" expects.
        EXPECT_EQ(replay.Difference().value_or(""), c.difference);
        if (!c.difference.empty()) {
            // Once it differs, even the right request gets no answer.
            const uint8_t next[] = {0x55, 0x55, 0x2E};
            // In the "never came" case these are exactly the bytes still due and would otherwise
            // earn the 2E reply, so an unchanged count shows the replay has stopped answering.
            replay.Receive(next, sizeof next, line);
            EXPECT_EQ(line.sent.size(), answered);
        }
    }
}

}  // namespace
