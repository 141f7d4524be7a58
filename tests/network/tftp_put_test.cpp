// The TFTP write client against the emulated TR49M on a loopback address:
// packets on the wire, transfer identifiers, retransmissions and every way a
// put can end.
#include <gtest/gtest.h>

#include <algorithm>

#include "net_test_support.h"
#include "network/network_waits.h"
#include "network/tftp_client.h"
#include "sim/net_module_sim.h"

using namespace nettest;

namespace {

class TftpPutTest : public ::testing::Test {
protected:
    // Starts the module with the given faults and points the client at it.
    void StartModule(const sim::NetFaults& faults = {}) {
        sim::NetModuleConfig config;
        config.faults = faults;
        m_module = std::make_unique<sim::NetModuleSim>(config);
        ASSERT_TRUE(m_module->Start());
        TargetAddress = m_module->Address();
        ASSERT_EQ(OpenTransferSocket(), NET_OK);
    }

    int Put(const std::string& command) { return TftpPutToPort(command, m_reply, m_display, m_module->TftpPort()); }

    std::string MakeFile(const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::string path = m_dir.File(name);
        WriteFile(path, bytes);
        return path;
    }

    std::vector<sim::TftpSeen> Seen(sim::TftpSeen::Kind kind) const {
        std::vector<sim::TftpSeen> out;
        for (const auto& s : m_module->Seen())
            if (s.kind == kind) out.push_back(s);
        return out;
    }

    ScratchDir m_dir;
    std::unique_ptr<sim::NetModuleSim> m_module;
    TftpErrorReply m_reply;
    RecordingDisplay m_display;
};

struct SizeCase {
    std::size_t size;
    bool oack;
    std::vector<std::size_t> blocks;  // DATA payload sizes in order
    std::vector<int> progress;        // progress positions set
};

TEST_F(TftpPutTest, FilesArriveWholeWithRequestBlocksAndProgress) {
    const SizeCase cases[] = {
        {0, true, {0}, {}},
        {512, true, {512, 0}, {100}},
        {1000, true, {512, 488}, {100}},
        {1000, false, {512, 488}, {100}},
        {1025, true, {512, 512, 1}, {99, 100}},
        {2048, true, {512, 512, 512, 512, 0}, {50, 75, 100, 100}},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size) + (c.oack ? " with OACK" : " with ACK 0"));
        sim::NetFaults faults;
        faults.sendOack = c.oack;
        StartModule(faults);
        m_display = {};
        const auto bytes = PatternBytes(c.size, static_cast<unsigned>(c.size));
        const std::string path = MakeFile("image.bin", bytes);

        ASSERT_EQ(Put(path + " flash"), NET_OK);

        EXPECT_EQ(m_module->Files().at("flash"), bytes);
        const auto requests = Seen(sim::TftpSeen::Request);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].fileName, "flash");
        EXPECT_EQ(requests[0].mode, "octet");
        if (c.size == 0) {
            EXPECT_TRUE(requests[0].options.empty());
        } else {
            EXPECT_EQ(requests[0].options, (std::map<std::string, std::string>{{"tsize", std::to_string(c.size)}}));
        }
        const auto data = Seen(sim::TftpSeen::Data);
        std::vector<std::size_t> sizes;
        for (std::size_t i = 0; i < data.size(); ++i) {
            EXPECT_EQ(data[i].block, static_cast<int>(i + 1));
            // Everything after the request goes to the module's transfer port.
            EXPECT_NE(data[i].localPort, m_module->TftpPort());
            EXPECT_EQ(data[i].sourcePort, requests[0].sourcePort);
            sizes.push_back(data[i].size);
        }
        EXPECT_EQ(sizes, c.blocks);
        EXPECT_EQ(m_display.positions, c.progress);
        ASSERT_FALSE(m_display.statuses.empty());
        EXPECT_EQ(m_display.statuses.back(), std::to_string(c.size) + " byte send");
        m_module->Stop();
    }
}

