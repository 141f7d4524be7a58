#pragma once
// A network module (TR49M) on a loopback address, seen from the module's side:
// the UDP identification service and a TFTP write server. After a complete
// put of "flash" it restarts: it stays silent for a while and then reports
// the version of the new image. Everything here is written from the module's
// point of view and shares no code with the program's network client.
#include <poll.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sim {

// Misbehaviour on request. Block numbers are those of the DATA being
// acknowledged; block 0 is the answer to the write request.
struct NetFaults {
    bool tftpSilent = false;        // never answer a write request
    int ignoreRequests = 0;         // leave this many write requests unanswered first
    bool sendOack = true;           // answer a request with options by an OACK
    int requestAckNumber = 0;       // block number of the ACK that answers a request without OACK
    int dropAckOfBlock = -1;        // lose the ACKs of this block ...
    int dropAckTimes = 1;           // ... this many times
    int duplicateAckOfBlock = -1;   // send the ACK of this block twice
    int lateAckOfBlock = -1;        // send the ACK of this block late (a repeat of the block meanwhile unanswered) ...
    int lateAckMs = 0;              // ... by this much
    int errorAtBlock = -1;          // answer this block by an ERROR packet
    uint16_t errorCode = 0;
    std::string errorText;
    int foreignBeforeBlock = -1;    // before the ACK of this block, stray datagrams from a foreign port and address
    bool answerUdp = true;          // answer the identification datagram
    std::vector<uint8_t> udpReply;  // reply to every datagram instead of the identification
    bool udpReplyFromForeignAddress = false;  // the identification answer comes from another address
    // After a put of this file (not "flash") the module restarts and comes
    // back with the version it started with: the new firmware did not hold.
    std::string fallBackAfterFile;
    // After a put of this file the module answers nothing any more.
    std::string deadAfterFile;
};

struct NetModuleConfig {
    std::string address;       // empty: a free 127.x.y.z address is picked
    uint16_t tftpPort = 69;    // 0: any free port; 69 falls back to a free port where it is not allowed
    uint16_t udpPort = 7777;
    uint8_t major = 1;         // software version reported before any flash put
    uint8_t minor = 0;
    uint8_t flashedMajor = 1;  // version after a flash put whose image carries no "TR49M V" tag
    uint8_t flashedMinor = 1;
    int restartSilenceMs = 3000;
    NetFaults faults;
    // Reads the version a flashed image carries (default: its "TR49M V" tag).
    std::function<bool(const std::vector<uint8_t>& image, int& major, int& minor)> imageVersion;
    // Told of every exchange, one line each, on the module's thread.
    std::function<void(const std::string& line)> monitor;
    // Given every file once its last block has arrived, on the module's thread.
    std::function<void(const std::string& name, const std::vector<uint8_t>& data)> received;
};

struct TftpSeen {
    enum Kind { Request, Data } kind;
    int block = 0;                // DATA: block number; Request: 0
    std::size_t size = 0;         // DATA: payload bytes
    uint16_t sourcePort = 0;
    uint16_t localPort = 0;       // the port it arrived at
    std::string fileName;         // Request
    std::string mode;             // Request
    std::map<std::string, std::string> options;  // Request
};

class NetModuleSim {
public:
    explicit NetModuleSim(NetModuleConfig config);
    ~NetModuleSim();
    NetModuleSim(const NetModuleSim&) = delete;
    NetModuleSim& operator=(const NetModuleSim&) = delete;

    // Binds the sockets and starts serving on a thread of its own.
    bool Start();
    void Stop();

    const std::string& Address() const { return m_config.address; }
    uint16_t TftpPort() const { return m_tftpPort; }

    // The observers first wait until the module has handled everything sent
    // to it so far.
    std::vector<TftpSeen> Seen() const;
    std::map<std::string, std::vector<uint8_t>> Files() const;
    int UdpRequests() const;
    std::vector<uint8_t> LastUdpDatagram() const;
    // Current software version (major, minor).
    std::pair<int, int> Version() const;
    bool Restarting() const;

private:
    struct Pending {
        std::chrono::steady_clock::time_point due;
        int fd;
        std::vector<uint8_t> bytes;
        uint32_t address;  // network order
        uint16_t port;     // network order
    };
    struct Transfer {
        int fd = -1;
        uint32_t peerAddress = 0;
        uint16_t peerPort = 0;
        std::string name;
        int expected = 1;          // next block wanted
        bool complete = false;
        std::vector<uint8_t> data;
        std::chrono::steady_clock::time_point lastHeard;
    };

    void Run();
    void ServeReadable(const pollfd* fds);
    void Settle() const;
    void OnRequest(const uint8_t* data, std::size_t n, uint32_t addr, uint16_t port);
    void OnTransferDatagram(const uint8_t* data, std::size_t n, uint32_t addr, uint16_t port);
    void OnUdp(const uint8_t* data, std::size_t n, uint32_t addr, uint16_t port);
    void Answer(int block, bool isRequest, const std::vector<uint8_t>& packet);
    void SendStrays(int block);
    bool DropAck(int block);
    void Queue(int fd, std::vector<uint8_t> bytes, uint32_t addr, uint16_t port, int delayMs);
    void FinishFile();
    void CloseTransfer();
    void Tell(const std::string& line) const;

    NetModuleConfig m_config;
    uint16_t m_tftpPort = 0;
    int m_tftpFd = -1;
    int m_udpFd = -1;
    int m_foreignPortFd = -1;
    int m_foreignAddrFd = -1;
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
    std::atomic<bool> m_stop{false};

    mutable std::mutex m_mutex;  // guards what the observers read
    mutable std::condition_variable m_settledChanged;
    long m_settled = 0;
    std::vector<TftpSeen> m_seen;
    std::map<std::string, std::vector<uint8_t>> m_files;
    int m_udpRequests = 0;
    std::vector<uint8_t> m_lastUdp;
    int m_major = 0;
    int m_minor = 0;
    std::chrono::steady_clock::time_point m_restartUntil{};
    int m_pendingMajor = 0;
    int m_pendingMinor = 0;

    // Thread-only state.
    Transfer m_transfer;
    int m_requestsIgnored = 0;
    int m_acksDropped = 0;
    bool m_straysSent = false;
    std::vector<Pending> m_pending;
    std::chrono::steady_clock::time_point m_lateUntil{};
};

// "V1.05" for major 1, minor 5.
std::string VersionText(int major, int minor);

// Version tag of an image: "TR49M V<major hex>.<minor, two hex digits>".
bool FindImageVersion(const std::vector<uint8_t>& image, int& major, int& minor);

}  // namespace sim
