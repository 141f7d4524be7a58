// The serial layer over real pseudo-terminals: the test holds the master end
// and plays the device.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <memory>
#include <numeric>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "serial/com_map.h"
#include "serial/serial_port.h"
#include "serial/ui_hooks.h"
#include "tests/support/pty.h"

namespace {

using namespace std::chrono_literals;

unsigned Waiting(ComPort* port) {
    unsigned count = 0;
    EXPECT_TRUE(ComInputCount(port, count));
    return count;
}

// Waits until the bytes the master wrote have reached the port's input queue.
bool Arrived(ComPort* port, unsigned count) {
    return WaitUntil([&] {
        unsigned waiting = 0;
        return ComInputCount(port, waiting) && waiting >= count;
    }, 2000);
}

class SerialPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_pty.Ok());
        ResetComMap(true);
        MapComPort(1, m_pty.DevicePath());
        ASSERT_TRUE(OpenComPort(1, m_port));
        ASSERT_NE(m_port, nullptr);
    }
    void TearDown() override {
        m_port.reset();
        ResetComMap();
    }

    unsigned SlaveBaud() const {
        termios tio{};
        EXPECT_TRUE(m_pty.SlaveSettings(tio));
        switch (cfgetospeed(&tio)) {
            case B300: return 300;
            case B2400: return 2400;
            case B9600: return 9600;
            case B19200: return 19200;
            case B38400: return 38400;
            case B57600: return 57600;
            case B115200: return 115200;
            default: return 0;
        }
    }

    PtyPair m_pty;
    ComPortHandle m_port;
};

TEST_F(SerialPortTest, OpenSetsARaw8N1LineAt19200) {
    termios tio{};
    ASSERT_TRUE(m_pty.SlaveSettings(tio));
    EXPECT_EQ(SlaveBaud(), 19200u);
    EXPECT_EQ(cfgetispeed(&tio), B19200);
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(tio.c_cflag & (CSTOPB | CRTSCTS), 0u);
    EXPECT_NE(tio.c_cflag & CLOCAL, 0u);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP | PARMRK), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);
}

// Every byte value crosses unchanged both ways: no CR/NL translation, no
// XON/XOFF, no signal or erase characters, no echo back to the device.
TEST_F(SerialPortTest, EveryByteValueCrossesUnchanged) {
    std::vector<uint8_t> all(256);
    std::iota(all.begin(), all.end(), uint8_t{0});

    ASSERT_TRUE(WriteComBytes(m_port.get(), all.data(), 255));
    ASSERT_TRUE(WriteComBytes(m_port.get(), all.data() + 255, 1));
    EXPECT_EQ(m_pty.Read(256, 2000), all);

    ASSERT_TRUE(m_pty.Write(all));
    ASSERT_TRUE(Arrived(m_port.get(), 256));
    std::vector<uint8_t> got(256);
    unsigned first = 0;
    unsigned second = 0;
    ASSERT_TRUE(ReadComBytes(m_port.get(), got.data(), 200, first));
    ASSERT_TRUE(ReadComBytes(m_port.get(), got.data() + first, 256 - first, second));
    EXPECT_EQ(first + second, 256u);
    EXPECT_EQ(got, all);
    EXPECT_TRUE(m_pty.Read(1, 50).empty()) << "the port echoed what it received";
}

class RecordingHooks : public UiHooks {
public:
    void DispatchPendingMessages() override { ++dispatched; }
    void ShowPlainMessage(const std::string& text) override { messages.push_back(text); }
    int dispatched = 0;
    std::vector<std::string> messages;
};

// Absent, unmapped or unsuitable devices fail silently: the caller names the port.
TEST_F(SerialPortTest, OpenFailsSilentlyForWhatIsNoSerialPort) {
    RecordingHooks hooks;
    SetUiHooks(&hooks);
    MapComPort(5, "/nonexistent/ttyUSB0");
    MapComPort(6, "/dev/null");  // opens, but is no terminal
    for (unsigned number : {0u, 100u, 2u, 5u, 6u}) {  // 2 is not mapped in this test
        ComPortHandle other;
        EXPECT_FALSE(OpenComPort(number, other)) << "COM" << number;
        EXPECT_EQ(other, nullptr);
    }
    SetUiHooks(nullptr);
    EXPECT_TRUE(hooks.messages.empty());
    // A failed open still closes the port the handle held.
    EXPECT_FALSE(OpenComPort(0, m_port));
    EXPECT_EQ(m_port, nullptr);
    ComPortHandle again;
    EXPECT_TRUE(OpenComPort(1, again));
}

