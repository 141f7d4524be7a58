#include "sim/net_module_sim.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <random>

namespace sim {

namespace {

using Clock = std::chrono::steady_clock;

// Opens a nonblocking socket, so a read on an empty one returns instead of stalling the thread.
// The address is in network byte order, the port in host order; port 0 lets the system choose one.
// Returns -1 on failure.
int BindUdp(uint32_t addressNet, uint16_t port, int* error = nullptr) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = addressNet;
    a.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (error) *error = errno;
        ::close(fd);
        return -1;
    }
    return fd;
}

uint16_t LocalPort(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

// Resets to -1, so closing twice does nothing and poll skips the entry.
void CloseFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Opcode 4 and the low 16 bits of the block, high byte first: block 258 gives 0, 4, 1, 2.
std::vector<uint8_t> Ack(int block) {
    return {0, 4, static_cast<uint8_t>((block >> 8) & 0xFF), static_cast<uint8_t>(block & 0xFF)};
}

std::vector<uint8_t> ErrorPacket(uint16_t code, const std::string& text) {
    std::vector<uint8_t> p{0, 5, static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code & 0xFF)};
    p.insert(p.end(), text.begin(), text.end());
    p.push_back(0);
    return p;
}

}  // namespace

std::string VersionText(int major, int minor) {
    char text[16];
    std::snprintf(text, sizeof text, "V%x.%02x", static_cast<unsigned>(major), static_cast<unsigned>(minor));
    return text;
}

// Reads up to 16 bytes behind the first tag: "TR49M V1.10" gives 1 and 16. The minor is limited to
// two digits. On failure the outputs stay as they were, which FinishFile relies on for its default
// version.
bool FindImageVersion(const std::vector<uint8_t>& image, int& major, int& minor) {
    static const std::string tag = "TR49M V";
    auto it = std::search(image.begin(), image.end(), tag.begin(), tag.end());
    if (it == image.end()) return false;
    const auto from = it + static_cast<long>(tag.size());
    const std::string rest(from, from + std::min<long>(16, image.end() - from));
    unsigned ma = 0, mi = 0;
    if (std::sscanf(rest.c_str(), "%x.%2x", &ma, &mi) != 2 || ma > 255) return false;
    major = static_cast<int>(ma);
    minor = static_cast<int>(mi);
    return true;
}

NetModuleSim::NetModuleSim(NetModuleConfig config) : m_config(std::move(config)) {
    m_major = m_config.major;
    m_minor = m_config.minor;
}

NetModuleSim::~NetModuleSim() { Stop(); }

