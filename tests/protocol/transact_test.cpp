// Transact over a real pseudo-terminal: the test holds the master end and
// plays the module. The Escape query, made once before every read, is where
// the script feeds the line, so each read sees exactly what the case needs.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "protocol/transact.h"
#include "serial/com_map.h"
#include "serial/serial_port.h"
#include "serial/ui_hooks.h"
#include "tests/support/pty.h"

namespace {

class ScriptHooks : public UiHooks {
public:
    void DispatchPendingMessages() override { ++dispatches; }
    bool EscapePressed() override {
        ++escapeQueries;
        return beforeRead ? beforeRead(escapeQueries) : false;
    }
    void ShowWaitCursor() override { ++waitCursors; }

    // Called with the query number (from 1); true means Escape.
    std::function<bool(int)> beforeRead;
    int escapeQueries = 0;
    int dispatches = 0;
    int waitCursors = 0;
};

class TransactTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_pty.Ok());
        ResetComMap(true);
        MapComPort(1, m_pty.DevicePath());
        ASSERT_TRUE(OpenComPort(1, m_port));
        SetUiHooks(&m_hooks);
    }
    void TearDown() override {
        SetUiHooks(nullptr);
        m_port.reset();
        ResetComMap();
    }

    unsigned Waiting() {
        unsigned count = 0;
        EXPECT_TRUE(ComInputCount(m_port.get(), count));
        return count;
    }
    // The module answers: the bytes are in the port's input queue on return.
    void Answer(const std::string& bytes) {
        const unsigned before = Waiting();
        ASSERT_TRUE(m_pty.Write(bytes));
        ASSERT_TRUE(WaitUntil([&] { return Waiting() >= before + bytes.size(); }, 2000));
    }
    bool Run(const std::string& request, unsigned replyLength, unsigned tries) {
        m_reply.fill(0);
        m_received = 999;
        return Transact(m_port.get(), reinterpret_cast<const uint8_t*>(request.data()),
                        static_cast<unsigned>(request.size()), m_reply.data(), replyLength, tries, &m_received);
    }
    std::string ReplyText(size_t count) const { return std::string(m_reply.begin(), m_reply.begin() + count); }
    std::string RequestOnLine(size_t count) {
        const auto bytes = m_pty.Read(count, 2000);
        return std::string(bytes.begin(), bytes.end());
    }

    PtyPair m_pty;
    ComPortHandle m_port;
    ScriptHooks m_hooks;
    std::array<uint8_t, 64> m_reply{};
    unsigned m_received = 0;
};

TEST_F(TransactTest, ReplyLengthZeroSucceedsAfterWritingWithoutTouchingInput) {
    Answer("old");
    EXPECT_TRUE(Run(":020000030000fb", 0, 100));
    EXPECT_EQ(m_received, 0u);
    EXPECT_EQ(m_hooks.escapeQueries, 0);
    EXPECT_EQ(Waiting(), 3u);
    EXPECT_EQ(RequestOnLine(15), ":020000030000fb");
}

TEST_F(TransactTest, SevenBytesWhereFiveAreExpectedAllLandInTheBuffer) {
    // Three bytes reach the first read, the other four the second: both reads
    // ask for five, so the second takes all four and nothing stays queued.
    m_hooks.beforeRead = [&](int query) {
        if (query == 1) Answer("TR4");
        if (query == 2) Answer("9M!?");
        return false;
    };
    EXPECT_TRUE(Run(":0100000501f9", 5, 100));
    EXPECT_EQ(m_received, 7u);
    EXPECT_EQ(ReplyText(7), "TR49M!?");
    EXPECT_EQ(Waiting(), 0u);
    EXPECT_EQ(RequestOnLine(13), ":0100000501f9");
}

TEST_F(TransactTest, EachReadAsksForFiveBytesWhateverRemains) {
    m_hooks.beforeRead = [&](int query) {
        if (query == 1) Answer("ABCDEFG");
        return false;
    };
    EXPECT_TRUE(Run("x", 2, 100));
    EXPECT_EQ(m_received, 5u);
    EXPECT_EQ(ReplyText(5), "ABCDE");
    EXPECT_EQ(Waiting(), 2u);
}

TEST_F(TransactTest, FourOfFiveFailsAndKeepsThePartialReply) {
    Answer("PN95");
    EXPECT_FALSE(Run(":0100000501f9", 5, 20));
    EXPECT_EQ(m_received, 4u);
    EXPECT_EQ(ReplyText(4), "PN95");
}

