// The boot-loader, sub-device and decoder commands on a real pseudo-terminal:
// the exact bytes each one writes, the reply it waits for and its result. The
// test plays the far end of the line.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "protocol/flash_commands.h"
#include "protocol/records.h"
#include "serial/com_map.h"
#include "serial/serial_port.h"
#include "tests/support/fake_window.h"
#include "tests/support/pty.h"

namespace {

// The far end: collects what the program writes and answers scripted replies
// once the program has written a given number of bytes in all.
class FarEnd {
public:
    // Plays the device at the master side of a pseudo-terminal while the commands under test talk
    // to the other side through an ordinary opened port. A background thread collects every byte
    // and sends a scripted reply once the running total reaches that reply's threshold. Tests
    // therefore register their replies before calling a command, and the thresholds keep growing
    // through a test instead of starting again with each command. The fixture maps and opens the
    // port and routes pauses to a fake window, whose recorded sleeps are compared as well.
    explicit FarEnd(const PtyPair& pty) : m_fd(pty.MasterFd()), m_thread([this] { Run(); }) {}
    // The thread uses the members, so it has to end before they go; destroying a std::thread that
    // was not joined would also terminate the program.
    ~FarEnd()
    {
        m_stop = true;
        m_thread.join();
    }
    FarEnd(const FarEnd&) = delete;
    FarEnd& operator=(const FarEnd&) = delete;

    // The threshold counts all bytes since the object was made, not those of the next command: a
    // second 13-byte request is answered with 26. A threshold already reached fires on the
    // thread's next pass, and each rule fires once.
    void AnswerAfter(size_t received, const std::string& reply)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_rules.push_back({received, reply, false});
    }
    std::string Received()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_received;
    }
    // Waits for writes that get no reply to arrive.
    std::string ReceivedAtLeast(size_t count)
    {
        // The result of the wait is dropped on purpose of the comparison that follows: after a
        // timeout the caller gets what did arrive and its EXPECT shows the difference.
        WaitUntil([&] { return Received().size() >= count; }, 2000);
        return Received();
    }

private:
    struct Rule {
        size_t after;
        std::string reply;
        bool done;
    };
    void Run()
    {
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            // The timeout of 1 ms keeps the loop turning on a quiet line, so that new rules and
            // the stop flag are noticed without any input.
            if (::poll(&p, 1, 1) > 0 && (p.revents & POLLIN) != 0) {
                char buffer[512];
                const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
                if (n > 0) {
                    // This lock ends with the inner block. The mutex is not recursive, so holding
                    // it on to the next lock below would deadlock.
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_received.append(buffer, static_cast<size_t>(n));
                }
            }
            std::lock_guard<std::mutex> lock(m_mutex);
            for (Rule& rule : m_rules) {
                if (!rule.done && m_received.size() >= rule.after) {
                    // Marked before the write, so that a failed write is reported once and not on
                    // every pass.
                    rule.done = true;
                    if (::write(m_fd, rule.reply.data(), rule.reply.size()) < 0) {
                        ADD_FAILURE() << "far end could not answer";
                    }
                }
            }
        }
    }

    int m_fd;
    std::mutex m_mutex;
    std::string m_received;
    std::vector<Rule> m_rules;
    // Read by the loop without the mutex, hence atomic.
    std::atomic<bool> m_stop{false};
    // Has to stay the last member: members are initialised in the order of declaration, and Run
    // uses the mutex, the rules and the stop flag as soon as the thread starts.
    std::thread m_thread;
};

class FlashCommandTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here makes gtest skip the test body, but TearDown still runs.
        ASSERT_TRUE(m_pty.Ok());
        ResetComMap(true);
        MapComPort(1, m_pty.DevicePath());
        ASSERT_TRUE(OpenComPort(1, m_port));
        SetUiHooks(&m_wnd);
        g_extendedProtocol = false;
    }
    void TearDown() override
    {
        // The hooks point at m_wnd, which dies with the fixture, so they are cleared here.
        SetUiHooks(nullptr);
        m_port.reset();
        ResetComMap();
        g_extendedProtocol = false;
    }
    ComPort* Port() { return m_port.get(); }

    PtyPair m_pty;
    ComPortHandle m_port;
    FakeWindow m_wnd;
    // Declared after m_pty because it takes its descriptor; being destroyed first, it also joins
    // its thread before the pseudo-terminal goes away.
    FarEnd m_far{m_pty};
};

