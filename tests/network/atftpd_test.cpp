// Our client against a second real TFTP server: Debian's atftpd on port 69 of
// a loopback address. It answers the tsize option with an OACK, takes puts
// of several blocks (one ending in a block of exactly 512 bytes, which needs
// the empty block after it) byte for byte, and refuses with an ERROR packet.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "net_test_support.h"
#include "network/tftp_client.h"
#include "tests/support/atftpd.h"

namespace {

std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// atftpd writes the file out after its last ACK: the copy is complete a moment
// after the put has ended. Waits up to two seconds for `size` bytes.
std::vector<uint8_t> ReadWhenComplete(const std::string& path, std::size_t size) {
    for (int i = 0; i < 100; ++i) {
        std::error_code ec;
        if (std::filesystem::file_size(path, ec) == size && !ec) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return nettest::ReadFile(path);
}

// The server's log as soon as it holds `text` (it is written after the
// packet is sent), or as it is after two seconds.
std::string LogWith(const std::string& path, const std::string& text) {
    std::string log;
    for (int i = 0; i < 100; ++i) {
        log = ReadText(path);
        if (log.find(text) != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return log;
}

class AtftpdPeer : public ::testing::Test {
protected:
    void SetUp() override {
        if (!nettest::IsRoot()) GTEST_SKIP() << "atftpd on port 69 needs root";
        if (!Atftpd::Installed()) GTEST_SKIP() << "atftpd is not installed (scripts/install-deps.sh unpacks it)";
        ASSERT_TRUE(server.Start(served.Path().string(), logs.File("atftpd.log"))) << server.Error();
        TargetAddress = server.Address();
        ASSERT_EQ(OpenTransferSocket(), NET_OK);
    }

    nettest::ScratchDir sources;
    nettest::ScratchDir served;
    nettest::ScratchDir logs;
    Atftpd server;
};

TEST_F(AtftpdPeer, FilesArriveByteForByteAfterTheTsizeOption) {
    // 512: one full block and the empty one; 3 * 512: several blocks, the
    // last exactly full; 3 * 512 + 100 and 70000: a short last block, the
    // latter past block 128 (a signed 8-bit counter would wrap there).
    for (const std::size_t size : {std::size_t{512}, std::size_t{3 * 512}, std::size_t{3 * 512 + 100},
                                   std::size_t{70000}}) {
        SCOPED_TRACE(size);
        const auto bytes = nettest::PatternBytes(size, static_cast<unsigned>(size) + 11);
        const std::string local = sources.File("src" + std::to_string(size));
        const std::string remote = "copy" + std::to_string(size) + ".bin";
        nettest::WriteFile(local, bytes);
        nettest::RecordingDisplay display;
        TftpErrorReply reply;

        ASSERT_EQ(TftpPut(local + " " + remote, reply, display), NET_OK) << reply.code << " " << reply.text;

        EXPECT_EQ(ReadWhenComplete(served.File(remote), size), bytes);
        EXPECT_EQ(display.statuses.back(), std::to_string(size) + " byte send");
        EXPECT_EQ(display.positions.back(), 100);
        // The server saw the announced size and acknowledged it in its OACK.
        const std::string tsize = "tsize: " + std::to_string(size);
        const std::string log = LogWith(logs.File("atftpd.log"), tsize);
        EXPECT_NE(log.find(tsize), std::string::npos) << log;
    }
    EXPECT_NE(LogWith(logs.File("atftpd.log"), "OACK").find("OACK"), std::string::npos);
}

TEST_F(AtftpdPeer, RefusalComesBackAsError2013WithTheServersText) {
    const std::string local = sources.File("src");
    nettest::WriteFile(local, nettest::PatternBytes(700));
    nettest::RecordingDisplay display;
    TftpErrorReply reply;

    // A directory that does not exist below the served one cannot be written.
    EXPECT_EQ(TftpPut(local + " no/such/dir/file", reply, display), TFTP_PEER_ERROR);
    EXPECT_NE(reply.code, 0);
    EXPECT_FALSE(reply.text.empty());
    EXPECT_NE(LogWith(logs.File("atftpd.log"), reply.text).find(reply.text), std::string::npos)
        << "error text '" << reply.text << "' is not the one atftpd sent";
}

}  // namespace
