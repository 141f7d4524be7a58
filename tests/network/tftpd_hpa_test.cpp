// Our client against a real TFTP server: Debian's tftpd-hpa on port 69 of a
// loopback address, writing into a scratch directory. The server's copies
// must equal the sources byte for byte.
#include <gtest/gtest.h>

#include "net_test_support.h"
#include "network/tftp_client.h"
#include "tests/support/tftpd_hpa.h"

namespace {

// One server and one transfer socket serve all four sizes, so each transfer must leave the client
// ready for the next. With TFTP's standard 512-byte blocks the sizes cover an empty file, exactly
// one full block, a full block plus 488 bytes, and 2048 full blocks plus 333 bytes.
TEST(TftpdHpaPeer, FilesArriveByteForByte) {
    if (!nettest::IsRoot()) GTEST_SKIP() << "tftpd-hpa on port 69 needs root";
    if (!TftpdHpa::Installed()) GTEST_SKIP() << "tftpd-hpa is not installed (scripts/install-deps.sh installs it)";
    nettest::ScratchDir sources;
    nettest::ScratchDir served;
    // Declared after both scratch directories, so it is destroyed before the directory it writes
    // into goes away.
    TftpdHpa server;
    ASSERT_TRUE(server.Start(served.Path().string())) << server.Error();
    TargetAddress = server.Address();
    ASSERT_EQ(OpenTransferSocket(), NET_OK);

    for (const std::size_t size : {std::size_t{0}, std::size_t{512}, std::size_t{1000}, std::size_t{1048576 + 333}}) {
        SCOPED_TRACE(size);
        const auto bytes = nettest::PatternBytes(size, static_cast<unsigned>(size) + 7);
        const std::string local = sources.File("src" + std::to_string(size));
        const std::string remote = "copy" + std::to_string(size) + ".bin";
        nettest::WriteFile(local, bytes);
        nettest::RecordingDisplay display;
        TftpErrorReply reply;

        // One string carries both names: the local path, a blank, then the name on the server.
        ASSERT_EQ(TftpPut(local + " " + remote, reply, display), NET_OK) << reply.code << " " << reply.text;

        EXPECT_EQ(nettest::ReadFile(served.File(remote)), bytes);
        EXPECT_EQ(display.statuses.back(), std::to_string(size) + " byte send");
        // For 0 and 512 bytes no progress position is asserted; from 1000 bytes on the last one
        // must be 100.
        if (size > 512) {
            EXPECT_EQ(display.positions.back(), 100);
        }
    }
}

TEST(TftpdHpaPeer, RefusalComesBackAsError2013) {
    if (!nettest::IsRoot()) GTEST_SKIP() << "tftpd-hpa on port 69 needs root";
    if (!TftpdHpa::Installed()) GTEST_SKIP() << "tftpd-hpa is not installed (scripts/install-deps.sh installs it)";
    nettest::ScratchDir sources;
    nettest::ScratchDir served;
    TftpdHpa server;
    ASSERT_TRUE(server.Start(served.Path().string())) << server.Error();
    TargetAddress = server.Address();
    ASSERT_EQ(OpenTransferSocket(), NET_OK);
    const std::string local = sources.File("src");
    nettest::WriteFile(local, nettest::PatternBytes(100));
    nettest::RecordingDisplay display;
    TftpErrorReply reply;

    // A directory that does not exist below the served one cannot be written.
    EXPECT_EQ(TftpPut(local + " no/such/dir/file", reply, display), TFTP_PEER_ERROR);
    // Only the presence of a code and a text is required, because their values are the server's
    // own.
    EXPECT_NE(reply.code, 0);
    EXPECT_FALSE(reply.text.empty());
}

}  // namespace
