// The TFTP write client against the emulated TR49M on a loopback address:
// packets on the wire, transfer identifiers, retransmissions and every way a
// put can end.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "net_test_support.h"
#include "network/network_waits.h"
#include "network/tftp_client.h"
#include "network/unique_fd.h"
#include "sim/net_module_sim.h"

using namespace nettest;

namespace {

// Puts run against a real UDP server in the same process. Results are checked from three sides:
// the return code, the packets the module recorded and the output the display recorded. Tests that
// loop over cases stop the module after each one and start another with new faults.
class TftpPutTest : public ::testing::Test {
protected:
    // Starts the module with the given faults and points the client at it.
    void StartModule(const sim::NetFaults& faults = {}) {
        sim::NetModuleConfig config;
        config.faults = faults;
        m_module = std::make_unique<sim::NetModuleSim>(config);
        // The port and address can be read only once the module runs, so this check precedes
        // everything that uses them.
        ASSERT_TRUE(m_module->Start());
        TargetAddress = m_module->Address();
        ASSERT_EQ(OpenTransferSocket(), NET_OK);
    }

    // Uses the port the module really got, so these tests do not depend on port 69. The reply and
    // the display are shared by the puts of a test; loops that check them reset them first.
    int Put(const std::string& command) { return TftpPutToPort(command, m_reply, m_display, m_module->TftpPort()); }

    std::string MakeFile(const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::string path = m_dir.File(name);
        WriteFile(path, bytes);
        return path;
    }

    // Filters the module's record by kind and keeps the order of arrival, so index 0 of the DATA
    // list is the first block received, repeats included.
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

// One row gives the file size, how the module accepts the request, and the blocks and progress
// that must follow.
struct SizeCase {
    std::size_t size;
    bool oack;
    std::vector<std::size_t> blocks;  // DATA payload sizes in order
    std::vector<int> progress;        // progress positions set
};

TEST_F(TftpPutTest, FilesArriveWholeWithRequestBlocksAndProgress) {
    // A transfer ends with a block shorter than 512 bytes, so 512 needs an empty second block and
    // 2048 an empty fifth. The first block sets no progress; each later one sets the percentage
    // sent so far, cut to a whole number. For 1025 bytes that is 1024 * 100 / 1025 = 99, then 100.
    // For 2048 the empty block repeats the 100.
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
        // The module accepts the request either with an option acknowledgement or with a plain ACK
        // 0. The two rows of 1000 bytes show that the client then goes on in the same way.
        faults.sendOack = c.oack;
        StartModule(faults);
        // The recorder would otherwise still hold the positions and statuses of the previous size.
        m_display = {};
        const auto bytes = PatternBytes(c.size, static_cast<unsigned>(c.size));
        const std::string path = MakeFile("image.bin", bytes);

        ASSERT_EQ(Put(path + " flash"), NET_OK);

        EXPECT_EQ(m_module->Files().at("flash"), bytes);
        const auto requests = Seen(sim::TftpSeen::Request);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].fileName, "flash");
        EXPECT_EQ(requests[0].mode, "octet");
        // An empty file is announced without the size option, so its request carries no options
        // whatever.
        if (c.size == 0) {
            EXPECT_TRUE(requests[0].options.empty());
        } else {
            // The whole map is compared, so an additional option would fail here as well.
            EXPECT_EQ(requests[0].options, (std::map<std::string, std::string>{{"tsize", std::to_string(c.size)}}));
        }
        const auto data = Seen(sim::TftpSeen::Data);
        std::vector<std::size_t> sizes;
        for (std::size_t i = 0; i < data.size(); ++i) {
            // Block numbers start at 1, because 0 stands for the request. Comparing with the index
            // also proves that no block was skipped or repeated.
            EXPECT_EQ(data[i].block, static_cast<int>(i + 1));
            // Everything after the request goes to the module's transfer port.
            EXPECT_NE(data[i].localPort, m_module->TftpPort());
            // The client's port identifies its side of the transfer, so it has to stay the same
            // from the request to the last block.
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
    // dataSeen is the number of DATA packets the module may have received when the put gives up.
    struct Case {
        const char* what;
        sim::NetFaults faults;
        std::size_t size;
        std::size_t dataSeen;
    };
    sim::NetFaults ack1;
    ack1.sendOack = false;
    // For an empty file, 1 is also the number of its only DATA block. The client must still refuse
    // it, since that block has not been sent yet and only 0 fits the request.
    ack1.requestAckNumber = 1;
    sim::NetFaults duplicate;
    // DATA 1 is acknowledged, DATA 2 goes out, and then the second ACK 1 arrives where 2 is due.
    // That makes two DATA packets out of the six that 3000 bytes need.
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
        // A broken transfer must not leave a partial file under its name.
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

    // One request and four repeats. The fifth timeout ends the put without another status, which
    // is why the counter shows 0 to 3 and the byte count stays at 0.
    EXPECT_EQ(Seen(sim::TftpSeen::Request).size(), 5u);
    EXPECT_EQ(m_display.statuses, (std::vector<std::string>{"0 byte send; RetryCnt: 0\r", "0 byte send; RetryCnt: 1\r",
                                                           "0 byte send; RetryCnt: 2\r", "0 byte send; RetryCnt: 3\r"}));
    EXPECT_EQ(TftpPutMessage(TFTP_NO_ANSWER, path, m_reply), "TFTP-Socket error !\nTFTP-Error Code: 2012");
}

// The retry budget belongs to one outstanding packet, not to the whole put. In the first case
// seven timeouts are survived, three on the request and four on block 1, though four in a row is
// the limit.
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
        // Three requests stay unanswered and the fourth is accepted, which gives the four requests
        // counted below in both cases.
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
        // With 4 lost ACKs the fifth copy of block 1 is answered. With 5 lost the fifth copy is
        // the last one allowed. Both give min(n, 4) + 1 = 5 copies.
        EXPECT_EQ(std::count_if(data.begin(), data.end(), [](const auto& d) { return d.block == 1; }),
                  std::min(c.dataOneAcksLost, 4) + 1);
        if (c.result == NET_OK) {
            EXPECT_EQ(m_module->Files().at("flash"), bytes);
        }
        // The last permitted repeat of block 1 is reported in both cases; they part only after it.
        // Had the counter not been restored by the answer to the request, it could not reach 3 on
        // this block in the passing case.
        EXPECT_EQ(std::count(m_display.statuses.begin(), m_display.statuses.end(), "512 byte send; RetryCnt: 3\r"),
                  1);
        m_module->Stop();
    }
}

