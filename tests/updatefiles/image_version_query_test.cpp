// The version checks that ask the module themselves, on a real
// pseudo-terminal: what they send, and that a forced or untagged name sends
// nothing at all.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "serial/com_map.h"
#include "serial/serial_port.h"
#include "tests/support/fake_window.h"
#include "tests/support/pty.h"
#include "tests/support/pty_peer.h"
#include "updatefiles/image_versions.h"

namespace {

// The test process plays the module: checks talk to COM port 1, which is mapped to one end of a
// pseudo-terminal, while a PtyPeer on the same pair records what was sent and gives a scripted
// answer.
class VersionQueryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_pty.Ok());
        ResetComMap(true);
        // The mapping has to stand before the open, because OpenComPort gets only the number 1.
        MapComPort(1, m_pty.DevicePath());
        ASSERT_TRUE(OpenComPort(1, m_port));
        SetUiHooks(&m_wnd);
    }
    void TearDown() override
    {
        // The hooks point into this fixture, so they are detached before m_wnd is destroyed.
        SetUiHooks(nullptr);
        m_port.reset();
        ResetComMap();
    }
    ComPort* Port() { return m_port.get(); }
    // Nothing reaches the line within a generous moment.
    void ExpectSilence(PtyPeer& peer)
    {
        // Bytes sent need time to cross the line; reading at once could miss them and pass
        // wrongly.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(peer.Received(), "");
    }

    PtyPair m_pty;
    ComPortHandle m_port;
    FakeWindow m_wnd;
};

TEST_F(VersionQueryTest, EchoWaitsForTheStemAsVersion)
{
    struct Case {
        const char* path;
        const char* answer;  // after "VERS"; nullptr: silence
        bool installed;
    };
    // The stem is compared with its underscores as dots: "1_05" is found inside "Version 1.05",
    // and "DEC_2_10", which has no extension, matches as "DEC.2.10".
    const Case cases[] = {
        {"..\\MPEGDecoder\\1_05.bin", "Version 1.05\r\n", true},
        {"..\\MPEGDecoder\\1_05.bin", "1.04\r\n", false},
        {"..\\MPEGDecoder\\1_05.bin", nullptr, false},
        {"..\\MPEGDecoder\\DEC_2_10", "DEC.2.10", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        PtyPeer peer(m_pty);
        // The answer is scripted before the check starts, since the check holds this thread until
        // it returns.
        if (c.answer != nullptr) {
            peer.AnswerAfter(4, c.answer);
        }
        EXPECT_EQ(CheckVersionByEcho(Port(), c.path), c.installed);
        EXPECT_EQ(peer.ReceivedAtLeast(4), "VERS");
    }
}

TEST_F(VersionQueryTest, ForcedOrEmptyNamesSendNothing)
{
    PtyPeer peer(m_pty);
    peer.AnswerAfter(0, "1.05");  // a decoder that would agree at once
    EXPECT_FALSE(CheckVersionByEcho(Port(), "..\\MPEGDecoder\\U_1_05.bin"));
    // The stem is empty here, so there is no version to look for.
    EXPECT_FALSE(CheckVersionByEcho(Port(), "..\\MPEGDecoder\\.bin"));
    EXPECT_FALSE(CheckFpgaVersion(Port(), "..\\MPEGDecoder\\UFPGA$1_05.bin"));
    // No "$" and, in the next name, nothing after it: both leave the tag empty.
    EXPECT_FALSE(CheckFpgaVersion(Port(), "..\\MPEGDecoder\\FPGA.bin"));
    EXPECT_FALSE(CheckFpgaVersion(Port(), "..\\MPEGDecoder\\FPGA$.bin"));
    EXPECT_FALSE(CheckLoaderVersion(Port(), "..\\MPEGDecoder\\uDEC.1_05"));
    // The loader check takes its version from the extension, and this name has none.
    EXPECT_FALSE(CheckLoaderVersion(Port(), "..\\MPEGDecoder\\DEC"));
    ExpectSilence(peer);
}

TEST_F(VersionQueryTest, FpgaQueryAndItsAnswer)
{
    struct Case {
        const char* name;
        std::string answer;
        bool installed;
    };
    const Case cases[] = {
        {"same version", ByteString({0x10, 0x50}), true},
        {"older FPGA", ByteString({0x10, 0x40}), false},
        {"no version (both zero): a blank FPGA", ByteString({0x00, 0x00}), false},
        // No complete answer: the version is unknown, so the image is programmed.
        {"one byte", ByteString({0x00}), false},
        {"silence", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PtyPeer peer(m_pty);
        if (!c.answer.empty()) {
            peer.AnswerAfter(13, c.answer);
        }
        EXPECT_EQ(CheckFpgaVersion(Port(), "..\\MPEGDecoder\\FPGA$1_05.bin"), c.installed);
        EXPECT_EQ(peer.ReceivedAtLeast(13), ":0100000509F1");
        PurgeComInput(Port());
    }
}

TEST_F(VersionQueryTest, LoaderVersionIsTheExtension)
{
    struct Case {
        const char* path;
        const char* answer;
        bool installed;
    };
    // Unlike the echo check, the underscore stays: "V2_29" is sought as written.
    const Case cases[] = {
        {"..\\MPEGDecoder\\TR02DEC.V2_29", "Version: V2_29 (c) 2003\r\n", true},
        {"..\\MPEGDecoder\\TR02DEC.V2_29", "Version: V2_28 (c) 2003\r\n", false},
        {"..\\MPEGDecoder\\TR02DEC.V2_29", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        PtyPeer peer(m_pty);
        if (c.answer != nullptr) {
            peer.AnswerAfter(5, c.answer);
        }
        EXPECT_EQ(CheckLoaderVersion(Port(), c.path), c.installed);
        EXPECT_EQ(peer.ReceivedAtLeast(5), ByteString({0x02, 0x53, 0x00, 0x01, 0x56}));
        // The rest of the answer is purged, so it cannot be taken for the next reply.
        unsigned waiting = 99;
        // The count starts at 99 so that a call which never sets it cannot pass as an empty queue.
        ComInputCount(Port(), waiting);
        EXPECT_EQ(waiting, 0u);
    }
}

}  // namespace