// Appends value by value, so a zero byte is kept; a string built from a plain literal would end at
// the first one.
std::string Bytes(std::initializer_list<int> values)
{
    std::string s;
    for (int v : values) {
        s.push_back(static_cast<char>(v));
    }
    return s;
}

// ---- Controller commands ---------------------------------------------------------

struct ControllerCase {
    const char* name;
    bool (*command)(ComPort*);
    const char* request;
    // Empty means the far end stays silent.
    std::string reply;
    bool result;
};

// WithParamInterface adds only the parameter; TestWithParam would bring in a second
// ::testing::Test base beside the one of FlashCommandTest.
class ControllerCommandTest : public FlashCommandTest, public ::testing::WithParamInterface<ControllerCase> {};

TEST_P(ControllerCommandTest, SendsItsRequestAndJudgesTheReply)
{
    const ControllerCase& c = GetParam();
    const std::string request = c.request;
    if (!c.reply.empty()) {
        m_far.AnswerAfter(request.size(), c.reply);
    }
    EXPECT_EQ(c.command(Port()), c.result);
    EXPECT_EQ(m_far.ReceivedAtLeast(request.size()), request);
}

// The echo of the request proper, the result, and the echoed line end.
const std::string k18 = ":0200000280007c.\r\n";
// The names give the lengths: 11 characters of echo and the dot make 12 here, and 15 of echo, the
// dot and CR LF make 18 above. Cut by substr(1), a reply still holds its dot but is one byte
// short, and must be judged false.
const std::string k12 = ":00000008f8.";

INSTANTIATE_TEST_SUITE_P(
    Table, ControllerCommandTest,
    ::testing::Values(ControllerCase{"FpgaModeAck", SetFpgaUpdateMode, ":0100000306f6", ".", true},
                      ControllerCase{"FpgaModeOther", SetFpgaUpdateMode, ":0100000306f6", "?", false},
                      ControllerCase{"FpgaModeSilent", SetFpgaUpdateMode, ":0100000306f6", "", false},
                      ControllerCase{"PassThroughAck", SetDecoderPassThrough, ":0100000302fa", ".", true},
                      ControllerCase{"PassThroughOther", SetDecoderPassThrough, ":0100000302fa", "C", false},
                      ControllerCase{"ApplChecksum18", WriteApplChecksum, ":0200000280007c\r\n", k18, true},
                      ControllerCase{"ApplChecksum17", WriteApplChecksum, ":0200000280007c\r\n", k18.substr(1), false},
                      ControllerCase{"Reset12", ResetController, ":00000008f8\r\n", k12, true},
                      ControllerCase{"Reset11", ResetController, ":00000008f8\r\n", k12.substr(1), false},
                      // A complete reply that refuses is no acknowledgement.
                      ControllerCase{"ApplChecksumRefused", WriteApplChecksum, ":0200000280007c\r\n",
                                     ":0200000280007cC\r\n", false},
                      ControllerCase{"ResetRefused", ResetController, ":00000008f8\r\n", ":00000008f8?", false}),
    [](const ::testing::TestParamInfo<ControllerCase>& p) { return std::string(p.param.name); });

TEST_F(FlashCommandTest, ReadFpgaVersionLeavesTheBytesAsTheyStand)
{
    // 13 is the length of :0100000509F1. As the reply leaves only after the whole request is in,
    // Received() needs no further wait once the command has returned.
    m_far.AnswerAfter(13, Bytes({0x12, 0x34}));
    // 0xEE is in neither reply, so a byte the command did not write stays recognisable.
    std::array<uint8_t, 2> version{0xEE, 0xEE};
    EXPECT_TRUE(ReadFpgaVersion(Port(), version));
    EXPECT_EQ(m_far.Received(), ":0100000509F1");
    EXPECT_EQ(version, (std::array<uint8_t, 2>{0x12, 0x34}));

    // Only one byte comes: the second keeps what the caller had.
    m_far.AnswerAfter(26, Bytes({0x56}));
    version = {0xEE, 0xEE};
    EXPECT_FALSE(ReadFpgaVersion(Port(), version));
    EXPECT_EQ(version, (std::array<uint8_t, 2>{0x56, 0xEE}));
}