TEST_F(SerialPortTest, PortIsHeldExclusivelyUntilClosed) {
    ComPortHandle second;
    EXPECT_FALSE(OpenComPort(1, second));
    // The refused opener must not have lifted the holder's claim.
    ComPortHandle third;
    EXPECT_FALSE(OpenComPort(1, third));

    m_port.reset();
    EXPECT_TRUE(OpenComPort(1, second));
    // Re-opening through the same variable closes first, so it never locks itself out.
    EXPECT_TRUE(OpenComPort(1, second));
}

TEST_F(SerialPortTest, TwoDigitPortNumberOpensItsOwnDevice) {
    PtyPair com12;
    ASSERT_TRUE(com12.Ok());
    MapComPort(12, com12.DevicePath());
    ComPortHandle port;
    ASSERT_TRUE(OpenComPort(12, port));
    const uint8_t byte = 0x5A;
    ASSERT_TRUE(WriteComBytes(port.get(), &byte, 1));
    EXPECT_EQ(com12.Read(1, 2000), std::vector<uint8_t>{0x5A});
    EXPECT_TRUE(m_pty.Read(1, 50).empty());
}

TEST_F(SerialPortTest, OpensThroughAStableLink) {
    const std::string link = ::testing::TempDir() + "trtq-com7-" + std::to_string(getpid());
    PtyPair linked(link);
    ASSERT_TRUE(linked.Ok());
    ASSERT_EQ(linked.DevicePath(), link);
    MapComPort(7, link);
    ComPortHandle port;
    ASSERT_TRUE(OpenComPort(7, port));
    ASSERT_TRUE(linked.Write("ok"));
    EXPECT_TRUE(WaitForReplyText(port.get(), 2, "ok", 2000));
}

TEST_F(SerialPortTest, ProtocolRatesAreSetAndReadBack) {
    for (unsigned baud : {2400u, 9600u, 38400u, 57600u, 115200u, 19200u}) {
        EXPECT_TRUE(SetComBaudRate(m_port.get(), baud)) << baud;
        EXPECT_EQ(SlaveBaud(), baud);
    }
}

TEST_F(SerialPortTest, RateOutsideTheListIsRefusedUnlessAlreadySet) {
    EXPECT_FALSE(SetComBaudRate(m_port.get(), 300));
    EXPECT_EQ(SlaveBaud(), 19200u);
    EXPECT_FALSE(SetComBaudRate(m_port.get(), 4800));
    EXPECT_EQ(SlaveBaud(), 19200u);

    // Someone else left the line at 300 baud: asking for 300 then holds.
    termios tio{};
    ASSERT_EQ(tcgetattr(m_pty.SlaveFd(), &tio), 0);
    cfsetspeed(&tio, B300);
    ASSERT_EQ(tcsetattr(m_pty.SlaveFd(), TCSANOW, &tio), 0);
    EXPECT_TRUE(SetComBaudRate(m_port.get(), 300));
    EXPECT_EQ(SlaveBaud(), 300u);
}

TEST_F(SerialPortTest, ParityRequestsAndTheUnknownValue) {
    EXPECT_TRUE(SetComParity(m_port.get(), PARITY_EVEN));
    EXPECT_TRUE(SetComParity(m_port.get(), PARITY_ODD));
    EXPECT_TRUE(SetComParity(m_port.get(), PARITY_NONE));
    EXPECT_FALSE(SetComParity(m_port.get(), 3));
    EXPECT_FALSE(SetComParity(m_port.get(), -1));
    // Parity never touches the speed.
    EXPECT_EQ(SlaveBaud(), 19200u);
}

TEST_F(SerialPortTest, PurgeConsumesEverythingWaiting) {
    EXPECT_FALSE(PurgeComInput(m_port.get())) << "nothing was waiting";
    ASSERT_TRUE(m_pty.Write(std::vector<uint8_t>(300, 0xA5)));
    ASSERT_TRUE(Arrived(m_port.get(), 300));
    EXPECT_TRUE(PurgeComInput(m_port.get()));
    EXPECT_EQ(Waiting(m_port.get()), 0u);
    EXPECT_FALSE(PurgeComInput(m_port.get()));
}

TEST_F(SerialPortTest, WaitForInputSeesAByteWithoutTakingIt) {
    EXPECT_FALSE(WaitForInput(m_port.get(), 20));
    ASSERT_TRUE(m_pty.Write("A"));
    EXPECT_TRUE(WaitForInput(m_port.get(), 2000));
    EXPECT_EQ(Waiting(m_port.get()), 1u);
}