// Block 1 goes out at 0 ms and again at 300 ms; its acknowledgement comes at about 500 ms, before
// the next timeout at 600. The client has to accept it although it answers the first copy.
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
    // The repeat comes directly after the original, and block 2 follows only when block 1 has been
    // acknowledged.
    EXPECT_EQ(data[0].block, 1);
    EXPECT_EQ(data[1].block, 1);
    EXPECT_EQ(data[2].block, 2);
    EXPECT_EQ(std::count(m_display.statuses.begin(), m_display.statuses.end(), "512 byte send; RetryCnt: 0\r"), 1);
}

TEST_F(TftpPutTest, LostAckIsRecoveredByRetransmission) {
    sim::NetFaults faults;
    // Block 2 is the middle one of three (512, 512 and 476 bytes), so the transfer must carry on
    // after the repair. Comparing the bytes shows that the repeated block does not end up in the
    // file twice.
    faults.dropAckOfBlock = 2;
    ScopedNetworkWaits waits({200, 2500, 2000});
    StartModule(faults);
    const auto bytes = PatternBytes(1500);
    const std::string path = MakeFile("f.bin", bytes);

    EXPECT_EQ(Put(path + " flash"), NET_OK);
    EXPECT_EQ(m_module->Files().at("flash"), bytes);
}

