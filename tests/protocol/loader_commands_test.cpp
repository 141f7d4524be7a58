// The decoder flash loader's frames on a real pseudo-terminal: the exact bytes
// of every request, and which reply frames the reader takes.
#include "protocol/loader_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "serial/com_map.h"
#include "serial/serial_port.h"
#include "tests/support/fake_window.h"
#include "tests/support/pty.h"
#include "tests/support/pty_peer.h"

namespace {

// A reply frame as the loader sends it: two bytes not looked at, the length, the text.
std::string Frame(const std::string& text, int first = 0x02, int second = 0x46)
{
    // The length goes out high byte first and counts the text alone, not the four header bytes: 95
    // characters give 00 5F and a frame of 99 bytes.
    return ByteString({first, second, static_cast<int>(text.size() >> 8), static_cast<int>(text.size() & 0xFF)}) + text;
}

// Zeros in the first two bytes, unlike the defaults of Frame, show that a reply is taken whatever
// they hold. The whole frame is 4 + 5 = 9 bytes.
std::string hello()
{
    return ByteString({0, 0, 0, 5}) + "HELLO";
}

class LoaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed ASSERT here makes gtest skip the test body, so no test runs on a port that did
        // not open; TearDown still runs.
        ASSERT_TRUE(m_pty.Ok());
        ResetComMap(true);
        MapComPort(1, m_pty.DevicePath());
        ASSERT_TRUE(OpenComPort(1, m_port));
        SetUiHooks(&m_wnd);
    }
    void TearDown() override
    {
        // The hooks are a plain pointer to m_wnd, which dies with the fixture, so they are taken
        // back before anything is torn down.
        SetUiHooks(nullptr);
        m_port.reset();
        ResetComMap();
    }
    ComPort* Port() { return m_port.get(); }
    // Puts bytes into the program's input queue and waits until all are there,
    // so that a single read can take them together.
    void Arrive(const std::string& bytes)
    {
        // Bytes already waiting are counted first, so that the target below is the old count plus
        // the new bytes and leftovers can't end the wait early.
        unsigned before = 0;
        ComInputCount(Port(), before);
        ASSERT_TRUE(m_pty.Write(bytes));
        ASSERT_TRUE(WaitUntil(
            [&] {
                unsigned count = 0;
                return ComInputCount(Port(), count) && count >= before + bytes.size();
            },
            3000));
    }
    unsigned Waiting()
    {
        unsigned count = 0;
        ComInputCount(Port(), count);
        return count;
    }

    PtyPair m_pty;
    ComPortHandle m_port;
    FakeWindow m_wnd;
};