// A wait step ends as soon as a byte arrives, but a silent line costs the
// whole step, as the sleep it stands for did: the bounds of the wait loops
// stay what their step counts make them.
TEST_F(SerialPortTest, AwaitStepEndsOnInputAndOtherwiseLastsItsTime) {
    using Clock = std::chrono::steady_clock;
    for (ComPort* port : {m_port.get(), static_cast<ComPort*>(nullptr)}) {
        const auto start = Clock::now();
        EXPECT_FALSE(AwaitComInput(port, 30));
        EXPECT_GE(Clock::now() - start, 30ms);
    }

    std::thread device([&] {
        std::this_thread::sleep_for(50ms);
        m_pty.Write("x");
    });
    auto start = Clock::now();
    EXPECT_TRUE(AwaitComInput(m_port.get(), 30000));
    EXPECT_LT(Clock::now() - start, 15s);  // woken by the byte, long before the step's end
    device.join();
    ASSERT_TRUE(Arrived(m_port.get(), 1));
    start = Clock::now();
    EXPECT_TRUE(AwaitComInput(m_port.get(), 30000));  // a waiting byte ends the step at once
    EXPECT_LT(Clock::now() - start, 15s);
    EXPECT_EQ(Waiting(m_port.get()), 1u);  // seen, not taken
}

// With the far end gone the port reports a hang-up at once; a step must not
// end on that, or a wait of many steps would be over in no time.
TEST(SerialHangUpTest, AwaitStepOnAHungUpLineLastsItsTime) {
    auto pty = std::make_unique<PtyPair>();
    ASSERT_TRUE(pty->Ok());
    ResetComMap(true);
    MapComPort(1, pty->DevicePath());
    ComPortHandle port;
    ASSERT_TRUE(OpenComPort(1, port));
    pty.reset();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(AwaitComInput(port.get(), 30));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
    port.reset();
    ResetComMap();
}

TEST_F(SerialPortTest, ReadReturnsWhatCameAndNeverBlocks) {
    uint8_t buffer[255] = {};
    unsigned got = 99;
    EXPECT_FALSE(ReadComBytes(m_port.get(), buffer, 0, got));
    EXPECT_EQ(got, 0u);

    // Nothing waiting: a successful read of nothing, ended by the total timeout.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(ReadComBytes(m_port.get(), buffer, 255, got));
    EXPECT_EQ(got, 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);

    // Fewer bytes than asked for: what came is returned, the tail is left alone.
    ASSERT_TRUE(m_pty.Write("abc"));
    ASSERT_TRUE(Arrived(m_port.get(), 3));
    EXPECT_TRUE(ReadComBytes(m_port.get(), buffer, 10, got));
    ASSERT_EQ(got, 3u);
    EXPECT_EQ(std::string(buffer, buffer + 3), "abc");

    ASSERT_TRUE(m_pty.Write("defgh"));
    ASSERT_TRUE(Arrived(m_port.get(), 5));
    EXPECT_TRUE(ReadComBytes(m_port.get(), buffer, 2, got));
    ASSERT_EQ(got, 2u);
    EXPECT_EQ(std::string(buffer, buffer + 2), "de");
    EXPECT_EQ(Waiting(m_port.get()), 3u);
}

// A pause longer than the byte interval ends a read even when the total
// timeout (1 ms + 1 ms per byte, here 256 ms) would still run.
TEST_F(SerialPortTest, ReadEndsAtAGapBetweenBytes) {
    ASSERT_TRUE(m_pty.Write("a"));
    ASSERT_TRUE(Arrived(m_port.get(), 1));
    using Clock = std::chrono::steady_clock;
    Clock::time_point secondByteAt{};
    std::thread device([&] {
        std::this_thread::sleep_for(150ms);
        secondByteAt = Clock::now();
        m_pty.Write("b");
    });
    uint8_t buffer[255] = {};
    unsigned got = 0;
    const Clock::time_point readStart = Clock::now();
    EXPECT_TRUE(ReadComBytes(m_port.get(), buffer, 255, got));
    device.join();
    ASSERT_GE(got, 1u);
    EXPECT_EQ(buffer[0], 'a');
    // Only a read that began well before the second byte shows the rule; on a
    // machine so loaded that it did not, both bytes may rightly come together.
    if (secondByteAt - readStart > 50ms) {
        EXPECT_EQ(got, 1u);
    }
}