TEST_F(TftpPutTest, WrongAcknowledgementsEndThePutWith2015) {
    struct Case {
        const char* what;
        sim::NetFaults faults;
        std::size_t size;
        std::size_t dataSeen;
    };
    sim::NetFaults ack1;
    ack1.sendOack = false;
    ack1.requestAckNumber = 1;
    sim::NetFaults duplicate;
    duplicate.duplicateAckOfBlock = 1;
    const Case cases[] = {
        {"ACK 1 answers the request", ack1, 1000, 0},
        {"ACK 1 answers the request of an empty file", ack1, 0, 0},
        {"the ACK of block 1 comes twice", duplicate, 3000, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StartModule(c.faults);
        const std::string path = MakeFile("f.bin", PatternBytes(c.size));
        EXPECT_EQ(Put(path + " flash"), TFTP_ACK_NUMBER);
        EXPECT_EQ(Seen(sim::TftpSeen::Data).size(), c.dataSeen);
        EXPECT_EQ(m_module->Files().count("flash"), 0u);
        m_module->Stop();
    }
}

TEST_F(TftpPutTest, SilentModuleGetsTheRequestFiveTimesThen2012) {
    ScopedNetworkWaits waits({300, 2500, 2000});
    sim::NetFaults faults;
    faults.tftpSilent = true;
    StartModule(faults);
    const std::string path = MakeFile("f.bin", PatternBytes(100));

    EXPECT_EQ(Put(path + " flash"), TFTP_NO_ANSWER);

    EXPECT_EQ(Seen(sim::TftpSeen::Request).size(), 5u);
    EXPECT_EQ(m_display.statuses, (std::vector<std::string>{"0 byte send; RetryCnt: 0\r", "0 byte send; RetryCnt: 1\r",
                                                           "0 byte send; RetryCnt: 2\r", "0 byte send; RetryCnt: 3\r"}));
    EXPECT_EQ(TftpPutMessage(TFTP_NO_ANSWER, path, m_reply), "TFTP-Socket error !\nTFTP-Error Code: 2012");
}

TEST_F(TftpPutTest, AnyAnswerRestoresTheFourRetransmissions) {
    ScopedNetworkWaits waits({300, 2500, 2000});
    struct Case {
        int dataOneAcksLost;
        int result;
    };
    // Three timeouts on the request, then up to four on block 1 still pass.
    for (const Case c : {Case{4, NET_OK}, Case{5, TFTP_NO_ANSWER}}) {
        SCOPED_TRACE(c.dataOneAcksLost);
        sim::NetFaults faults;
        faults.ignoreRequests = 3;
        faults.dropAckOfBlock = 1;
        faults.dropAckTimes = c.dataOneAcksLost;
        StartModule(faults);
        m_display = {};
        const auto bytes = PatternBytes(700);
        const std::string path = MakeFile("f.bin", bytes);

        EXPECT_EQ(Put(path + " flash"), c.result);

        EXPECT_EQ(Seen(sim::TftpSeen::Request).size(), 4u);
        const auto data = Seen(sim::TftpSeen::Data);
        EXPECT_EQ(std::count_if(data.begin(), data.end(), [](const auto& d) { return d.block == 1; }),
                  std::min(c.dataOneAcksLost, 4) + 1);
        if (c.result == NET_OK) {
            EXPECT_EQ(m_module->Files().at("flash"), bytes);
        }
        EXPECT_EQ(std::count(m_display.statuses.begin(), m_display.statuses.end(), "512 byte send; RetryCnt: 3\r"),
                  1);
        m_module->Stop();
    }
}

TEST_F(TftpPutTest, LateAckAfterARetransmissionIsTaken) {
    ScopedNetworkWaits waits({300, 2500, 2000});
    sim::NetFaults faults;
    faults.lateAckOfBlock = 1;
    faults.lateAckMs = 500;  // after the first timeout, before the second
    StartModule(faults);
    const auto bytes = PatternBytes(3000);
    const std::string path = MakeFile("f.bin", bytes);

    EXPECT_EQ(Put(path + " flash"), NET_OK);

    EXPECT_EQ(m_module->Files().at("flash"), bytes);
    const auto data = Seen(sim::TftpSeen::Data);
    ASSERT_GE(data.size(), 3u);
    EXPECT_EQ(data[0].block, 1);
    EXPECT_EQ(data[1].block, 1);
    EXPECT_EQ(data[2].block, 2);
    EXPECT_EQ(std::count(m_display.statuses.begin(), m_display.statuses.end(), "512 byte send; RetryCnt: 0\r"), 1);
}

TEST_F(TftpPutTest, LostAckIsRecoveredByRetransmission) {
    sim::NetFaults faults;
    faults.dropAckOfBlock = 2;
    ScopedNetworkWaits waits({200, 2500, 2000});
    StartModule(faults);
    const auto bytes = PatternBytes(1500);
    const std::string path = MakeFile("f.bin", bytes);

    EXPECT_EQ(Put(path + " flash"), NET_OK);
    EXPECT_EQ(m_module->Files().at("flash"), bytes);
}

TEST_F(TftpPutTest, DatagramsFromOtherPortsOrAddressesAreIgnored) {
    for (int block : {0, 1, 2}) {
        SCOPED_TRACE(block);
        sim::NetFaults faults;
        faults.foreignBeforeBlock = block;
        StartModule(faults);
        const auto bytes = PatternBytes(1200);
        const std::string path = MakeFile("f.bin", bytes);

        EXPECT_EQ(Put(path + " flash"), NET_OK);
        EXPECT_EQ(m_module->Files().at("flash"), bytes);
        m_module->Stop();
    }
}

TEST_F(TftpPutTest, ErrorPacketEndsThePutWith2013AndItsText) {
    for (int block : {0, 2}) {
        SCOPED_TRACE(block);
        sim::NetFaults faults;
        faults.errorAtBlock = block;
        faults.errorCode = 1;
        faults.errorText = "Disk full or allocation exceeded";
        StartModule(faults);
        m_reply = {};
        const std::string path = MakeFile("f.bin", PatternBytes(2000));

        EXPECT_EQ(Put(path + " flash"), TFTP_PEER_ERROR);
        EXPECT_EQ(m_reply.code, 1);
        EXPECT_EQ(m_reply.text, "Disk full or allocation exceeded");
        EXPECT_EQ(TftpPutMessage(TFTP_PEER_ERROR, path, m_reply),
                  "TFTP-Socket error 1: Disk full or allocation exceeded !\nTFTP-Error Code: 2013");
        // The client never answers with an ERROR of its own, and sends nothing
        // after the ERROR packet.
        EXPECT_EQ(Seen(sim::TftpSeen::Data).size(), static_cast<std::size_t>(block));
        m_module->Stop();
    }
}

TEST_F(TftpPutTest, CommandsAndLocalFilesThatCannotBeUsed) {
    StartModule();
    const std::string present = MakeFile("present.bin", PatternBytes(10));
    struct Case {
        std::string command;
        int result;
    };
    const Case cases[] = {
        {present, NET_USAGE},
        {"", NET_USAGE},
        {" ,\t\n", NET_USAGE},
        {m_dir.File("missing.bin") + " flash", TFTP_FILE_NOT_FOUND},
        {m_dir.File("missing.bin") + ",flash", TFTP_FILE_NOT_FOUND},
        {m_dir.Path().string() + " flash", TFTP_FILE_NOT_FOUND},  // a directory is no file
        {"/proc/self/mem flash", TFTP_FILE_READ},                  // opens, but every read fails
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(Put(c.command), c.result);
    }
    // Nothing went out for the usage and missing-file cases.
    const auto requests = Seen(sim::TftpSeen::Request);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].fileName, "flash");
}

