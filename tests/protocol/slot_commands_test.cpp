// Slot commands over a real pseudo-terminal. The test holds the master end and
// plays the base unit with the module behind it: it takes each request as the
// exact bytes on the line and answers the scripted reply. The Escape query,
// made once before every read, is where the script looks at the line, so
// every reply lands after the purge that opens its request; a scripted
// silence lets one read find nothing and then presses Escape, which ends the
// wait at once.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "protocol/flash_commands.h"
#include "protocol/slot_commands.h"
#include "serial/com_map.h"
#include "serial/serial_port.h"
#include "serial/ui_hooks.h"
#include "tests/support/pty.h"

namespace {

// Bytes written as hexadecimal pairs: H("00 03 50").
std::string H(const char* pairs) {
    // Building a std::string byte by byte keeps the zero bytes, at which a plain literal would
    // end. Input must be hex digits and spaces; an odd digit at the end is dropped.
    std::string bytes;
    unsigned value = 0;
    int digits = 0;
    for (const char* p = pairs; *p != '\0'; ++p) {
        const char c = *p;
        if (c == ' ') continue;
        // Setting bit 0x20 turns an upper-case letter into lower case: 'E' becomes 'e', 4 past
        // 'a', so 14.
        value = value * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
        if (++digits == 2) {
            bytes.push_back(static_cast<char>(value));
            value = 0;
            digits = 0;
        }
    }
    return bytes;
}

// Makes mismatches readable as hex. The loop variable is unsigned because a negative char would be
// widened and print as FFFFFFxx, which doesn't fit the four-byte buffer.
std::string Show(const std::string& bytes) {
    std::string out;
    char pair[4];
    for (unsigned char b : bytes) {
        std::snprintf(pair, sizeof pair, "%02X ", b);
        out += pair;
    }
    return out;
}

// One exchange of the script. The peer matches a request by its length alone; the test compares
// the contents afterwards.
struct Step {
    std::string request;               // what the program must send
    std::optional<std::string> reply;  // nullopt: silence
};

// The base unit's side of the line, driven from the Escape query.
class PeerHooks : public UiHooks {
public:
    PeerHooks(PtyPair& pty, ComPortHandle& port) : m_pty(pty), m_port(port) {}

    // Each query first collects what was sent, then answers every step whose request is complete.
    // True means Escape is pressed. The loop allows for several requests having arrived since the
    // last query.
    bool EscapePressed() override {
        ++queries;
        // The key press is used up by one query, so a later transaction in the same test isn't
        // cancelled too.
        if (m_escapeNext) {
            m_escapeNext = false;
            return true;
        }
        Drain();
        // consumed grows only by bytes already in line, so the unsigned subtraction can't wrap.
        while (next < steps.size() && line.size() - consumed >= steps[next].request.size()) {
            // next moves on before the answer is given, so it counts the requests seen, silent
            // ones included.
            const Step& step = steps[next++];
            consumed += step.request.size();
            // This comes before the look at the reply, so with the flag set even a scripted reply
            // is held back.
            if (quietAfterRequest) {
                return false;
            }
            if (!step.reply) {
                // This query still says no, so the program makes one read that finds nothing; the
                // next query ends the wait.
                m_escapeNext = true;
                return false;
            }
            Answer(*step.reply);
        }
        return false;
    }
    // Pauses are recorded instead of slept, which keeps the tests quick and lets them compare the
    // exact durations.
    void Sleep(unsigned ms) override { pauses.push_back(ms); }

    // Whatever the program sent, without waiting.
    void Drain() {
        for (;;) {
            // A timeout of 0 makes poll return at once, and read is called only when something is
            // reported, so an idle line never blocks the query.
            pollfd pfd{m_pty.MasterFd(), POLLIN, 0};
            if (m_pty.MasterFd() < 0 || poll(&pfd, 1, 0) <= 0) return;
            char chunk[512];
            const ssize_t n = read(m_pty.MasterFd(), chunk, sizeof chunk);
            if (n <= 0) return;
            // The count is passed along because requests begin with a zero byte, at which an
            // append of a plain C string would stop.
            line.append(chunk, static_cast<size_t>(n));
        }
    }
    // The bytes are in the port's input queue on return.
    void Answer(const std::string& bytes) {
        // Stale bytes may already be waiting, so the wait is for their number plus the new ones. A
        // failed ASSERT below returns from this function only; the caller runs on.
        unsigned before = 0;
        ComInputCount(m_port.get(), before);
        ASSERT_TRUE(m_pty.Write(bytes));
        ASSERT_TRUE(WaitUntil(
            [&] {
                unsigned waiting = 0;
                return ComInputCount(m_port.get(), waiting) && waiting >= before + bytes.size();
            },
            2000));
    }