// A reply is taken when the bytes read are exactly 4 plus the announced length. With "UU" in
// front, the length is read from the two zeros that follow, so 4 bytes would be due but 11 are
// there. The size limit lies between the last frame taken, 4 + 95 = 99 bytes, and the first
// refused, 100.
TEST_F(LoaderTest, ReaderTakesExactlyOneWholeFrame)
{
    struct Case {
        const char* name;
        std::string arrives;
        bool taken;
        std::string text;
    };
    const std::string five = hello();
    const Case cases[] = {
        {"five text bytes after 9", five, true, "HELLO"},
        {"a sixth byte in the same read", five + "!", false, ""},
        {"empty payload", ByteString({0x02, 0x53, 0, 0}), true, ""},
        {"short frame", ByteString({0, 0, 0, 5}) + "HEL", false, ""},
        {"fewer than 4 bytes", ByteString({0, 0}), false, ""},
        {"garbage before the frame", "UU" + five, false, ""},
        {"95 payload bytes", Frame(std::string(95, 'x')), true, std::string(95, 'x')},
        {"96 payload bytes", Frame(std::string(96, 'x')), false, ""},
        {"length above 255", ByteString({0, 0, 1, 0}) + std::string(60, 'x'), false, ""},
        {"text ends at a zero byte", ByteString({0, 0, 0, 3, 'a', 0, 'b'}), true, "a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A refused row may leave bytes behind; without the purge they would stand in front of the
        // next row's frame.
        PurgeComInput(Port());
        Arrive(c.arrives);
        std::string text = "unchanged";
        EXPECT_EQ(ReadLoaderReply(Port(), 40, text), c.taken);
        // The text is compared for accepted frames alone; what a refused one leaves in it is not
        // fixed by this test.
        if (c.taken) {
            EXPECT_EQ(text, c.text);
        }
    }
}

// A frame that comes in pieces is gathered across reads.
TEST_F(LoaderTest, FrameInPiecesAndWhatFollowsIt)
{
    const std::string frame = Frame("FLM:: Write Flash from 0x2c020000");
    // The reader blocks, so the line is fed from a second thread. The frame is 4 + 33 = 37 bytes
    // and goes out as five pieces of 7 and one of 2. The thread uses frame by reference and must
    // be joined before the test returns; EXPECT, unlike ASSERT, makes sure that the join is
    // reached.
    std::thread line([&] {
        for (size_t at = 0; at < frame.size(); at += 7) {
            m_pty.Write(frame.substr(at, 7));
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
        }
    });
    std::string text;
    EXPECT_TRUE(ReadLoaderReply(Port(), 3000, text));
    line.join();
    EXPECT_EQ(text, "FLM:: Write Flash from 0x2c020000");
    EXPECT_EQ(Waiting(), 0u);
}

// Once a read went past the frame the reader stops gathering: a whole good
// frame that comes afterwards within its polls is neither taken nor read.
TEST_F(LoaderTest, AfterAnOvershootNothingIsTaken)
{
    Arrive(hello() + "!");
    std::thread late([&] {
        // The pause lets the reader take the ten bytes, one more than the frame has, before the
        // good frame arrives, still inside its budget of 150.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        m_pty.Write(hello());
    });
    std::string text;
    EXPECT_FALSE(ReadLoaderReply(Port(), 150, text));
    late.join();
    // Nine bytes left in the queue are the late frame untouched; the overshoot itself has been
    // read away.
    EXPECT_TRUE(WaitUntil([&] { return Waiting() == hello().size(); }, 2000)) << Waiting();
}

// The peer keeps everything it has received, so each check waits for the running total and cuts
// off what was checked before: 5, 10, 18, then 26 bytes. The block size is sent high byte first,
// 4064 as 0F E0. In the write text the size is "0x0000" followed by unpadded hex digits, so fe0
// comes out seven digits wide and 8000 eight.
TEST_F(LoaderTest, RequestsByteForByte)
{
    PtyPeer peer(m_pty);
    EXPECT_TRUE(RequestLoaderBoot(Port()));
    EXPECT_EQ(peer.ReceivedAtLeast(5), ByteString({0x02, 0x53, 0x00, 0x01, 0x42}));
    EXPECT_TRUE(SendLoaderVersionRequest(Port()));
    EXPECT_EQ(peer.ReceivedAtLeast(10).substr(5), ByteString({0x02, 0x53, 0x00, 0x01, 0x56}));
    EXPECT_TRUE(SendLoadBlockHeader(Port(), 4064));
    EXPECT_EQ(peer.ReceivedAtLeast(18).substr(10), ByteString({0x03, 0x4D, 0x0F, 0xE0, 0x2E, 0x1C, 0x00, 0x00}));
    EXPECT_TRUE(SendLoadBlockHeader(Port(), 32768));
    EXPECT_EQ(peer.ReceivedAtLeast(26).substr(18), ByteString({0x03, 0x4D, 0x80, 0x00, 0x2E, 0x1C, 0x00, 0x00}));

    EXPECT_EQ(LoaderEraseText(0x1f000), "E0x2c020000, 0x1f000");
    EXPECT_EQ(LoaderEraseText(0), "E0x2c020000, 0x0");
    EXPECT_EQ(LoaderWriteText(0x2C020000, 4064), "W0x2c020000, 0x0000fe0");
    EXPECT_EQ(LoaderWriteText(0x2C020FE0, 32768), "W0x2c020fe0, 0x00008000");
}

// The other arguments are ordinary values, so the missing port alone accounts for each false.
TEST_F(LoaderTest, NullPortSendsNothing)
{
    std::string text = "x";
    EXPECT_FALSE(RequestLoaderBoot(nullptr));
    EXPECT_FALSE(SendLoadBlockHeader(nullptr, 1));
    EXPECT_FALSE(SendLoaderVersionRequest(nullptr));
    EXPECT_FALSE(ReadLoaderReply(nullptr, 10, text));
    EXPECT_FALSE(EraseLoaderFlash(nullptr, 1, 10));
    EXPECT_FALSE(WriteLoaderFlash(nullptr, kLoaderFlashBase, 1, 10));
}

// One row of the flash table. The name becomes part of the gtest name, so it must be unique and
// made of letters and digits.
struct FlashCase {
    const char* name;
    bool erase;  // else write
    uint32_t size;
    std::string request;
    std::string reply;  // as it arrives after the request; empty: silence
    bool result;
};

class LoaderFlashTest : public LoaderTest, public ::testing::WithParamInterface<FlashCase> {};

TEST_P(LoaderFlashTest, SendsItsRequestAndJudgesTheReply)
{
    const FlashCase& c = GetParam();
    PtyPeer peer(m_pty);
    // The reply is tied to the number of request bytes, so it can't arrive before the command has
    // sent its request.
    if (!c.reply.empty()) {
        peer.AnswerAfter(c.request.size(), c.reply);
    }
    const bool result = c.erase ? EraseLoaderFlash(Port(), c.size, 60)
                                : WriteLoaderFlash(Port(), kLoaderFlashBase, c.size, 60);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(peer.ReceivedAtLeast(c.request.size()), c.request);
}

// The fourth byte is the length of the text that follows: 0x14 is 20 characters here and 0x16 is
// 22 in the write request.
const std::string kErase1f000 = ByteString({0x02, 0x46, 0x00, 0x14}) + "E0x2c020000, 0x1f000";
const std::string kWrite4064 = ByteString({0x02, 0x46, 0x00, 0x16}) + "W0x2c020000, 0x0000fe0";

// The reply must carry the expected words in the same case; the address after them may be absent.
// EraseCutText is a complete frame with too little text, while EraseShortFrame announces 34
// characters and delivers 16. In WriteGarbageFirst the extra byte shifts the header, so the length
// is read as 46 00 instead of the real one.
INSTANTIATE_TEST_SUITE_P(
    Table, LoaderFlashTest,
    ::testing::Values(
        FlashCase{"EraseAnswered", true, 0x1f000, kErase1f000, Frame("FLM:: Erase Flash from: 0x2c020000"), true},
        FlashCase{"EraseExactText", true, 0x1f000, kErase1f000, Frame("FLM:: Erase Flash from:"), true},
        FlashCase{"EraseWrongCase", true, 0x1f000, kErase1f000, Frame("FLM:: erase flash from: 0x2c020000"), false},
        FlashCase{"EraseOtherReply", true, 0x1f000, kErase1f000, Frame("FLM:: Write Flash from 0x2c020000"), false},
        FlashCase{"EraseCutText", true, 0x1f000, kErase1f000, Frame("FLM:: Erase Flash"), false},
        FlashCase{"EraseShortFrame", true, 0x1f000, kErase1f000,
                  Frame("FLM:: Erase Flash from: 0x2c020000").substr(0, 20), false},
        FlashCase{"EraseSilent", true, 0x1f000, kErase1f000, "", false},
        FlashCase{"EraseOvershoot", true, 0x1f000, kErase1f000, Frame("FLM:: Erase Flash from:") + "\r\n", false},
        FlashCase{"WriteAnswered", false, 4064, kWrite4064, Frame("FLM:: Write Flash from 0x2c020000"), true},
        FlashCase{"WriteEraseReply", false, 4064, kWrite4064, Frame("FLM:: Erase Flash from: 0x2c020000"), false},
        FlashCase{"WriteGarbageFirst", false, 4064, kWrite4064, "\xff" + Frame("FLM:: Write Flash from"), false},
        FlashCase{"WriteSilent", false, 4064, kWrite4064, "", false}),
    [](const ::testing::TestParamInfo<FlashCase>& p) { return std::string(p.param.name); });

}  // namespace
