// The echo test on Linux: one ICMP echo request through a datagram ICMP
// socket or a raw one.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "network/network_waits.h"
#include "network/tftp_client.h"
#include "network/udp_command.h"
#include "network/unique_fd.h"
#include "network/wait_readable_posix.h"

namespace {

uint16_t InternetChecksum(const uint8_t* data, std::size_t length) {
    uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < length; i += 2) sum += (uint32_t{data[i]} << 8) | data[i + 1];
    if (length % 2 != 0) sum += uint32_t{data[length - 1]} << 8;
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum & 0xFFFF);
}

UniqueFd OpenEchoSocket(EchoSocketKind kind, bool& raw) {
    if (kind != EchoSocketKind::Raw) {
        UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP));
        if (fd.Valid() || kind == EchoSocketKind::Datagram) {
            raw = false;
            return fd;
        }
    }
    raw = true;
    return UniqueFd(::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP));
}

// Identifier and sequence of our requests: several runs on one host (and a
// raw socket sees every echo reply of the host) must not take each other's.
uint16_t NextEchoSequence() {
    static std::atomic<unsigned> counter{0};
    return static_cast<uint16_t>(++counter);
}

}  // namespace

int EchoModule(const std::string& address, EchoSocketKind kind) {

    bool raw = false;
    const UniqueFd sock = OpenEchoSocket(kind, raw);
    if (!sock.Valid()) return NET_ECHO_UNAVAILABLE;

    sockaddr_in dest{};
    dest.sin_family = AF_INET;
    if (::inet_pton(AF_INET, address.c_str(), &dest.sin_addr) != 1) return NET_ECHO_FAILED;

    const uint16_t id = static_cast<uint16_t>(::getpid() & 0xFFFF);
    const uint16_t sequence = NextEchoSequence();
    std::array<uint8_t, 8 + sizeof ECHO_PAYLOAD> request{};
    request[0] = ICMP_ECHO;
    request[4] = static_cast<uint8_t>(id >> 8);
    request[5] = static_cast<uint8_t>(id & 0xFF);
    request[6] = static_cast<uint8_t>(sequence >> 8);
    request[7] = static_cast<uint8_t>(sequence & 0xFF);
    std::memcpy(request.data() + 8, ECHO_PAYLOAD, sizeof ECHO_PAYLOAD);
    const uint16_t checksum = InternetChecksum(request.data(), request.size());
    request[2] = static_cast<uint8_t>(checksum >> 8);
    request[3] = static_cast<uint8_t>(checksum & 0xFF);

    if (::sendto(sock.Get(), request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&dest), sizeof dest) < 0)
        return NET_ECHO_FAILED;

    // Any echo reply to this request counts; its contents are not examined.
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(CurrentNetworkWaits().echoReplyMs);
    std::array<uint8_t, 1024> buffer{};
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return NET_ECHO_FAILED;
        const int ready = WaitReadable(sock.Get(), static_cast<int>(left));
        if (ready <= 0) return NET_ECHO_FAILED;
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        const ssize_t got = ::recvfrom(sock.Get(), buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return NET_ECHO_FAILED;
        }
        std::size_t offset = 0;
        if (raw) {
            // A raw socket hands over the IP header as well, and every ICMP
            // packet of the host: our own request on loopback included.
            if (got < 1) continue;
            offset = std::size_t{buffer[0] & 0x0Fu} * 4;
            if (from.sin_addr.s_addr != dest.sin_addr.s_addr) continue;
        }
        if (static_cast<std::size_t>(got) < offset + 8) continue;
        const uint8_t* icmp = buffer.data() + offset;
        if (icmp[0] != ICMP_ECHOREPLY) continue;
        const uint16_t replySequence = static_cast<uint16_t>((icmp[6] << 8) | icmp[7]);
        if (replySequence != sequence) continue;
        // The kernel puts its own identifier into datagram-socket requests and
        // filters the replies by it; on a raw socket we must check ours.
        if (raw && static_cast<uint16_t>((icmp[4] << 8) | icmp[5]) != id) continue;
        return NET_OK;
    }
}