TEST_F(TftpPutTest, DatagramsFromOtherPortsOrAddressesAreIgnored) {
    // Block 0 stands for the answer to the request, when the client does not know the module's
    // transfer port yet. For 1 and 2 that port is already fixed. With 1200 bytes there are three
    // blocks, so these are not the last.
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
    // Block 0 refuses the request itself, block 2 breaks off a running transfer.
    for (int block : {0, 2}) {
        SCOPED_TRACE(block);
        sim::NetFaults faults;
        faults.errorAtBlock = block;
        faults.errorCode = 1;
        faults.errorText = "Disk full or allocation exceeded";
        StartModule(faults);
        // Without the reset, the second round could pass on the code and text left by the first.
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
    // Spaces, commas, tabs and newlines separate the names, so a command made of them alone is as
    // empty as "". A single name lacks the remote part and is refused even though the file exists.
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
    // The one request belongs to the last case: there the file can be opened, so the request goes
    // out before the first read fails.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].fileName, "flash");
}

TEST_F(TftpPutTest, TwoNamesSeparatedByACommaOnly) {
    StartModule();
    const auto bytes = PatternBytes(600);
    const std::string path = MakeFile("x.bin", bytes);
    EXPECT_EQ(Put(path + ",flash\r\n"), NET_OK);  // carriage return belongs to the name
    EXPECT_EQ(m_module->Files().count("flash\r"), 1u);
    // A run of separators counts as one, so the tab after the comma does not produce an empty
    // name. Names after the second are dropped.
    EXPECT_EQ(Put(path + ",\tflash,ignored third"), NET_OK);
    EXPECT_EQ(m_module->Files().at("flash"), bytes);
}

TEST_F(TftpPutTest, EveryPutSpeaksFromASocketOfItsOwn) {
    // The module acknowledges the last block of every file twice (600 bytes:
    // block 2 is the last). The second ACK reaches the client after the put
    // has ended; on a socket shared by the puts it would answer the next
    // request and end that put with 2015.
    sim::NetFaults faults;
    faults.duplicateAckOfBlock = 2;
    StartModule(faults);
    const auto first = PatternBytes(600, 1);
    const auto second = PatternBytes(600, 2);
    // The third file fits into one block, so no block 2 exists and its own ACK is not doubled. It
    // is still exposed to the late ACK of the second put.
    const auto third = PatternBytes(100, 3);
    const std::string firstPath = MakeFile("first.bin", first);
    const std::string secondPath = MakeFile("second.bin", second);
    const std::string thirdPath = MakeFile("third.bin", third);

    EXPECT_EQ(Put(firstPath + " first"), NET_OK);
    EXPECT_EQ(Put(secondPath + " second"), NET_OK);
    EXPECT_EQ(Put(thirdPath + " third"), NET_OK);

    const auto files = m_module->Files();
    EXPECT_EQ(files.at("first"), first);
    EXPECT_EQ(files.at("second"), second);
    EXPECT_EQ(files.at("third"), third);
    const auto requests = Seen(sim::TftpSeen::Request);
    ASSERT_EQ(requests.size(), 3u);
    // Neighbouring puts use different local ports, so a datagram meant for the previous put does
    // not reach the socket of the next one.
    EXPECT_NE(requests[0].sourcePort, requests[1].sourcePort);
    EXPECT_NE(requests[1].sourcePort, requests[2].sourcePort);

    // Nor does a put need the socket of the network Connect.
    CloseTransferSocket();
    // The put succeeds with the shared transfer socket closed, so it depends only on the target
    // address and on a socket it opens itself.
    EXPECT_EQ(Put(thirdPath + " again"), NET_OK);
    EXPECT_EQ(m_module->Files().at("again"), third);
}

// A peer on 127.0.0.1 that never acknowledges what it should but keeps
// sending datagrams the put must ignore, every 20 ms, for at most 10 s.
class ChatteringPeer {
public:
    // answerRequest: answer the first request with ACK 0 from a transfer port
    // and then leave DATA 1 unacknowledged; otherwise never answer.
    explicit ChatteringPeer(bool answerRequest) : m_answerRequest(answerRequest) {
        // Three sockets give three ports: one takes the requests, one plays the transfer port, and
        // one sends packets that are well formed but come from the wrong port.
        m_server = Bind();
        m_session = Bind();
        m_stranger = Bind();
        // The thread uses all three sockets, so it starts only if each could be bound. Otherwise
        // it stays unjoinable, and Started reports that.
        if (m_server.Valid() && m_session.Valid() && m_stranger.Valid()) m_thread = std::thread([this] { Run(); });
    }
    ~ChatteringPeer() {
        // The flag has to be set before the join. Run checks it on each pass and waits at most 20
        // ms in poll, so the join returns soon, and the sockets close only after the thread has
        // ended.
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }
    // The running thread holds a pointer to this object, so a copy or an assignment would not be
    // meaningful.
    ChatteringPeer(const ChatteringPeer&) = delete;
    ChatteringPeer& operator=(const ChatteringPeer&) = delete;

    bool Started() const { return m_thread.joinable(); }
    uint16_t Port() const { return PortOf(m_server); }
    // Read by the test while Run may still be counting, which is why the counters are atomic.
    int Requests() const { return m_requests; }
    int DataOne() const { return m_dataOne; }

private:
    // Returns an invalid descriptor if either the socket or the bind fails, so the caller has a
    // single thing to check.
    static UniqueFd Bind() {
        UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        // The port stays 0 from the initializer, so the system picks a free one. PortOf asks for
        // it afterwards.
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd.Valid() && ::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) fd.Reset();
        return fd;
    }
    static uint16_t PortOf(const UniqueFd& fd) {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        ::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&a), &len);
        return ntohs(a.sin_port);
    }
    // The destination is the client of the latest request. m_client is written and read only in
    // the thread of Run, so it needs no lock. The send result is dropped, because losing some
    // chatter does not matter.
    void SendTo(const UniqueFd& fd, std::vector<uint8_t> bytes) {
        (void)::sendto(fd.Get(), bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&m_client),
                       sizeof m_client);
    }
    void Run() {
        // A limit of its own ends the chatter even if the put never gives up, so the test fails on
        // its time check instead of hanging.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        bool clientKnown = false;
        bool answered = false;
        while (!m_stop && std::chrono::steady_clock::now() < until) {
            pollfd fds[2] = {{m_server.Get(), POLLIN, 0}, {m_session.Get(), POLLIN, 0}};
            // The timeout sets the pace: with nothing to receive, one round of chatter goes out
            // about every 20 ms, far more often than the client's wait of 300 ms runs out.
            if (::poll(fds, 2, 20) > 0) {
                for (int i = 0; i < 2; ++i) {
                    if ((fds[i].revents & POLLIN) == 0) continue;
                    uint8_t buf[1024];
                    sockaddr_in from{};
                    socklen_t len = sizeof from;
                    const ssize_t n =
                        ::recvfrom(fds[i].fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
                    // The checks below read up to buf[3], so shorter datagrams are left out first.
                    if (n < 4) continue;
                    // Opcode 2 is a write request. It counts only on the server socket, just as
                    // DATA counts only on the transfer socket.
                    if (i == 0 && buf[1] == 2) {
                        ++m_requests;
                        m_client = from;
                        clientKnown = true;
                        // Only the first request is answered, so a repeated one would show up in
                        // the count without getting a second ACK 0.
                        if (m_answerRequest && !answered) {
                            answered = true;
                            SendTo(m_session, {0, 4, 0, 0});
                        }
                    }
                    // Opcode 3 with block number 1, of which the low byte is enough here: block 2
                    // is not reached, since DATA 1 is not acknowledged.
                    if (i == 1 && buf[1] == 3 && buf[3] == 1) ++m_dataOne;
                }
            }
            // Until a request has arrived, there is no address to send to.
            if (!clientKnown) continue;
            // Other opcodes and runts from the port the answer comes from ...
            const UniqueFd& talker = answered ? m_session : m_server;
            // A complete DATA packet, which a writing client does not expect. After it come an
            // unknown opcode, a single byte, and an ACK and an ERROR each cut off one byte before
            // the end of their number.
            SendTo(talker, {0, 3, 0, 1, 'x'});
            SendTo(talker, {0, 9});
            SendTo(talker, {0});
            SendTo(talker, {0, 4, 0});
            SendTo(talker, {0, 5, 0});
            // ... and, once the transfer port is known, what would end the put
            // if it came from there.
            if (answered) {
                // From the transfer port, this would be exactly the ACK that DATA 1 is waiting
                // for.
                SendTo(m_stranger, {0, 4, 0, 1});
                // A complete ERROR packet with code 1 and the text "no", which from the right port
                // would end the put with 2013 instead of 2012.
                SendTo(m_stranger, {0, 5, 0, 1, 'n', 'o', 0});
            }
        }
    }

    bool m_answerRequest;
    UniqueFd m_server;
    UniqueFd m_session;
    UniqueFd m_stranger;
    sockaddr_in m_client{};
    std::atomic<bool> m_stop{false};
    // Counts original and repeats together, so five means one request and four retransmissions.
    std::atomic<int> m_requests{0};
    std::atomic<int> m_dataOne{0};
    std::thread m_thread;
};

