#include "network/udp_command.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "network/network_waits.h"
#include "network/tftp_client.h"
#include "network/unique_fd.h"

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

int PingModule(const std::string& address, EchoSocketKind kind) {
    TargetAddress = address.substr(0, 255);

    bool raw = false;
    const UniqueFd sock = OpenEchoSocket(kind, raw);
    if (!sock.Valid()) return NET_ECHO_UNAVAILABLE;

    sockaddr_in dest{};
    dest.sin_family = AF_INET;
    if (::inet_pton(AF_INET, TargetAddress.c_str(), &dest.sin_addr) != 1) return NET_ECHO_FAILED;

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

std::string PingModuleMessage(int result, const std::string& address) {
    if (result == NET_ECHO_UNAVAILABLE) return "Unable to locate ICMP.DLL !\nTFTP-Error Code: 2004";
    return "PING couldn't send to: " + address + " !\nTFTP-Error Code: 2005";
}

int HexDigitValue(char c) {
    if (static_cast<unsigned char>(c) < '0') return 0;
    constexpr std::string_view digits = "0123456789abcdef";
    const std::size_t pos = digits.find(static_cast<char>(static_cast<unsigned char>(c) | 0x20));
    return pos == std::string_view::npos ? 0 : static_cast<int>(pos);
}

bool ParseIdentificationReply(const std::string& replyText, int& major, int& minor) {
    major = 0;
    minor = 0;
    if (replyText.rfind("0x35", 0) != 0) return false;
    // Characters 5 to 8 of the reply text are the two version bytes; a digit
    // the reply does not have counts as 0.
    auto digit = [&replyText](std::size_t index) {
        return index < replyText.size() ? HexDigitValue(replyText[index]) : 0;
    };
    major = digit(4) * 16 + digit(5);
    minor = digit(6) * 16 + digit(7);
    return true;
}

std::size_t ParseUdpPayload(std::string& token, std::array<uint8_t, 1024>& datagram, bool& hex) {
    if (token.size() > TOKEN_MAX_CHARS) token.resize(TOKEN_MAX_CHARS);
    for (char& c : token) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (token.rfind("0X", 0) != 0) {
        hex = false;
        std::memcpy(datagram.data(), token.data(), token.size());
        datagram[token.size()] = '\n';
        return token.size() + 1;
    }
    hex = true;
    std::size_t length = 0;
    for (std::size_t i = 2; i + 1 < token.size(); i += 2)
        datagram[length++] = static_cast<uint8_t>((HexDigitValue(token[i]) << 4) | HexDigitValue(token[i + 1]));
    return length;
}

std::string FormatUdpReply(std::span<const uint8_t> received, bool hex, std::size_t capacity) {
    std::string text;
    if (capacity == 0) return text;
    const std::size_t room = capacity - 1;  // the terminating zero of a text buffer
    if (hex) {
        if (room < 3) return text;
        text = "0x";
        char pair[3];
        for (const uint8_t byte : received) {
            if (text.size() + 2 + 1 > room) break;  // keep whole bytes and the line feed
            std::snprintf(pair, sizeof pair, "%02x", byte);
            text += pair;
        }
        text += '\n';
        return text;
    }
    const auto end = std::find(received.begin(), received.end(), uint8_t{0});
    text.assign(received.begin(), end);
    if (text.size() + 1 > room) text.resize(room > 0 ? room - 1 : 0);
    if (room > 0) text += '\n';
    return text;
}

int SendUdpCommand(std::string& command, std::size_t bufferSize) {
    std::array<std::string, 3> tokens;
    if (SplitCommand(command, tokens) < 2) return NET_USAGE;
    const auto cut = [bufferSize](std::string text) {
        if (bufferSize == 0) return std::string();
        if (text.size() > bufferSize - 1) text.resize(bufferSize - 1);
        return text;
    };

    const UniqueFd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
    if (!sock.Valid()) return NET_UDP_SOCKET;

    sockaddr_in dest{};
    dest.sin_family = AF_INET;
    // The port is read the way atoi reads it; the datagram goes to its low 16 bits.
    dest.sin_port = htons(static_cast<uint16_t>(std::strtol(tokens[0].c_str(), nullptr, 10)));
    const bool destValid = ::inet_pton(AF_INET, TargetAddress.c_str(), &dest.sin_addr) == 1;

    std::array<uint8_t, 1024> datagram{};
    bool hex = false;
    const std::size_t length = ParseUdpPayload(tokens[1], datagram, hex);
    if (destValid)
        (void)::sendto(sock.Get(), datagram.data(), length, 0, reinterpret_cast<const sockaddr*>(&dest), sizeof dest);

    const int ready = WaitReadable(sock.Get(), CurrentNetworkWaits().udpReplyMs);
    if (ready < 0) {
        command.clear();
        return NET_UDP_WAIT;
    }
    if (ready == 0) {
        command = cut("0x00");
        return NET_OK;
    }
    std::array<uint8_t, NET_BUFFER_SIZE> received{};
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    const ssize_t got = ::recvfrom(sock.Get(), received.data(), received.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (got >= 0 && from.sin_addr.s_addr != dest.sin_addr.s_addr) {
        command = cut("0x00");
        return NET_OK;
    }
    const std::size_t count = got > 0 ? static_cast<std::size_t>(got) : 0;
    command = FormatUdpReply(std::span<const uint8_t>(received.data(), count), hex,
                             std::min(bufferSize, NET_BUFFER_SIZE));
    return NET_OK;
}

std::string UdpCommandMessage(int result) {
    switch (result) {
    case NET_USAGE:
        return "internal error! UDP-Usage: port senddata -> 0xXXXX or 'STRING'\nTFTP-Error Code: 2006";
    case NET_UDP_SOCKET:
        return "Can't create UDP-socket !\nTFTP-Error Code: 2007";
    default:
        return "Unknown error by send UDP-Cmd !\nTFTP-Error Code: 2000";
    }
}