TEST_F(TftpPutTest, TwoNamesSeparatedByACommaOnly) {
    StartModule();
    const auto bytes = PatternBytes(600);
    const std::string path = MakeFile("x.bin", bytes);
    EXPECT_EQ(Put(path + ",flash\r\n"), NET_OK);  // carriage return belongs to the name
    EXPECT_EQ(m_module->Files().count("flash\r"), 1u);
    EXPECT_EQ(Put(path + ",\tflash,ignored third"), NET_OK);
    EXPECT_EQ(m_module->Files().at("flash"), bytes);
}

TEST_F(TftpPutTest, WithoutTransferSocketTheWaitFails) {
    StartModule();
    TransferSocket.Reset();
    const std::string path = MakeFile("f.bin", PatternBytes(10));
    EXPECT_EQ(Put(path + " flash"), TFTP_WAIT_FAILED);
}

TEST(TftpMessages, EveryResultHasItsText) {
    TftpErrorReply reply{7, "Oops"};
    const std::string name = "incorrect filename!";
    const std::pair<int, std::string> cases[] = {
        {NET_USAGE, "internal error! TFTP-Usage: local_filename remote_filename !\nTFTP-Error Code: 2006"},
        {TFTP_FILE_NOT_FOUND, "File incorrect filename! not found !\nTFTP-Error Code: 2009"},
        {TFTP_FILE_REOPEN, "Can't Open file incorrect filename! !\nTFTP-Error Code: 2010"},
        {TFTP_WAIT_FAILED, "TFTP-Socket error !\nTFTP-Error Code: 2011"},
        {TFTP_NO_ANSWER, "TFTP-Socket error !\nTFTP-Error Code: 2012"},
        {TFTP_PEER_ERROR, "TFTP-Socket error 7: Oops !\nTFTP-Error Code: 2013"},
        {TFTP_FILE_READ, "Can't read from file incorrect filename! !\nTFTP-Error Code: 2014"},
        {TFTP_ACK_NUMBER, "TFTP-Socket-Error: Ack Number !\nTFTP-Error Code: 2015"},
        {NET_SOCKET_BIND, "Unknown error by send TFTP-Put-Cmd !\nTFTP-Error Code: 2000"},
    };
    for (const auto& [code, text] : cases) EXPECT_EQ(TftpPutMessage(code, name, reply), text) << code;

    EXPECT_EQ(TftpMessageFileName("a,b"), "incorrect filename!");
    EXPECT_EQ(TftpMessageFileName("dir/x.bin flash"), "dir/x.bin");
    EXPECT_EQ(TftpMessageFileName("x.bin,y flash"), "x.bin,y");

    EXPECT_EQ(StartNetworkMessage(NET_SOCKET_START), "Can't start Socket !\nTFTP-Error Code: 2001");
    EXPECT_EQ(StartNetworkMessage(NET_SOCKET_CREATE), "Can't create socket !\nTFTP-Error Code: 2002");
    EXPECT_EQ(StartNetworkMessage(NET_SOCKET_BIND), "Can't bind socket !\nTFTP-Error Code: 2003");
    EXPECT_EQ(StartNetworkMessage(1), "Unknown error by start socket !\nTFTP-Error Code: 2000");
}

}  // namespace