TEST_F(FlashCommandTest, StandardRecordWaitsForOneByte)
{
    const std::string record = ":0400100001020304E2\n";
    m_far.AnswerAfter(record.size(), "C");
    EXPECT_EQ(SendFirmwareRecord(Port(), record), 'C');
    m_far.AnswerAfter(2 * record.size(), ".");
    EXPECT_EQ(SendFirmwareRecord(Port(), record), '.');
    EXPECT_EQ(m_far.Received(), record + record);
}

TEST_F(FlashCommandTest, ExtendedRecordTakesItsResultBehindTheEcho)
{
    g_extendedProtocol = true;
    // A 40-byte line (line feed included) waits for 43 bytes; the result stands at position 39.
    const std::string line = ":0E001000" + std::string(28, '0') + "E2\n";
    ASSERT_EQ(line.size(), 40u);
    // 39 characters of echo without the line feed, the result letter, then three closing bytes: 39
    // + 1 + 3 = 43.
    std::string reply = line.substr(0, 39) + "P\r\n\n";
    ASSERT_EQ(reply.size(), 43u);
    m_far.AnswerAfter(line.size(), reply);
    EXPECT_EQ(SendFirmwareRecord(Port(), line), 'P');

    // 42 bytes are not enough.
    m_far.AnswerAfter(2 * line.size(), reply.substr(0, 42));
    EXPECT_EQ(SendFirmwareRecord(Port(), line), RECORD_TIMEOUT);
    // Whatever is still queued of the short reply would otherwise count towards the next one.
    PurgeComInput(Port());

    // A built record has no line feed: 39 + 3 bytes, the result at 39.
    const std::string built = line.substr(0, 39);
    // 40 + 40 + 39 = 119 bytes in all. The reply has 42 bytes, which were too few for the 40-byte
    // line above: the expected length is that of the line plus 3.
    m_far.AnswerAfter(2 * line.size() + built.size(), built + ".\r\n");
    EXPECT_EQ(SendFirmwareRecord(Port(), built), '.');
}

TEST_F(FlashCommandTest, EndRecordIsWrittenWithoutWaiting)
{
    EXPECT_TRUE(SendEndRecord(Port(), ":00000001ff\n"));
    EXPECT_EQ(m_far.ReceivedAtLeast(12), ":00000001ff\n");
}

TEST_F(FlashCommandTest, NoPortSendsNothing)
{
    std::array<uint8_t, 2> version{1, 2};
    EXPECT_FALSE(SetFpgaUpdateMode(nullptr));
    EXPECT_FALSE(WriteApplChecksum(nullptr));
    EXPECT_FALSE(ResetController(nullptr));
    EXPECT_EQ(SendFirmwareRecord(nullptr, ":00\n"), RECORD_TIMEOUT);
    EXPECT_FALSE(SendEndRecord(nullptr, ":00000001FF\n"));
    EXPECT_FALSE(ReadFpgaVersion(nullptr, version));
    // The caller's bytes must survive a call without a port.
    EXPECT_EQ(version, (std::array<uint8_t, 2>{1, 2}));
    EXPECT_FALSE(SetSubdeviceUpdateMode(nullptr, '^'));
    EXPECT_FALSE(SendSubdeviceLength(nullptr, 1));
    EXPECT_FALSE(BootSwidDecoder(nullptr));
    EXPECT_FALSE(SendDecoderLong(nullptr, 1));
}

// ---- Sub-device frames -------------------------------------------------------------

TEST_F(FlashCommandTest, SubdeviceUpdateModeByIdGroup)
{
    // Two exchanges of 3 bytes each: the first frame is answered with 01, the second with E0. Only
    // the last byte of the second frame differs by group, 00 for '^' and 02 for 'g'.
    m_far.AnswerAfter(3, Bytes({0x01}));
    m_far.AnswerAfter(6, Bytes({0xE0}));
    EXPECT_TRUE(SetSubdeviceUpdateMode(Port(), '^'));
    EXPECT_EQ(m_far.Received(), Bytes({0x15, 0x01, 0x01, 0x15, 0xE0, 0x00}));
    EXPECT_EQ(m_wnd.sleeps, (std::vector<unsigned>{100}));

    m_far.AnswerAfter(9, Bytes({0x01}));
    m_far.AnswerAfter(12, Bytes({0xE0}));
    EXPECT_TRUE(SetSubdeviceUpdateMode(Port(), 'g'));
    EXPECT_EQ(m_far.Received().substr(6), Bytes({0x15, 0x01, 0x01, 0x15, 0xE0, 0x02}));

    // The second reply must be E0.
    m_far.AnswerAfter(15, Bytes({0x01}));
    m_far.AnswerAfter(18, Bytes({0xE1}));
    EXPECT_FALSE(SetSubdeviceUpdateMode(Port(), 'l'));

    // Id 0: nothing to do; an id of neither group: nothing sent, false.
    EXPECT_TRUE(SetSubdeviceUpdateMode(Port(), 0));
    EXPECT_FALSE(SetSubdeviceUpdateMode(Port(), 'Z'));
    // Three calls of 6 bytes; the last two added nothing.
    EXPECT_EQ(m_far.Received().size(), 18u);
}