TEST(TftpPutWaits, IgnoredDatagramsDoNotLengthenTheWait) {
    // Five waits of 300 ms give up after about 1.5 s; a chattering peer must
    // not stretch that (the chatter alone would go on for 10 s).
    constexpr int kWaitMs = 300;
    ScopedNetworkWaits waits({kWaitMs, 2500, 2000});
    ScratchDir dir;
    const std::string path = dir.File("f.bin");
    // With 1000 bytes the file needs two blocks, so even a wrongly accepted ACK 1 would not look
    // like the end of the transfer.
    WriteFile(path, PatternBytes(1000));
    TargetAddress = "127.0.0.1";
    // The first round tests the wait for the answer to the request, the second the wait for the
    // ACK of DATA 1, where the sender's port is already known.
    for (const bool answerRequest : {false, true}) {
        SCOPED_TRACE(answerRequest ? "after the answer to the request" : "waiting for the answer");
        ChatteringPeer peer(answerRequest);
        ASSERT_TRUE(peer.Started());
        TftpErrorReply reply;
        RecordingDisplay display;
        const auto start = std::chrono::steady_clock::now();

        EXPECT_EQ(TftpPutToPort(path + " flash", reply, display, peer.Port()), TFTP_NO_ANSWER);

        const auto elapsed = std::chrono::steady_clock::now() - start;
        // The limit is 3 * 5 * 300 = 4500 ms: three times the nominal 1.5 s, to allow for a slow
        // machine, yet well below the 10 s of chatter. A wait restarted by each ignored datagram
        // would exceed it.
        EXPECT_LT(elapsed, std::chrono::milliseconds(3 * 5 * kWaitMs));
        EXPECT_EQ(display.statuses.size() - (answerRequest ? 1 : 0), 4u);  // the byte count, then four retries
        if (answerRequest) {
            EXPECT_EQ(peer.Requests(), 1);
            // DATA 1 and its four repeats: the stranger's ACK 1 was not taken.
            for (int i = 0; i < 100 && peer.DataOne() < 5; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_EQ(peer.DataOne(), 5);
        } else {
            // The same grace for the request count: the five requests have been sent, but the last
            // may not have been read yet.
            for (int i = 0; i < 100 && peer.Requests() < 5; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_EQ(peer.Requests(), 5);
        }
    }
}

TEST(TftpMessages, EveryResultHasItsText) {
    TftpErrorReply reply{7, "Oops"};
    // The same text that TftpMessageFileName returns when it finds no name, so these rows also
    // show how the messages read in that case.
    const std::string name = "incorrect filename!";
    // The last row is a code without a put message of its own. It falls back to the general text
    // with 2000, although StartNetworkMessage has a specific one for it, 2003.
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

    // Only a space ends the name here. "a,b" has none and yields the substitute text, while
    // "x.bin,y flash" keeps its comma, unlike in a put, where a comma separates the two names.
    EXPECT_EQ(TftpMessageFileName("a,b"), "incorrect filename!");
    EXPECT_EQ(TftpMessageFileName("dir/x.bin flash"), "dir/x.bin");
    EXPECT_EQ(TftpMessageFileName("x.bin,y flash"), "x.bin,y");

    EXPECT_EQ(StartNetworkMessage(NET_SOCKET_START), "Can't start Socket !\nTFTP-Error Code: 2001");
    EXPECT_EQ(StartNetworkMessage(NET_SOCKET_CREATE), "Can't create socket !\nTFTP-Error Code: 2002");
    EXPECT_EQ(StartNetworkMessage(NET_SOCKET_BIND), "Can't bind socket !\nTFTP-Error Code: 2003");
    // 1 is none of the start errors tested above, so it stands for the fallback, which shares the
    // code 2000 but has its own wording.
    EXPECT_EQ(StartNetworkMessage(1), "Unknown error by start socket !\nTFTP-Error Code: 2000");
}

}  // namespace