// An empty address means that one is picked at random, with up to 200 tries; a given address gets
// a single try.
bool NetModuleSim::Start() {
    std::random_device seed;
    std::mt19937 random(seed() ^ static_cast<unsigned>(::getpid()));
    const bool pick = m_config.address.empty();
    for (int attempt = 0; attempt < 200; ++attempt) {
        if (pick) {
            // Away from 127.0.0.x, which other programs like to use.
            m_config.address = "127." + std::to_string(20 + random() % 200) + "." + std::to_string(random() % 256) +
                               "." + std::to_string(2 + random() % 250);
        }
        in_addr addr{};
        if (::inet_pton(AF_INET, m_config.address.c_str(), &addr) != 1) return false;
        int error = 0;
        m_tftpFd = BindUdp(addr.s_addr, m_config.tftpPort, &error);
        // Only a refusal for lack of rights falls back to a free port. A port already in use fails
        // the attempt, so that a picked address is replaced by another.
        if (m_tftpFd < 0 && m_config.tftpPort != 0 && error == EACCES) m_tftpFd = BindUdp(addr.s_addr, 0);
        if (m_tftpFd >= 0) m_udpFd = BindUdp(addr.s_addr, m_config.udpPort);
        if (m_tftpFd >= 0 && m_udpFd >= 0) {
            m_tftpPort = LocalPort(m_tftpFd);
            // The strays come from the module's own address on another port,
            // and from a neighbouring loopback address.
            m_foreignPortFd = BindUdp(addr.s_addr, 0);
            in_addr other = addr;
            other.s_addr = htonl(ntohl(addr.s_addr) ^ 1u);
            m_foreignAddrFd = BindUdp(other.s_addr, 0);
            break;
        }
        CloseFd(m_tftpFd);
        CloseFd(m_udpFd);
        if (!pick) return false;
    }
    if (m_tftpFd < 0 || ::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    m_stop = false;
    m_thread = std::thread([this] { Run(); });
    return true;
}

// Also cleans up after a failed Start and may be called twice. The byte in the pipe ends a waiting
// poll at once, and the sockets are closed only after the join because the thread uses them until
// then.
void NetModuleSim::Stop() {
    if (m_thread.joinable()) {
        m_stop = true;
        const char c = 'x';
        (void)!::write(m_wake[1], &c, 1);
        m_thread.join();
    }
    CloseTransfer();
    CloseFd(m_tftpFd);
    CloseFd(m_udpFd);
    CloseFd(m_foreignPortFd);
    CloseFd(m_foreignAddrFd);
    CloseFd(m_wake[0]);
    CloseFd(m_wake[1]);
}

// Settle comes before the lock because it takes the same mutex itself. The result is a copy, so
// the thread can go on recording.
std::vector<TftpSeen> NetModuleSim::Seen() const {
    Settle();
    std::lock_guard lock(m_mutex);
    return m_seen;
}

std::map<std::string, std::vector<uint8_t>> NetModuleSim::Files() const {
    Settle();
    std::lock_guard lock(m_mutex);
    return m_files;
}

int NetModuleSim::UdpRequests() const {
    Settle();
    std::lock_guard lock(m_mutex);
    return m_udpRequests;
}

std::vector<uint8_t> NetModuleSim::LastUdpDatagram() const {
    Settle();
    std::lock_guard lock(m_mutex);
    return m_lastUdp;
}

// Doesn't settle: OnUdp calls this on the module's own thread, which would then wait for itself
// until Settle gives up.
std::pair<int, int> NetModuleSim::Version() const {
    std::lock_guard lock(m_mutex);
    return {m_major, m_minor};
}

bool NetModuleSim::Restarting() const {
    std::lock_guard lock(m_mutex);
    return Clock::now() < m_restartUntil;
}

// Only stores the packet; Run sends it. Address and port stay in network byte order, as received.
// Packets due together leave in the order they were queued.
void NetModuleSim::Queue(int fd, std::vector<uint8_t> bytes, uint32_t addr, uint16_t port, int delayMs) {
    m_pending.push_back(Pending{Clock::now() + std::chrono::milliseconds(delayMs), fd, std::move(bytes), addr, port});
}

// Call this without m_mutex held, as is done for the received callback too, so that a monitor can
// ask for Version without a deadlock.
void NetModuleSim::Tell(const std::string& line) const {
    if (m_config.monitor) m_config.monitor(line);
}

void NetModuleSim::CloseTransfer() {
    CloseFd(m_transfer.fd);
    m_transfer = Transfer{};
}

void NetModuleSim::Run() {
    while (!m_stop) {
        bool restarted = false;
        {
            std::lock_guard lock(m_mutex);
            if (m_restartUntil != Clock::time_point{} && Clock::now() >= m_restartUntil) {
                m_major = m_pendingMajor;
                m_minor = m_pendingMinor;
                m_restartUntil = Clock::time_point{};
                // The flag carries the news out of the locked block, because Tell has to run
                // unlocked.
                restarted = true;
            }
        }
        if (restarted) Tell("module up again with version " + VersionText(m_major, m_minor));
        // Send what is due.
        const auto now = Clock::now();
        for (auto it = m_pending.begin(); it != m_pending.end();) {
            if (it->due <= now) {
                sockaddr_in to{};
                to.sin_family = AF_INET;
                to.sin_addr.s_addr = it->address;
                to.sin_port = it->port;
                (void)::sendto(it->fd, it->bytes.data(), it->bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
                it = m_pending.erase(it);
            } else {
                ++it;
            }
        }
        // Waits at most 100 ms, so the end of a restart is noticed even without traffic; a packet
        // due in 30 ms shortens the wait to about 30.
        int timeout = 100;
        for (const auto& p : m_pending) {
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(p.due - Clock::now()).count();
            timeout = std::min<int>(timeout, static_cast<int>(std::max<long long>(0, ms)));
        }
        std::array<pollfd, 4> fds{{{m_wake[0], POLLIN, 0}, {m_tftpFd, POLLIN, 0}, {m_udpFd, POLLIN, 0},
                                   {m_transfer.fd, POLLIN, 0}}};
        if (::poll(fds.data(), fds.size(), timeout) <= 0) continue;
        ServeReadable(fds.data() + 1);
        if (fds[0].revents & POLLIN) {
            char drain[64];
            while (::read(m_wake[0], drain, sizeof drain) > 0) {
            }
            // An observer waits until everything sent to us so far is handled.
            for (;;) {
                std::array<pollfd, 3> more{{{m_tftpFd, POLLIN, 0}, {m_udpFd, POLLIN, 0}, {m_transfer.fd, POLLIN, 0}}};
                if (::poll(more.data(), more.size(), 0) <= 0) break;
                ServeReadable(more.data());
            }
            std::lock_guard lock(m_mutex);
            ++m_settled;
            m_settledChanged.notify_all();
        }
    }
}

// fds: the request, identification and transfer sockets in this order.
void NetModuleSim::ServeReadable(const pollfd* fds) {
    std::array<uint8_t, 2048> buf{};
    for (std::size_t i = 0; i < 3; ++i) {
        if (fds[i].fd < 0 || !(fds[i].revents & POLLIN)) continue;
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = ::recvfrom(fds[i].fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
        // OnRequest may have replaced the transfer socket since the poll. With nothing to read
        // there the call fails at once, and the entry is skipped.
        if (n < 0) continue;
        const auto size = static_cast<std::size_t>(n);
        if (i == 0) OnRequest(buf.data(), size, from.sin_addr.s_addr, from.sin_port);
        if (i == 1) OnUdp(buf.data(), size, from.sin_addr.s_addr, from.sin_port);
        if (i == 2) OnTransferDatagram(buf.data(), size, from.sin_addr.s_addr, from.sin_port);
    }
}

// Asks the thread to work off the datagrams that are waiting, so that a caller sees their effect.
// Answers to them may still be queued when it returns. Comes back at once when no thread runs, and
// gives up after 10 seconds.
void NetModuleSim::Settle() const {
    if (!m_thread.joinable()) return;
    std::unique_lock lock(m_mutex);
    const long target = m_settled + 1;
    const char c = 's';
    (void)!::write(m_wake[1], &c, 1);
    m_settledChanged.wait_for(lock, std::chrono::seconds(10), [&] { return m_settled >= target; });
}

void NetModuleSim::OnUdp(const uint8_t* data, std::size_t n, uint32_t addr, uint16_t port) {
    {
        std::lock_guard lock(m_mutex);
        ++m_udpRequests;
        m_lastUdp.assign(data, data + n);
        if (Clock::now() < m_restartUntil) return;
    }
    Tell("<- UDP " + std::to_string(n) + " byte(s) to port " + std::to_string(m_config.udpPort) +
         (n > 0 && data[0] == 0x20 ? " (identification)" : ""));
    if (!m_config.faults.answerUdp) return;
    // A fixed reply answers every datagram; the identification only 0x20.
    if (m_config.faults.udpReply.empty() && (n < 1 || data[0] != 0x20)) return;
    std::vector<uint8_t> reply = m_config.faults.udpReply;
    if (reply.empty()) {
        const auto [major, minor] = Version();
        // Version 1.10 goes out as the bytes 35 01 10 in hexadecimal.
        reply = {0x35, static_cast<uint8_t>(major), static_cast<uint8_t>(minor)};
    }
    Tell("-> UDP reply of " + std::to_string(reply.size()) + " byte(s)");
    const int fd = m_config.faults.udpReplyFromForeignAddress && m_foreignAddrFd >= 0 ? m_foreignAddrFd : m_udpFd;
    Queue(fd, reply, addr, port, 0);
}

void NetModuleSim::OnRequest(const uint8_t* data, std::size_t n, uint32_t addr, uint16_t port) {
    if (n < 4 || data[0] != 0 || data[1] != 2) return;  // this module takes write requests only
    TftpSeen seen{TftpSeen::Request, 0, 0, 0, 0, {}, {}, {}};
    seen.sourcePort = ntohs(port);
    seen.localPort = m_tftpPort;
    // name, mode, then option/value pairs, each ending in a zero byte
    std::vector<std::string> fields;
    std::size_t start = 2;
    // The fields "flash", "octet", "tsize" and "3000" give the name, the mode and the option
    // tsize=3000. Text after the last zero byte is dropped.
    for (std::size_t i = 2; i < n; ++i) {
        if (data[i] == 0) {
            fields.emplace_back(reinterpret_cast<const char*>(data + start), i - start);
            start = i + 1;
        }
    }
    if (fields.size() < 2) return;
    seen.fileName = fields[0];
    seen.mode = fields[1];
    for (std::size_t i = 2; i + 1 < fields.size(); i += 2) seen.options[fields[i]] = fields[i + 1];
    {
        std::lock_guard lock(m_mutex);
        m_seen.push_back(seen);
        if (Clock::now() < m_restartUntil) return;
    }
    {
        std::string line = "<- WRQ \"" + seen.fileName + "\" " + seen.mode;
        for (const auto& [option, value] : seen.options) line += " " + option + "=" + value;
        Tell(line);
    }
    const NetFaults& f = m_config.faults;
    if (f.tftpSilent) return;
    // With ignoreRequests at 2, the first two requests get no answer and the third does; a new
    // transfer doesn't reset the count.
    if (m_requestsIgnored < f.ignoreRequests) {
        ++m_requestsIgnored;
        return;
    }
    // A repeated request of the transfer under way (our answer went astray)
    // gets the answer again from the transfer port.
    const bool repeat = m_transfer.fd >= 0 && m_transfer.peerAddress == addr && m_transfer.peerPort == port &&
                        m_transfer.expected == 1 && !m_transfer.complete;
    if (!repeat) {
        // A new request throws away the transfer under way with its data. The new one gets a port
        // of its own, from which the answers come and to which the client sends its blocks.
        CloseTransfer();
        in_addr self{};
        ::inet_pton(AF_INET, m_config.address.c_str(), &self);
        m_transfer.fd = BindUdp(self.s_addr, 0);
        m_transfer.peerAddress = addr;
        m_transfer.peerPort = port;
        m_transfer.name = seen.fileName;
    }
    m_transfer.lastHeard = Clock::now();
    std::vector<uint8_t> answer;
    auto tsize = seen.options.find("tsize");
    // Only tsize is confirmed, with the value the client sent, so blocks stay at 512 bytes. For
    // 3000 the packet is 0, 6, "tsize", 0, "3000", 0.
    if (f.sendOack && tsize != seen.options.end()) {
        answer = {0, 6};
        for (const std::string& s : {std::string("tsize"), tsize->second}) {
            answer.insert(answer.end(), s.begin(), s.end());
            answer.push_back(0);
        }
    } else {
        answer = Ack(f.requestAckNumber);
    }
    // Block 0 stands for the request, so faults set for block 0 strike this answer.
    Answer(0, true, answer);
}

void NetModuleSim::SendStrays(int block) {
    if (m_straysSent) return;
    m_straysSent = true;
    // Things that would end the put if the client took them: an ACK with a
    // wrong number from the module's address but another port, and an ERROR
    // from another address.
    // Before its first answer the module's transfer port is not known yet, so
    // only the foreign address is a stranger then.
    if (m_foreignPortFd >= 0 && block > 0) Queue(m_foreignPortFd, Ack(block + 7), m_transfer.peerAddress, m_transfer.peerPort, 0);
    if (m_foreignAddrFd >= 0)
        Queue(m_foreignAddrFd, ErrorPacket(2, "stray"), m_transfer.peerAddress, m_transfer.peerPort, 0);
}

// Says whether to lose this ACK, and counts the loss. With dropAckTimes at 1, the first ACK of the
// block vanishes and the one for the repeated block goes out.
bool NetModuleSim::DropAck(int block) {
    const NetFaults& f = m_config.faults;
    if (f.dropAckOfBlock != block || m_acksDropped >= f.dropAckTimes) return false;
    ++m_acksDropped;
    return true;
}

// Sends the answer to DATA `block` (or to the request) with the faults that apply.
void NetModuleSim::Answer(int block, bool isRequest, const std::vector<uint8_t>& packet) {
    const NetFaults& f = m_config.faults;
    const int fd = m_transfer.fd;
    const uint32_t addr = m_transfer.peerAddress;
    const uint16_t port = m_transfer.peerPort;
    if (f.foreignBeforeBlock == block) SendStrays(block);
    if (f.errorAtBlock == block) {
        Queue(fd, ErrorPacket(f.errorCode, f.errorText), addr, port, 0);
        return;
    }
    if (DropAck(block)) return;
    const int delay = f.lateAckOfBlock == block ? f.lateAckMs : 0;
    Queue(fd, packet, addr, port, delay);
    if (f.duplicateAckOfBlock == block) Queue(fd, packet, addr, port, delay);
    if (delay > 0) m_lateUntil = Clock::now() + std::chrono::milliseconds(delay);
    (void)isRequest;
}

void NetModuleSim::OnTransferDatagram(const uint8_t* data, std::size_t n, uint32_t addr, uint16_t port) {
    if (addr != m_transfer.peerAddress || port != m_transfer.peerPort) {
        Queue(m_transfer.fd, ErrorPacket(5, "Unknown transfer ID"), addr, port, 0);
        return;
    }
    if (n < 4 || data[0] != 0 || data[1] != 3) return;
    const int block = (data[2] << 8) | data[3];
    const std::size_t size = n - 4;
    {
        std::lock_guard lock(m_mutex);
        m_seen.push_back(TftpSeen{TftpSeen::Data, block, size, ntohs(port), LocalPort(m_transfer.fd), {}, {}, {}});
    }
    m_transfer.lastHeard = Clock::now();
    // expected keeps counting past 65535 while the packet has 16 bits: block 65536 arrives as
    // number 0.
    const int expected16 = m_transfer.expected & 0xFFFF;
    if (block == expected16 && !m_transfer.complete) {
        m_transfer.data.insert(m_transfer.data.end(), data + 4, data + n);
        ++m_transfer.expected;
        // A block under 512 bytes ends the file, so a file of 1024 bytes needs a third, empty
        // block.
        if (size < 512) m_transfer.complete = true;
        // This only queues the ACK. It leaves in Run's next round, after FinishFile has stored the
        // file, and goes out even though a restart may have begun.
        Answer(block, false, Ack(block));
        if (m_transfer.complete) FinishFile();
    } else if (block == ((m_transfer.expected - 1) & 0xFFFF)) {
        // A repeated block: its ACK went astray or came late; acknowledge again.
        // A module slow to acknowledge does not answer the repeat either.
        if (DropAck(block) || (block == m_config.faults.lateAckOfBlock && Clock::now() < m_lateUntil)) return;
        // Queued without Answer, so a repeat doesn't set off the stray, error and duplicate faults
        // again.
        Queue(m_transfer.fd, Ack(block), addr, port, 0);
    }
}

void NetModuleSim::FinishFile() {
    const bool fallsBack =
        !m_config.faults.fallBackAfterFile.empty() && m_transfer.name == m_config.faults.fallBackAfterFile;
    const bool dies = !m_config.faults.deadAfterFile.empty() && m_transfer.name == m_config.faults.deadAfterFile;
    Tell("file \"" + m_transfer.name + "\" complete, " + std::to_string(m_transfer.data.size()) + " bytes" +
         (dies                        ? "; silent from now on"
          : m_transfer.name == "flash" ? "; restarting"
          : fallsBack                  ? "; restarting with the version it started with"
                                       : ""));
    if (m_config.received) m_config.received(m_transfer.name, m_transfer.data);
    std::lock_guard lock(m_mutex);
    m_files[m_transfer.name] = m_transfer.data;
    if (m_transfer.name == "flash") {
        int major = m_config.flashedMajor, minor = m_config.flashedMinor;
        if (m_config.imageVersion) {
            m_config.imageVersion(m_transfer.data, major, minor);
        } else {
            FindImageVersion(m_transfer.data, major, minor);
        }
        m_pendingMajor = major;
        m_pendingMinor = minor;
        m_restartUntil = Clock::now() + std::chrono::milliseconds(std::max(1, m_config.restartSilenceMs));
    } else if (fallsBack) {
        m_pendingMajor = m_config.major;
        m_pendingMinor = m_config.minor;
        m_restartUntil = Clock::now() + std::chrono::milliseconds(std::max(1, m_config.restartSilenceMs));
    }
    // A restart that never ends: the ACK already queued still goes out.
    if (dies) m_restartUntil = Clock::time_point::max();
}

}  // namespace sim