TEST_F(FlashCommandTest, SubdeviceUpdateModeStopsWhenTheFirstReplyIsMissing)
{
    EXPECT_FALSE(SetSubdeviceUpdateMode(Port(), 'S'));
    EXPECT_EQ(m_far.Received(), Bytes({0x15, 0x01, 0x01}));
    // The 100 ms pause belongs behind the first reply, so without that reply there is none.
    EXPECT_TRUE(m_wnd.sleeps.empty());
}

TEST_F(FlashCommandTest, SubdeviceDataFrames)
{
    std::string data;
    for (int i = 0; i < 64; ++i) {
        // Starts with a zero byte and passes 0x7F from i = 43 on (129), so the block is shown to
        // carry any kind of binary data.
        data.push_back(static_cast<char>(i * 3));
    }
    m_far.AnswerAfter(67, Bytes({0xE1}));
    EXPECT_TRUE(SendSubdeviceBlock(Port(), reinterpret_cast<const uint8_t*>(data.data()), 64, 0));
    EXPECT_EQ(m_far.Received(), Bytes({0x3A, 0xE1, 0x40}) + data);

    // Length 0 succeeds without a frame, which is why the null data pointer is allowed here.
    EXPECT_TRUE(SendSubdeviceBlock(Port(), nullptr, 0, 0));
    EXPECT_EQ(m_far.Received().size(), 67u);

    m_far.AnswerAfter(67 + 7, Bytes({0xE1}));
    EXPECT_TRUE(SendSubdeviceLength(Port(), 0x00012345));
    // The length travels as a data block of 4 bytes, highest byte first: 0x00012345 becomes 00 01
    // 23 45.
    EXPECT_EQ(m_far.Received().substr(67), Bytes({0x3A, 0xE1, 0x04, 0x00, 0x01, 0x23, 0x45}));

    m_far.AnswerAfter(74 + 6, "O");
    EXPECT_TRUE(SendSubdeviceChecksum(Port(), 0x1234ABCD, 0));
    EXPECT_EQ(m_far.Received().substr(74), Bytes({0x3A, 0xE2, 0x12, 0x34, 0xAB, 0xCD}));

    // Here the frame's own code E2 is no acceptance; only the 'O' above was.
    m_far.AnswerAfter(80 + 6, Bytes({0xE2}));
    EXPECT_FALSE(SendSubdeviceChecksum(Port(), 1, 0));

    m_far.AnswerAfter(86 + 2, Bytes({0xE3}));
    EXPECT_TRUE(EraseSubdevice(Port(), '^'));
    EXPECT_EQ(m_far.Received().substr(86), Bytes({0x3A, 0xE3}));
    EXPECT_TRUE(EraseSubdevice(Port(), 0));
    // 'S' is refused with nothing sent, although the update mode command does send its first frame
    // for that id.
    EXPECT_FALSE(EraseSubdevice(Port(), 'S'));
    EXPECT_EQ(m_far.Received().size(), 88u);
}

TEST_F(FlashCommandTest, SubdeviceBlockPurgesStaleInputFirst)
{
    // A stale E1 waiting in the input must not pass for the block's answer.
    ASSERT_TRUE(m_pty.Write(Bytes({0xE1})));
    // The byte has to be in the port's input before the command runs. If it came after the purge,
    // it would be taken for the answer and the test would fail by timing alone.
    ASSERT_TRUE(WaitUntil([&] { unsigned n = 0; ComInputCount(Port(), n); return n == 1; }, 2000));
    m_far.AnswerAfter(5, Bytes({0x00}));
    const uint8_t data[2] = {1, 2};
    EXPECT_FALSE(SendSubdeviceBlock(Port(), data, 2, 0));
    EXPECT_EQ(m_far.Received(), Bytes({0x3A, 0xE1, 0x02, 0x01, 0x02}));
}

// ---- Decoder commands ----------------------------------------------------------------

