// The platform layer under the network exchanges: address text, the UDP
// socket and the local file a put reads, as the Linux build implements them.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "network/datagram_socket.h"
#include "network/tftp_client.h"
#include "tests/support/temp_tree.h"

TEST(Ipv4AddressText, OnlyDottedDecimalFourOctets) {
    struct Case {
        const char* text;
        bool valid;
        uint32_t address;
    };
    const Case cases[] = {
        {"127.0.0.1", true, 0x7F000001u},
        {"10.1.2.3", true, 0x0A010203u},
        {"255.255.255.255", true, 0xFFFFFFFFu},
        {"0.0.0.0", true, 0u},
        {"", false, 0},
        {"1.2.3", false, 0},
        {"1.2.3.4.5", false, 0},
        {"256.1.1.1", false, 0},
        {"a.b.c.d", false, 0},
        {" 1.2.3.4", false, 0},
        {"1.2.3.4 ", false, 0},
        {"localhost", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The preset makes a parser that returns true without storing an address fail the
        // comparison below.
        uint32_t address = 0xDEADBEEFu;
        EXPECT_EQ(ParseIpv4Address(c.text, address), c.valid);
        if (c.valid) {
            EXPECT_EQ(address, c.address);
        }
    }
}

TEST(DatagramSocketLoopback, SendWaitReceiveNameTheSender) {
    DatagramSocket a;
    DatagramSocket b;
    ASSERT_EQ(a.Open(true), NET_OK);
    ASSERT_EQ(b.Open(true), NET_OK);
    const uint16_t portA = a.LocalPort();
    const uint16_t portB = b.LocalPort();
    ASSERT_NE(portA, 0);
    ASSERT_NE(portB, 0);
    ASSERT_NE(portA, portB);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(b.Wait(50), 0);  // nothing sent yet
    // The bound lies 5 ms under the requested 50, so a slightly early wake-up passes while a Wait
    // that returns at once fails.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(45));

    const uint8_t data[] = {0, 4, 0, 7, 'x'};
    a.SendTo(data, sizeof data, Ipv4Endpoint{0x7F000001u, portB});
    ASSERT_EQ(b.Wait(2000), 1);
    uint8_t buffer[16] = {};
    Ipv4Endpoint from{};
    // The result is the length of the datagram, 5, not the 16 bytes of room offered.
    ASSERT_EQ(b.ReceiveFrom(buffer, sizeof buffer, from), static_cast<std::ptrdiff_t>(sizeof data));
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + sizeof data), std::vector<uint8_t>(data, data + sizeof data));
    EXPECT_EQ(from.address, 0x7F000001u);
    EXPECT_EQ(from.port, portA);

    // A longer datagram fills the buffer and loses its rest.
    const std::vector<uint8_t> longer(40, 0x55);
    a.SendTo(longer.data(), longer.size(), Ipv4Endpoint{0x7F000001u, portB});
    ASSERT_EQ(b.Wait(2000), 1);
    EXPECT_EQ(b.ReceiveFrom(buffer, 8, from), 8);

    // A closed socket is no socket to wait on.
    b.Close();
    EXPECT_FALSE(b.Valid());
    EXPECT_EQ(b.Wait(10), -1);
    EXPECT_EQ(b.LocalPort(), 0);
}

TEST(DatagramSocketLoopback, TransferSocketIsFreshForEveryOpen) {
    ASSERT_EQ(OpenTransferSocket(), NET_OK);
    const uint16_t first = TransferSocketPort();
    ASSERT_NE(first, 0);
    ASSERT_EQ(OpenTransferSocket(), NET_OK);
    // No close came between the two opens, so a changed port shows that the second open replaced
    // the first socket instead of keeping it.
    EXPECT_NE(TransferSocketPort(), first);
    CloseTransferSocket();
    EXPECT_EQ(TransferSocketPort(), 0);
}

TEST(LocalFileRead, RegularFilesOnly) {
    TempTree dir;
    std::string bytes(700, '\0');
    // The product wraps at 256, so the file holds zeros and bytes above 0x7F as well as text.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 3);
    dir.MakeFile("data.bin", bytes);

    LocalFile file;
    ASSERT_TRUE(file.Open(dir.Path("data.bin")));
    EXPECT_EQ(file.Size(), 700);
    LocalFile again;
    ASSERT_TRUE(again.Open(dir.Path("data.bin")));
    std::string read(1024, '\0');
    std::size_t total = 0;
    // A read may return less than was asked for, so each one appends behind the last. The 1024
    // bytes of room exceed the 700 in the file, so surplus data would show in the comparison.
    for (std::ptrdiff_t n; (n = again.Read(reinterpret_cast<uint8_t*>(read.data()) + total, read.size() - total)) > 0;)
        total += static_cast<std::size_t>(n);
    EXPECT_EQ(read.substr(0, total), bytes);

    for (const TempTree::NotAFile kind : {TempTree::NotAFile::Folder, TempTree::NotAFile::Fifo}) {
        SCOPED_TRACE(NotAFileName(kind));
        dir.MakeInstead("other", kind);
        LocalFile other;
        EXPECT_FALSE(other.Open(dir.Path("other")));  // a FIFO must not block the open
        EXPECT_FALSE(other.Valid());
    }
    LocalFile missing;
    EXPECT_FALSE(missing.Open(dir.Path("missing.bin")));
}