    std::vector<Step> steps;
    size_t next = 0;
    std::string line;  // every byte the program sent
    // How many bytes at the start of line already belong to matched steps; the rest is the
    // beginning of the next request.
    size_t consumed = 0;
    bool quietAfterRequest = false;  // a silent step lets the tries run out instead of pressing Escape
    // Counts every look at the key, including the one that reports it pressed. Zero means that a
    // command gave up before its first read.
    int queries = 0;
    std::vector<unsigned> pauses;

private:
    PtyPair& m_pty;
    ComPortHandle& m_port;
    bool m_escapeNext = false;
};

// Opens a port on the pseudo-terminal and installs the peer as the program's hooks, so the tests
// need no second thread: the peer runs inside the program's own wait loop.
class SlotLine : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_pty.Ok());
        ResetComMap(true);
        MapComPort(1, m_pty.DevicePath());
        ASSERT_TRUE(OpenComPort(1, m_port));
        SetUiHooks(&m_peer);
    }
    void TearDown() override {
        // The hooks go first, because the peer behind them uses the port that is closed next.
        SetUiHooks(nullptr);
        m_port.reset();
        ResetComMap();
    }
    // Bytes left over from an earlier exchange, waiting in the input queue.
    void Stale(const std::string& bytes) { m_peer.Answer(bytes); }
    // Everything sent, including what came after the last scripted step.
    std::string Sent() {
        // The condition never holds, so this simply waits out its limit and gives surplus bytes
        // time to show up before the last drain.
        WaitUntil([] { return false; }, 30);
        m_peer.Drain();
        return m_peer.line;
    }

    // The order of these members matters: the peer keeps references to the two before it, so it
    // must be built after them and destroyed before them. The handle is still empty at that point
    // and is filled in SetUp.
    PtyPair m_pty;
    ComPortHandle m_port;
    PeerHooks m_peer{m_pty, m_port};
};

// ---- One table for every command ---------------------------------------------------

struct NoticeLog {
    // Collects message boxes instead of showing them. Show is static because the command takes a
    // plain function and a context pointer, which is cast back here.
    std::vector<std::string> boxes;
    static void Show(void* context, const std::string& text, const std::string& caption) {
        static_cast<NoticeLog*>(context)->boxes.push_back(caption + " | " + text);
    }
};

struct Context {
    ComPort* port;
    NoticeLog* notices;
};

// One row: a command, the script of the line and the outcome. Every result is turned into text, so
// that bool, byte and version commands share one test body. The defaults mean no pauses, an empty
// input queue and no message box.
struct SlotCase {
    const char* name;
    std::function<std::string(const Context&)> run;
    std::vector<Step> steps;
    std::string result;
    std::vector<unsigned> pauses = {};
    std::string stale = {};  // waiting in the input before the command starts
    int notices = 0;
};

// gtest finds this by argument type and prints the name in place of the raw bytes of the struct.
void PrintTo(const SlotCase& c, std::ostream* os) { *os << c.name; }

std::string Flag(bool value) { return value ? "true" : "false"; }
// Keeps three outcomes apart: no answer, the '.' that means erased, and another byte, shown in
// hex. A zero byte is therefore an answer, "byte 00", and not a failure to reply.
std::string EraseResult(int value) {
    if (value == ERASE_NO_REPLY) return "no reply";
    if (value == '.') return "erased";
    char text[16];
    std::snprintf(text, sizeof text, "byte %02X", value);
    return text;
}

// Base unit versions for the checksum command. The first two lie on either side of the change in
// its request: 02 21 gets the P form, 02 22 the S form.
const std::array<uint8_t, 3> kBase221{0x02, 0x21, 0x00};
const std::array<uint8_t, 3> kBase222{0x02, 0x22, 0x00};
const std::array<uint8_t, 3> kBase230{0x02, 0x30, 0x00};
const std::array<uint8_t, 3> kBase300{0x03, 0x00, 0x00};

// The builders from here on capture by value, since the returned function runs long after the
// builder's parameters are gone.
std::function<std::string(const Context&)> SwitchToBoot(uint8_t slot, uint8_t id) {
    return [=](const Context& c) { return Flag(SwitchSlotToBoot(c.port, slot, id)); };
}
std::function<std::string(const Context&)> Erase(uint8_t slot, uint8_t id, bool extended) {
    return [=](const Context& c) { return EraseResult(EraseSlotFlash(c.port, slot, id, extended)); };
}
std::function<std::string(const Context&)> ConnectBoot(uint8_t slot, uint8_t id, bool extended) {
    return [=](const Context& c) { return Flag(ConnectSlotBootLoader(c.port, slot, id, extended)); };
}
std::function<std::string(const Context&)> SlotVersion(uint8_t slot, uint8_t id, bool extended) {
    return [=](const Context& c) { return ReadSlotVersionText(c.port, slot, id, nullptr, extended); };
}
// Direct requests have no slot: the bare payload goes out, such as 15 20 00, and the reply has no
// slot byte at its end.
std::function<std::string(const Context&)> DirectVersion(uint8_t id) {
    return [=](const Context& c) { return ReadVersionText(c.port, id, nullptr); };
}
std::function<std::string(const Context&)> SubdeviceMode(uint8_t slot, uint8_t id, int version) {
    return [=](const Context& c) { return Flag(SetSlotSubdeviceUpdateMode(c.port, slot, id, version)); };
}
std::function<std::string(const Context&)> SubdeviceLength(uint8_t slot, uint32_t length, uint8_t id, int version) {
    return [=](const Context& c) { return Flag(SendSlotSubdeviceLength(c.port, slot, length, id, version)); };
}
// The closure owns a copy of the data, so the pointer handed to the command stays valid for the
// whole call.
std::function<std::string(const Context&)> SubdeviceBlock(uint8_t slot, std::string data, unsigned wait, uint8_t id,
                                                           int version) {
    return [=](const Context& c) {
        return Flag(SendSlotSubdeviceBlock(c.port, slot, reinterpret_cast<const uint8_t*>(data.data()),
                                           static_cast<unsigned>(data.size()), wait, id, version));
    };
}
std::function<std::string(const Context&)> Checksum(uint8_t slot, uint32_t value, unsigned wait,
                                                    std::array<uint8_t, 3> base) {
    // The three version bytes are copied into the closure as well, and the command gets a pointer
    // to that copy.
    return [=](const Context& c) {
        return Flag(SendSlotSubdeviceChecksum(c.port, slot, value, wait, base.data(), &NoticeLog::Show, c.notices));
    };
}
std::function<std::string(const Context&)> EraseSubdevice(uint8_t slot, uint8_t id) {
    return [=](const Context& c) { return Flag(EraseSlotSubdevice(c.port, slot, id)); };
}