TEST_F(FlashCommandTest, DecoderQueries)
{
    m_far.AnswerAfter(5, "TR42");
    QueryDecoderName(Port());
    EXPECT_EQ(m_far.Received(), "name\r");

    // Four bytes longer than the reply, so the buffer size does not decide how much is read.
    std::array<uint8_t, kSwidReplyLength + 4> reply{};
    m_far.AnswerAfter(10, "SWID 01.23 20240101");
    EXPECT_TRUE(QuerySwid(Port(), reply));
    EXPECT_EQ(m_far.Received().substr(5), "swid\r");
    EXPECT_EQ(std::string(reply.begin(), reply.begin() + 19), "SWID 01.23 20240101");

    // Nine characters instead of 19: a partial reply is a failure.
    m_far.AnswerAfter(15, "SWID 01.2");
    EXPECT_FALSE(QuerySwid(Port(), reply));
}

TEST_F(FlashCommandTest, BootSwidDecoderSendsBootAndTenSyncBytes)
{
    EXPECT_TRUE(BootSwidDecoder(Port()));
    EXPECT_EQ(m_far.ReceivedAtLeast(15), "boot\r" + std::string(10, 'U'));
    // One pause of 250 ms, then one of 50 ms for each of the ten sync bytes.
    std::vector<unsigned> pauses{250};
    pauses.insert(pauses.end(), 10, 50);
    EXPECT_EQ(m_wnd.sleeps, pauses);
}

TEST_F(FlashCommandTest, RestartDecoderForUpdate)
{
    m_far.AnswerAfter(4, "?");
    // Nothing is scripted between 4 and 8 bytes, so the text comes only once all four D are in.
    m_far.AnswerAfter(8, "Waiting\r\n");
    EXPECT_TRUE(RestartDecoderForUpdate(Port()));
    EXPECT_EQ(m_far.Received(), "RESTDDDD");
    EXPECT_EQ(m_wnd.sleeps, (std::vector<unsigned>{50, 50, 50}));
    // The rest of the text was purged.
    unsigned waiting = 99;
    ComInputCount(Port(), waiting);
    EXPECT_EQ(waiting, 0u);
}

TEST_F(FlashCommandTest, RestartDecoderWithoutAnyAnswerSendsNoD)
{
    EXPECT_FALSE(RestartDecoderForUpdate(Port()));
    // Silence after REST ends the command, whereas the "?" in the test above let it go on.
    EXPECT_EQ(m_far.Received(), "REST");
}

TEST_F(FlashCommandTest, StartcodeLongAndVersion)
{
    // The two leading characters show that ACK need not stand at the start of the reply.
    m_far.AnswerAfter(7, "xxACK ");
    EXPECT_TRUE(SendDecoderStartcode(Port()));
    EXPECT_EQ(m_far.Received(), "###00@@");

    EXPECT_TRUE(SendDecoderLong(Port(), 0x00010203));
    // No reply is scripted for the long, so its four bytes have to be awaited: 7 + 4 = 11.
    EXPECT_EQ(m_far.ReceivedAtLeast(11).substr(7), Bytes({0x00, 0x01, 0x02, 0x03}));

    m_far.AnswerAfter(15, "V 1.23\r\n");
    EXPECT_TRUE(QueryDecoderVersion(Port(), "V 1.23"));
    EXPECT_EQ(m_far.Received().substr(11), "VERS");
}

struct ProgressCase {
    bool (*wait)(ComPort*);
    const char* text;
    bool result;
};

TEST_F(FlashCommandTest, DecoderProgressTexts)
{
    const ProgressCase cases[] = {
        {WaitDataOk, "..Data Ok\r\n", true},
        {WaitNewCodeProgramming, "Programmin", true},  // ten characters suffice
        {WaitProgrammingComplete, "Programmed", true},
        {WaitNewCodeRunning, "Running 'Code  1'", true},
        {WaitDecoderRunning, "MODULE", true},
        {WaitDecoderRunning, "module", false},  // case counts
    };
    for (const ProgressCase& c : cases) {
        // Clears what the previous text left behind, such as its line end, before the next one is
        // judged.
        PurgeComInput(Port());
        // Written by the test itself and before the wait begins, so a wait function must accept
        // text that is already in the input.
        ASSERT_TRUE(m_pty.Write(std::string(c.text)));
        EXPECT_EQ(c.wait(Port()), c.result) << c.text;
    }
}

}  // namespace