TEST_F(TransactTest, EscapeHeldAtTheStartFailsBeforeTheFirstRead) {
    Answer("TR49M");
    m_hooks.beforeRead = [](int) { return true; };
    EXPECT_FALSE(Run(":0100000501f9", 5, 100));
    EXPECT_EQ(m_hooks.escapeQueries, 1);
    EXPECT_EQ(m_received, 0u);
    EXPECT_EQ(Waiting(), 5u);  // nothing was read
    EXPECT_EQ(RequestOnLine(13), ":0100000501f9");
}

TEST_F(TransactTest, EscapeDuringTheWaitStopsTheReads) {
    m_hooks.beforeRead = [&](int query) {
        if (query == 2) Answer("X");
        return query == 3;
    };
    EXPECT_FALSE(Run("?", 5, 1000));
    EXPECT_EQ(m_hooks.escapeQueries, 3);
    EXPECT_EQ(m_received, 1u);
}

TEST_F(TransactTest, TriesBoundTheReads) {
    // One byte before every read: t tries make t - 2 reads, so t - 2 bytes
    // are taken and the byte offered before the final try check stays queued.
    struct Case {
        unsigned tries;
        unsigned reads;
    };
    for (const Case c : {Case{2, 0}, Case{3, 1}, Case{6, 4}, Case{10, 8}}) {
        PurgeComInput(m_port.get());
        m_hooks.escapeQueries = 0;
        m_hooks.beforeRead = [&](int) {
            Answer("z");
            return false;
        };
        EXPECT_FALSE(Run("q", 50, c.tries)) << c.tries;
        EXPECT_EQ(m_received, c.reads) << c.tries;
        EXPECT_EQ(m_hooks.escapeQueries, static_cast<int>(c.reads) + 1) << c.tries;
        EXPECT_EQ(Waiting(), 1u) << c.tries;
        EXPECT_EQ(RequestOnLine(1), "q") << c.tries;
    }
}

TEST_F(TransactTest, TwoTriesWriteTheRequestAndReadNothing) {
    Answer("TR49M");
    EXPECT_FALSE(Run(":0100000501f9", 5, 2));
    EXPECT_EQ(m_received, 0u);
    EXPECT_EQ(Waiting(), 5u);
    EXPECT_EQ(RequestOnLine(13), ":0100000501f9");
}

TEST_F(TransactTest, LongWaitsPumpMessagesAndSetTheWaitCursorAgain) {
    // A silent line for a few hundred tries lasts well over 100 ms.
    EXPECT_FALSE(Run("?", 1, 60));
    EXPECT_GE(m_hooks.dispatches, 1);
    EXPECT_EQ(m_hooks.waitCursors, m_hooks.dispatches);
}

TEST_F(TransactTest, NoPortFailsAtOnce) {
    const uint8_t request[] = {'U', 'U'};
    uint8_t reply[8] = {};
    EXPECT_FALSE(Transact(nullptr, request, 2, reply, 2, 30));
    EXPECT_EQ(m_hooks.escapeQueries, 0);
}

}  // namespace

namespace {

// The device goes away in the middle of a reply (an adapter pulled out): the
// transaction ends at the next read instead of spending its tries, with what
// came before in the buffer, and the port tells that it is gone; the next
// transaction fails at its write.
TEST_F(TransactTest, HangUpEndsTheTransactionAtOnceWithWhatCame) {
    EXPECT_FALSE(ComPortGone(m_port.get()));
    m_hooks.beforeRead = [&](int query) {
        if (query == 2) Answer("ab");
        if (query == 3) m_pty.HangUp();
        return false;
    };
    EXPECT_FALSE(Run(":0100000501f9", 5, 1000));
    EXPECT_LE(m_hooks.escapeQueries, 4);
    EXPECT_EQ(m_received, 2u);
    EXPECT_EQ(ReplyText(2), "ab");
    EXPECT_TRUE(ComPortGone(m_port.get()));

    m_hooks.escapeQueries = 0;
    EXPECT_FALSE(Run(":0100000501f9", 5, 1000));
    EXPECT_EQ(m_hooks.escapeQueries, 0);
    EXPECT_EQ(m_received, 0u);
}

}  // namespace