const std::string k20Bytes = "ABCDEFGHIJKLMNOPQRST";
// 64 bytes is the largest block accepted; the next constant is one byte over it.
const std::string k64Bytes(64, 'x');
const std::string k65Bytes(65, 'x');
// A 17-byte reply of the TQ424 version request and the 16-byte ones of the 14 xx requests.
const std::string kTq424Reply = "1.23-abcdefghijkl";
// The version starts after two leading characters, so "vv2.10-" reads as 2.10. Types that read
// from byte one get replies of their own in the table.
const std::string kReply16 = "vv2.10-abcdefghi";

class SlotCommandTest : public SlotLine, public ::testing::WithParamInterface<SlotCase> {};

TEST_P(SlotCommandTest, BytesOnTheLineAndResult) {
    const SlotCase& c = GetParam();
    // Stale bytes go in before the script is set and before the command starts, so its purge has
    // to remove them.
    if (!c.stale.empty()) Stale(c.stale);
    m_peer.steps = c.steps;
    NoticeLog notices;
    EXPECT_EQ(c.run(Context{m_port.get(), &notices}), c.result);
    std::string expected;
    for (const Step& step : c.steps) expected += step.request;
    // Sent also holds bytes beyond the script, so a request that no step foresees fails here even
    // though the peer never answered it.
    EXPECT_EQ(Show(Sent()), Show(expected));
    EXPECT_EQ(m_peer.next, c.steps.size()) << "steps answered";
    EXPECT_EQ(m_peer.pauses, c.pauses);
    // ASSERT rather than EXPECT, because the next check reads the first box and must not run on an
    // empty list.
    ASSERT_EQ(notices.boxes.size(), static_cast<size_t>(c.notices));
    if (c.notices > 0) {
        EXPECT_EQ(notices.boxes[0],
                  "Check module-version after complet update! | To test the CRC-Checksum after update \nwill function "
                  "with TQ13-Version higher 2.21 only. \nPlease test the version of the module when all \nupdates "
                  "finished with the TQ16-Handset!");
    }
}

// The envelope is 00, the slot, a forwarding letter (50 is P, 51 is Q), the payload size plus 2,
// the number of reply bytes, the wait, then the payload. Here 05 is 3 + 2, one byte is expected,
// and 0A is a wait of 10 units of 100. The slot number follows the reply bytes.
const std::string kSwitch3First = H("00 03 50 05 01 0A 15 01 01");
const std::string kSwitch3Second = H("00 03 51 05 01 50 15 EF 00");