struct ReplyCase {
    const char* name;
    std::string sent;
    std::string text;
    unsigned length;
    unsigned polls;
    bool found;
    unsigned leftQueued;  // checked when found
};

void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

std::string Noise(std::size_t count) {
    // Near misses of the awaited text, so a matcher that forgets what it saw
    // or compares too little is caught.
    std::string noise;
    const std::string pattern = "Data O\rData \nDat";
    while (noise.size() < count) noise += pattern[noise.size() % pattern.size()];
    return noise;
}

class WaitForReplyTextTest : public SerialPortTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(WaitForReplyTextTest, MatchesTheLastBytesReceived) {
    const ReplyCase& c = GetParam();
    ASSERT_TRUE(m_pty.Write(c.sent));
    ASSERT_TRUE(Arrived(m_port.get(), static_cast<unsigned>(c.sent.size())));
    EXPECT_EQ(WaitForReplyText(m_port.get(), c.length, c.text.c_str(), c.polls), c.found);
    if (c.found) {
        EXPECT_EQ(Waiting(m_port.get()), c.leftQueued);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Replies, WaitForReplyTextTest,
    ::testing::Values(
        // The match comes with the last letter; CR LF stay for the next reader.
        ReplyCase{"TextAfterTwoBytesLeavesCrLfQueued", "xyData Ok\r\n", "Data Ok", 7, 1000, true, 2},
        // One byte per poll: nine bytes need nine polls.
        ReplyCase{"EightPollsAreTooFewForNineBytes", "xyData Ok\r\n", "Data Ok", 7, 8, false, 0},
        ReplyCase{"NinePollsAreEnough", "xyData Ok\r\n", "Data Ok", 7, 9, true, 2},
        // Only the first L bytes of the text are expected.
        ReplyCase{"ShortLengthMatchesAPrefix", "Programmin", "Programming", 10, 1000, true, 0},
        ReplyCase{"FullLengthWantsTheLastLetter", "Programmin", "Programming", 11, 100, false, 0},
        ReplyCase{"TextSplitByOtherBytesIsNoMatch", "Data xOk", "Data Ok", 7, 100, false, 0},
        // Long noise: the window keeps rolling and still finds the text.
        ReplyCase{"TextAfter3000BytesOfNoise", Noise(3000) + "Data Ok\r\n", "Data Ok", 7, 5000, true, 2},
        // The text straddles the point where the full window drops its oldest half.
        ReplyCase{"TextAcrossTheWindowTrim", Noise(2044) + "Data Ok", "Data Ok", 7, 5000, true, 0}),
    [](const ::testing::TestParamInfo<ReplyCase>& param) { return std::string(param.param.name); });

TEST(PumpMessagesTest, SecondCallWithinTheIntervalDoesNothing) {
    RecordingHooks hooks;
    SetUiHooks(&hooks);
    const uint32_t before = TickCount();
    EXPECT_TRUE(PumpMessages(0));
    const bool second = PumpMessages(100);
    const uint32_t after = TickCount();
    EXPECT_EQ(hooks.dispatched, second ? 2 : 1);
    if (after - before < 100) {
        EXPECT_FALSE(second);
    }

    std::this_thread::sleep_for(150ms);
    EXPECT_TRUE(PumpMessages(100));
    EXPECT_EQ(hooks.dispatched, second ? 3 : 2);
    SetUiHooks(nullptr);
}

TEST(PreciseDelayTest, WaitsAtLeastTheTime) {
    const auto start = std::chrono::steady_clock::now();
    PreciseDelay(5);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 5ms);
}

TEST(SerialNullPortTest, EveryOperationFailsWithoutAPort) {
    uint8_t byte = 0;
    unsigned count = 0;
    EXPECT_FALSE(SetDefaultCommState(nullptr));
    EXPECT_FALSE(SetComBaudRate(nullptr, 19200));
    EXPECT_FALSE(SetComParity(nullptr, PARITY_NONE));
    EXPECT_FALSE(ReadComBytes(nullptr, &byte, 1));
    EXPECT_FALSE(WriteComBytes(nullptr, &byte, 1));
    EXPECT_FALSE(PurgeComInput(nullptr));
    EXPECT_FALSE(WaitForInput(nullptr, 1));
    EXPECT_FALSE(WaitForReplyText(nullptr, 1, "x", 1));
    EXPECT_FALSE(ComInputCount(nullptr, count));
}

}  // namespace