// The first reply need only come from the right slot: 00 and 01 both lead to the second request.
// The second must match by type: 15 succeeds for 0x56 but fails for 0x6D. The pause of 100 lies
// between the requests, so it is missing when the first fails. Type 0x00 succeeds and 0x41 fails,
// both without traffic.
INSTANTIATE_TEST_SUITE_P(
    BootSwitch, SlotCommandTest,
    ::testing::Values(
        SlotCase{"Tq424Slot3", SwitchToBoot(3, 0x53),
                 {{kSwitch3First, H("01 03")}, {kSwitch3Second, H("EF 03")}}, "true", {100}},
        SlotCase{"WrongSlotByteInTheSecondReply", SwitchToBoot(3, 0x53),
                 {{kSwitch3First, H("01 03")}, {kSwitch3Second, H("EF 04")}}, "false", {100}},
        SlotCase{"OtherSecondReply", SwitchToBoot(3, 0x6D),
                 {{kSwitch3First, H("01 03")}, {kSwitch3Second, H("15 03")}}, "false", {100}},
        SlotCase{"FirstRequestUnansweredSendsNoSecond", SwitchToBoot(3, 0x53), {{kSwitch3First, std::nullopt}},
                 "false"},
        SlotCase{"FirstReplyFromAnotherSlot", SwitchToBoot(3, 0x5E), {{kSwitch3First, H("01 07")}}, "false"},
        SlotCase{"Tq49NoPauseAndTwoBytePayload", SwitchToBoot(2, 0x56),
                 {{H("00 02 50 05 01 50 15 01 01"), H("00 02")}, {H("00 02 51 04 01 50 15 EF"), H("15 02")}}, "true"},
        SlotCase{"Tq724SecondWithP", SwitchToBoot(9, 0x6A),
                 {{H("00 09 50 05 01 0A 15 01 01"), H("00 09")}, {H("00 09 50 05 01 50 15 EF 00"), H("EF 09")}},
                 "true", {100}},
        SlotCase{"ProbedModuleNeedsNoSwitch", SwitchToBoot(1, 0x00), {}, "true"},
        SlotCase{"UnknownTypeIsNeverSwitched", SwitchToBoot(1, 0x41), {}, "false"},
        // A reply left over from before must not pass for this request's.
        SlotCase{"StaleReplyIsPurged", SwitchToBoot(3, 0x53), {{kSwitch3First, std::nullopt}}, "false", {},
                 H("EF 03 EF 03")}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// The payload is a record as text, so ":021000030100ea" with 15 characters gives length 0x11. For
// type 0x00 the extended flag alone turns a Q request with one reply byte into a T request with
// three, the dot followed by CR LF. An answer carrying another slot's number counts as no reply.
INSTANTIATE_TEST_SUITE_P(
    EraseAndBootLoader, SlotCommandTest,
    ::testing::Values(
        SlotCase{"Tq70EraseWithT", Erase(3, 0x6C, true), {{H("00 03 54 13 03 82") + ":0300000480000079", ".\r\n" + H("03")}},
                 "erased"},
        SlotCase{"Tq70EraseLetterA", Erase(3, 0x6C, true), {{H("00 03 54 13 03 82") + ":0300000480000079", "A\r\n" + H("03")}},
                 "byte 41"},
        SlotCase{"Tq70EraseNoReply", Erase(3, 0x6C, true), {{H("00 03 54 13 03 82") + ":0300000480000079", std::nullopt}},
                 "no reply"},
        // 0x01 is the module's code, not "erased"; neither is a reply from another slot.
        SlotCase{"EraseByteOneIsNoSuccess", Erase(4, 0x53, false),
                 {{H("00 04 51 11 01 82") + ":021000030100ea", H("01 04")}}, "byte 01"},
        SlotCase{"EraseByteZeroIsAnAnswer", Erase(4, 0x53, false),
                 {{H("00 04 51 11 01 82") + ":021000030100ea", H("00 04")}}, "byte 00"},
        SlotCase{"EraseFromAnotherSlot", Erase(4, 0x53, false),
                 {{H("00 04 51 11 01 82") + ":021000030100ea", ".\x05"}}, "no reply"},
        SlotCase{"ProbedLegacyEraseWithQ", Erase(1, 0x00, false),
                 {{H("00 01 51 11 01 82") + ":021000030100ea", ".\x01"}}, "erased"},
        SlotCase{"ProbedExtendedEraseWithT", Erase(1, 0x00, true),
                 {{H("00 01 54 13 03 82") + ":0300000480000079", ".\r\n\x01"}}, "erased"},
        SlotCase{"EraseUnknownTypeSendsNothing", Erase(1, 0x41, false), {}, "no reply"},
        SlotCase{"Tq70BootLoaderWithT", ConnectBoot(5, 0x6C, true),
                 {{H("00 05 54 11 03 0A") + ":02000002880173", ".\r\n\x05"}}, "true"},
        SlotCase{"Tq424BootLoaderWithQ", ConnectBoot(5, 0x53, false),
                 {{H("00 05 51 11 01 0A") + ":020000030000fb", ".\x05"}}, "true"},
        SlotCase{"BootLoaderLetter", ConnectBoot(5, 0x6B, false),
                 {{H("00 05 51 11 01 0A") + ":020000030000fb", "C\x05"}}, "false"},
        SlotCase{"BootLoaderUnknownType", ConnectBoot(5, 0x52, false), {}, "false"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// Replies are read in three ways. Two raw bytes are printed in hex for type 0x00, so 12 05 is
// 12.05 and 0A 3F is a.3f, but in decimal for 0x52. The extended probe sends digits as text. The
// long replies hold the version as text at an offset that depends on the type, and for 0x6D also
// on the route: byte one through a slot, byte two directly. Where two requests are made, the
// second reply counts.
INSTANTIATE_TEST_SUITE_P(
    Versions, SlotCommandTest,
    ::testing::Values(
        SlotCase{"NotAvailableWithoutTraffic", SlotVersion(1, 0x41, false), {}, "Ver.: n.a."},
        SlotCase{"ProbedLegacy221", SlotVersion(2, 0x00, false),
                 {{H("00 02 50 0F 02 0A") + ":0100000502f8", H("02 21 02")}}, "Ver.: 2.21"},
        SlotCase{"ProbedLegacyTwoDigitMajor", SlotVersion(2, 0x00, false),
                 {{H("00 02 50 0F 02 0A") + ":0100000502f8", H("12 05 02")}}, "Ver.:12.05"},
        SlotCase{"ProbedLegacyLowerCaseLetters", SlotVersion(2, 0x00, false),
                 {{H("00 02 50 0F 02 0A") + ":0100000502f8", H("0A 3F 02")}}, "Ver.: a.3f"},
        SlotCase{"ProbedLegacySilent", SlotVersion(2, 0x00, false),
                 {{H("00 02 50 0F 02 0A") + ":0100000502f8", std::nullopt}}, "Ver.: ?.??"},
        SlotCase{"ProbedLegacyFromAnotherSlot", SlotVersion(2, 0x00, false),
                 {{H("00 02 50 0F 02 0A") + ":0100000502f8", H("02 21 03")}}, "Ver.: ?.??"},
        SlotCase{"ProbedExtended", SlotVersion(6, 0x00, true),
                 {{H("00 06 54 17 06 0A") + ":050000090000000011e1", "0221\r\n\x06"}}, "Ver.:02.21"},
        SlotCase{"Tq19Decimal", SlotVersion(1, 0x52, false), {{H("00 01 50 05 02 0A 15 11 00"), H("02 05 01")}},
                 "Ver.: 2.05"},
        SlotCase{"Tq424", SlotVersion(1, 0x59, false), {{H("00 01 50 05 11 0A 15 20 00"), kTq424Reply + "\x01"}},
                 "Ver.: 1.23"},
        SlotCase{"ZeroByteEndsTheText", SlotVersion(1, 0x53, false),
                 {{H("00 01 50 05 11 0A 15 20 00"), std::string("1.2\0-abcdefghijkl", 17) + "\x01"}}, "Ver.: 1.2"},
        SlotCase{"Tq88", SlotVersion(8, 0x5C, false), {{H("00 08 50 04 10 28 14 00"), kReply16 + "\x08"}},
                 "Ver.: 2.10"},
        SlotCase{"Tq49", SlotVersion(8, 0x6B, false), {{H("00 08 50 04 10 28 14 03"), kReply16 + "\x08"}},
                 "Ver.: 2.10"},
        SlotCase{"Tq48", SlotVersion(8, 0x5E, false), {{H("00 08 50 04 10 28 14 04"), kReply16 + "\x08"}},
                 "Ver.: 2.10"},
        SlotCase{"Tq49MFromByteOne", SlotVersion(8, 0x6D, false), {{H("00 08 50 04 10 28 14 03"), "v3.01-abcdefghij\x08"}},
                 "Ver.: 3.01"},
        SlotCase{"Tq724TextFromTheSecondReply", SlotVersion(7, 0x67, false),
                 {{H("00 07 50 04 10 28 14 02"), "x9.99-first-----\x07"},
                  {H("00 07 50 04 10 28 14 03"), "y1.07-second----\x07"}},
                 "Ver.: 1.07"},
        SlotCase{"DirectTq424", DirectVersion(0x53), {{H("15 20 00"), kTq424Reply}}, "Ver.: 1.23"},
        SlotCase{"DirectTq49MFromByteTwo", DirectVersion(0x6D), {{H("14 03"), kReply16}}, "Ver.: 2.10"},
        SlotCase{"DirectTq48", DirectVersion(0x5E), {{H("14 04"), kReply16}}, "Ver.: 2.10"},
        SlotCase{"DirectTq70SecondReply", DirectVersion(0x6C),
                 {{H("14 02"), "xx9.99-first----"}, {H("14 03"), "yy1.08-second---"}}, "Ver.: 1.08"},
        SlotCase{"DirectSilent", DirectVersion(0x53), {{H("15 20 00"), std::nullopt}}, "Ver.: ?.??"},
        SlotCase{"DirectKnowsNoTq19", DirectVersion(0x52), {}, "Ver.: ?.??"},
        SlotCase{"DirectKnowsNoProbedModule", DirectVersion(0x00), {}, "Ver.: ?.??"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// Lengths travel high byte first, 0x00012345 as 00 01 23 45. The rows for 99, 100, 105 and 106
// mark the edges of the version range in which TQ424 types use Q instead of P; 0x5E stays with P
// even at 103. A block's length field is its data plus 5: 20 bytes give 0x19. Type 0x00 has
// nothing to update or erase, which counts as success without traffic.
INSTANTIATE_TEST_SUITE_P(
    Subdevice, SlotCommandTest,
    ::testing::Values(
        SlotCase{"LengthWithP", SubdeviceLength(1, 0x00012345, 0x53, 221),
                 {{H("00 01 50 09 01 E6 3A E1 04 00 01 23 45"), H("E1 01")}}, "true"},
        SlotCase{"LengthWithQForVersion103", SubdeviceLength(1, 0x00012345, 0x53, 103),
                 {{H("00 01 51 09 01 E6 3A E1 04 00 01 23 45"), H("E1 01")}}, "true"},
        SlotCase{"LengthWithQForVersion100", SubdeviceLength(1, 0xA0B0C0D0, 0x57, 100),
                 {{H("00 01 51 09 01 E6 3A E1 04 A0 B0 C0 D0"), H("E1 01")}}, "true"},
        SlotCase{"LengthWithQForVersion105", SubdeviceLength(1, 0, 0x59, 105),
                 {{H("00 01 51 09 01 E6 3A E1 04 00 00 00 00"), H("E1 01")}}, "true"},
        SlotCase{"LengthWithPForVersion106", SubdeviceLength(1, 0, 0x58, 106),
                 {{H("00 01 50 09 01 E6 3A E1 04 00 00 00 00"), H("E1 01")}}, "true"},
        SlotCase{"LengthWithPForVersion99", SubdeviceLength(1, 0, 0x53, 99),
                 {{H("00 01 50 09 01 E6 3A E1 04 00 00 00 00"), H("E1 01")}}, "true"},
        SlotCase{"LengthQOnlyForTq424", SubdeviceLength(1, 0, 0x5E, 103),
                 {{H("00 01 50 09 01 E6 3A E1 04 00 00 00 00"), H("E1 01")}}, "true"},
        SlotCase{"LengthRefused", SubdeviceLength(1, 0, 0x53, 221),
                 {{H("00 01 50 09 01 E6 3A E1 04 00 00 00 00"), H("E2 01")}}, "false"},
        SlotCase{"Block20Bytes", SubdeviceBlock(4, k20Bytes, 2000, 0x5E, 221),
                 {{H("00 04 50 19 01 14 3A E1 14") + k20Bytes, H("E1 04")}}, "true"},
        SlotCase{"Block64BytesWithQ", SubdeviceBlock(4, k64Bytes, 2000, 0x53, 104),
                 {{H("00 04 51 45 01 14 3A E1 40") + k64Bytes, H("E1 04")}}, "true"},
        SlotCase{"BlockOfNothingSendsNothing", SubdeviceBlock(4, "", 2000, 0x53, 104), {}, "true"},
        SlotCase{"BlockAbove64IsRefused", SubdeviceBlock(4, k65Bytes, 2000, 0x53, 104), {}, "false"},
        SlotCase{"ModeTq424", SubdeviceMode(2, 0x53, 221),
                 {{H("00 02 50 05 01 0A 15 01 01"), H("00 02")}, {H("00 02 50 05 01 E6 15 E0 00"), H("E0 02")}},
                 "true", {100}},
        SlotCase{"ModeTq424EarlyWithQ", SubdeviceMode(2, 0x53, 101),
                 {{H("00 02 50 05 01 0A 15 01 01"), H("00 02")}, {H("00 02 51 05 01 E6 15 E0 00"), H("E0 02")}},
                 "true", {100}},
        SlotCase{"ModeTq724GroupB", SubdeviceMode(2, 0x6C, 101),
                 {{H("00 02 50 05 01 0A 15 01 01"), H("00 02")}, {H("00 02 50 05 01 E6 15 E0 02"), H("E0 02")}},
                 "true", {100}},
        SlotCase{"ModeRefused", SubdeviceMode(2, 0x63, 221),
                 {{H("00 02 50 05 01 0A 15 01 01"), H("00 02")}, {H("00 02 50 05 01 E6 15 E0 00"), H("E1 02")}},
                 "false", {100}},
        SlotCase{"ModeFirstSilent", SubdeviceMode(2, 0x63, 221), {{H("00 02 50 05 01 0A 15 01 01"), std::nullopt}},
                 "false"},
        SlotCase{"ModeWithoutSubdevice", SubdeviceMode(2, 0x00, 221), {}, "true"},
        SlotCase{"ModeUnknownType", SubdeviceMode(2, 0x5A, 221), {}, "false"},
        SlotCase{"EraseTq48", EraseSubdevice(3, 0x5E), {{H("00 03 50 04 01 E6 3A E3"), H("E3 03")}}, "true"},
        SlotCase{"EraseTq48Refused", EraseSubdevice(3, 0x5E), {{H("00 03 50 04 01 E6 3A E3"), H("E1 03")}}, "false"},
        SlotCase{"EraseWithoutSubdevice", EraseSubdevice(3, 0x00), {}, "true"},
        SlotCase{"EraseOtherType", EraseSubdevice(3, 0x53), {}, "false"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// S counts the wait in units of 10000, so 30000 is 03. P counts in units of 100, where 30000 would
// be 300 and overflow the byte to 2C, so the command limits it to FF.
const std::string kChecksumS = H("00 02 53 08 01 03 3A E2 12 34 56 78");
const std::string kChecksumP = H("00 02 50 08 01 FF 3A E2 12 34 56 78");

// With the S form a reply other than O simply fails. With the P form and a wait of 30000 or more,
// a wrong byte or a wrong slot shows the box and still passes, while silence fails without a box.
// At 20000, sent as C8, a wrong byte fails and no box appears.
INSTANTIATE_TEST_SUITE_P(
    Checksum, SlotCommandTest,
    ::testing::Values(
        SlotCase{"Base222UsesS", Checksum(2, 0x12345678, 30000, kBase222), {{kChecksumS, "O\x02"}}, "true"},
        SlotCase{"Base230UsesS", Checksum(2, 0x12345678, 30000, kBase230), {{kChecksumS, "O\x02"}}, "true"},
        SlotCase{"Base300UsesSWithItsUnit", Checksum(2, 0x12345678, 40000, kBase300),
                 {{H("00 02 53 08 01 04 3A E2 12 34 56 78"), "O\x02"}}, "true"},
        SlotCase{"Base222OtherReplyFails", Checksum(2, 0x12345678, 30000, kBase222), {{kChecksumS, "X\x02"}}, "false"},
        SlotCase{"Base221UsesPWithTheWaitLimited", Checksum(2, 0x12345678, 30000, kBase221), {{kChecksumP, "O\x02"}},
                 "true"},
        SlotCase{"Base221OtherReplyShowsTheBoxAndPasses", Checksum(2, 0x12345678, 30000, kBase221),
                 {{kChecksumP, "X\x02"}}, "true", {}, {}, 1},
        SlotCase{"Base221ReplyFromAnotherSlotShowsTheBox", Checksum(2, 0x12345678, 40000, kBase221),
                 {{kChecksumP, "O\x05"}}, "true", {}, {}, 1},
        SlotCase{"Base221NoReplyFails", Checksum(2, 0x12345678, 30000, kBase221), {{kChecksumP, std::nullopt}},
                 "false"},
        SlotCase{"Base221ShortWaitOtherReplyFails", Checksum(2, 0x12345678, 20000, kBase221),
                 {{H("00 02 50 08 01 C8 3A E2 12 34 56 78"), "X\x02"}}, "false"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// ---- The envelope itself ----------------------------------------------------------------

TEST_F(SlotLine, ReplyBufferHoldsTheModuleBytesAndTheSlotByte) {
    m_peer.steps = {{H("00 07 54 04 02 00 55 55"), H("AA BB 07")}};
    const uint8_t payload[] = {0x55, 0x55};
    // The slot byte is stored right behind the module's bytes, so the buffer needs room for at
    // least one more than the count asked for. The fill value makes a byte that was never written
    // stand out.
    std::array<uint8_t, 2 + 5> reply{};
    reply.fill(0xCC);
    EXPECT_TRUE(SlotTransact(m_port.get(), 7, SLOT_FWD_T, payload, 2, reply.data(), 2, 30));
    EXPECT_EQ(reply[0], 0xAA);
    EXPECT_EQ(reply[1], 0xBB);
    EXPECT_EQ(reply[2], 0x07);
}

// The wait is divided by the unit, rounded down, and cut to one byte: 25599 / 100 is 255 or FF,
// and 29999 / 10000 is 2. For 25600 the quotient 256 becomes 00, so SlotTransact doesn't limit the
// value; a caller with a long wait must do so itself.
TEST_F(SlotLine, WaitByteIsTheLowEightBitsOfItsUnit) {
    const uint8_t payload[] = {0x01};
    std::array<uint8_t, 8> reply{};
    m_peer.steps = {{H("00 01 50 03 00 FF 01"), H("01")},
                    {H("00 01 53 03 00 02 01"), H("01")},
                    {H("00 01 51 03 00 00 01"), H("01")}};
    // With a reply count of 0 the slot number alone makes a complete answer.
    EXPECT_TRUE(SlotTransact(m_port.get(), 1, SLOT_FWD_P, payload, 1, reply.data(), 0, 25599));
    EXPECT_TRUE(SlotTransact(m_port.get(), 1, SLOT_FWD_S, payload, 1, reply.data(), 0, 29999));
    EXPECT_TRUE(SlotTransact(m_port.get(), 1, SLOT_FWD_Q, payload, 1, reply.data(), 0, 25600));
    EXPECT_EQ(m_peer.next, 3u);
}

TEST_F(SlotLine, OversizeOrMissingPartsAreRefusedWithoutSending) {
    std::vector<uint8_t> payload(250, 0x41);
    // Large enough for 255 bytes and the slot byte, so the refusal below comes from the count and
    // not from the size of this array.
    std::array<uint8_t, 260> reply{};
    EXPECT_FALSE(SlotTransact(m_port.get(), 1, SLOT_FWD_P, payload.data(), 250, reply.data(), 1, 0));
    EXPECT_FALSE(SlotTransact(m_port.get(), 1, SLOT_FWD_P, payload.data(), 1, reply.data(), 255, 0));
    EXPECT_FALSE(SlotTransact(m_port.get(), 1, SLOT_FWD_P, payload.data(), 0, reply.data(), 1, 0));
    EXPECT_FALSE(SlotTransact(m_port.get(), 1, SLOT_FWD_P, nullptr, 3, reply.data(), 1, 0));
    EXPECT_FALSE(SlotTransact(m_port.get(), 1, SLOT_FWD_P, payload.data(), 3, nullptr, 1, 0));
    EXPECT_FALSE(SlotTransact(nullptr, 1, SLOT_FWD_P, payload.data(), 3, reply.data(), 1, 0));
    EXPECT_EQ(Sent(), "");
    // No look at the Escape key means that the arguments were refused before the wait for a reply
    // began.
    EXPECT_EQ(m_peer.queries, 0);

    // The largest request that fits: 249 payload bytes, length byte 0xFB.
    m_peer.steps = {{H("00 01 50 FB 00 00") + std::string(249, 'A'), H("01")}};
    EXPECT_TRUE(SlotTransact(m_port.get(), 1, SLOT_FWD_P, payload.data(), 249, reply.data(), 0, 0));
}

// The port is checked before the shortcuts: type 0x00 and an empty block succeed without traffic
// on an open port, yet fail here.
TEST_F(SlotLine, NullPortGivesTheFailureOfEachCommand) {
    EXPECT_EQ(ReadSlotVersionText(nullptr, 1, 0x53, nullptr, false), "Ver.: ?.??");
    EXPECT_EQ(ReadVersionText(nullptr, 0x53, nullptr), "Ver.: ?.??");
    EXPECT_FALSE(SwitchSlotToBoot(nullptr, 1, 0x00));
    EXPECT_EQ(EraseSlotFlash(nullptr, 1, 0x53, false), ERASE_NO_REPLY);
    EXPECT_FALSE(ConnectSlotBootLoader(nullptr, 1, 0x53, false));
    EXPECT_FALSE(SetSlotSubdeviceUpdateMode(nullptr, 1, 0x00, 100));
    EXPECT_FALSE(SendSlotSubdeviceLength(nullptr, 1, 5, 0x53, 100));
    EXPECT_FALSE(SendSlotSubdeviceBlock(nullptr, 1, nullptr, 0, 100, 0x53, 100));
    EXPECT_FALSE(SendSlotSubdeviceChecksum(nullptr, 1, 5, 100, kBase222.data(), nullptr, nullptr));
    EXPECT_FALSE(EraseSlotSubdevice(nullptr, 1, 0x00));
}

// ---- Raw reply buffers -----------------------------------------------------------------

TEST_F(SlotLine, RawBufferOfTheVersionRequests) {
    // Room for two 16-byte replies and the closing zero.
    std::array<uint8_t, 33> raw{};
    m_peer.steps = {{H("00 01 50 05 11 0A 15 20 00"), kTq424Reply + "\x01"}};
    raw.fill(0xCC);
    EXPECT_EQ(ReadSlotVersionText(m_port.get(), 1, 0x53, raw.data(), false), "Ver.: 1.23");
    // The reply has 17 bytes, but 16 are kept and the zero follows them.
    EXPECT_EQ(std::string(raw.begin(), raw.begin() + 16), kTq424Reply.substr(0, 16));
    EXPECT_EQ(raw[16], 0);

    // The TQ724 keeps both replies.
    m_peer.steps.push_back({H("00 01 50 04 10 28 14 02"), "x9.99-first-----\x01"});
    m_peer.steps.push_back({H("00 01 50 04 10 28 14 03"), "y1.07-second----\x01"});
    raw.fill(0xCC);
    EXPECT_EQ(ReadSlotVersionText(m_port.get(), 1, 0x69, raw.data(), false), "Ver.: 1.07");
    EXPECT_EQ(std::string(raw.begin(), raw.begin() + 32), "x9.99-first-----y1.07-second----");
    EXPECT_EQ(raw[32], 0);

    // TQ19: the first ten characters of the text.
    m_peer.steps.push_back({H("00 01 50 05 02 0A 15 11 00"), H("FF 63 01")});
    raw.fill(0xCC);
    EXPECT_EQ(ReadSlotVersionText(m_port.get(), 1, 0x52, raw.data(), false), "Ver.: 255.99");
    // The full text "Ver.: 255.99" has twelve characters, so the last two digits are cut from the
    // raw copy while the returned string keeps them.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw.data())), "Ver.: 255.");

    // A failed request leaves only the cleared first byte; a type without a
    // request leaves the buffer as it was, but for that byte.
    m_peer.steps.push_back({H("00 01 50 05 11 0A 15 20 00"), std::nullopt});
    raw.fill(0xCC);
    EXPECT_EQ(ReadSlotVersionText(m_port.get(), 1, 0x53, raw.data(), false), "Ver.: ?.??");
    EXPECT_EQ(raw[0], 0);
    EXPECT_EQ(raw[1], 0xCC);
    raw.fill(0xCC);
    EXPECT_EQ(ReadSlotVersionText(m_port.get(), 1, 0x41, raw.data(), false), "Ver.: n.a.");
    EXPECT_EQ(raw[0], 0);
    EXPECT_EQ(raw[1], 0xCC);
    // Every scripted request was made, and the type without a request used none.
    EXPECT_EQ(m_peer.next, m_peer.steps.size());
}

// ---- The try budget -----------------------------------------------------------------------

TEST_F(SlotLine, SilentSlotIsGivenTheWaitPlus1001Tries) {
    // The line stays quiet after the request (a hang-up would end the
    // transaction at once): w + 1001 tries make w + 1000 looks at the Escape
    // key, some seven seconds of silent reads.
    m_peer.steps = {{H("00 04 54 04 02 00 55 55"), std::nullopt}};
    // Without this flag the silent step would press Escape at the second query, and the count
    // below would be 2 instead of the full budget.
    m_peer.quietAfterRequest = true;
    const uint8_t payload[] = {0x55, 0x55};
    std::array<uint8_t, 8> reply{};
    EXPECT_FALSE(SlotTransact(m_port.get(), 4, SLOT_FWD_T, payload, 2, reply.data(), 2, 30));
    // The request did reach the line whole, so the failure comes from the missing reply and not
    // from the sending.
    EXPECT_EQ(m_peer.next, 1u);
    EXPECT_EQ(m_peer.queries, 30 + 1000);
}

}  // namespace
