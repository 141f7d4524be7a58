#include "network/udp_command.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "network/datagram_socket.h"
#include "network/network_waits.h"
#include "network/tftp_client.h"

std::string PingModuleMessage(int result, const std::string& address) {
    if (result == NET_ECHO_UNAVAILABLE) return "Unable to locate ICMP.DLL !\nTFTP-Error Code: 2004";
    return "PING couldn't send to: " + address + " !\nTFTP-Error Code: 2005";
}

int PingModuleCode(int result) { return result == NET_ECHO_UNAVAILABLE ? 2004 : 2005; }

int HexDigitValue(char c) {
    // Setting bit 0x20 below turns 'A' into 'a', but it would also turn control characters into
    // digits, 0x11 into '1' for one; this test keeps them at 0.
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
    // "0x350112" and a line feed give major 0 * 16 + 1 = 1 and minor 1 * 16 + 2 = 18.
    major = digit(4) * 16 + digit(5);
    minor = digit(6) * 16 + digit(7);
    return true;
}

std::size_t ParseUdpPayload(std::string& token, std::array<uint8_t, 1024>& datagram, bool& hex) {
    // The cut to 255 characters keeps a text payload and its line feed inside the 1024 bytes of
    // the datagram.
    if (token.size() > TOKEN_MAX_CHARS) token.resize(TOKEN_MAX_CHARS);
    // Upper-casing comes before the prefix test, so "0x" and "0X" both match; a text payload goes
    // out in capitals too.
    for (char& c : token) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (token.rfind("0X", 0) != 0) {
        hex = false;
        std::memcpy(datagram.data(), token.data(), token.size());
        datagram[token.size()] = '\n';
        return token.size() + 1;
    }
    hex = true;
    std::size_t length = 0;
    // A last digit without a partner is dropped: "0x123" gives the single byte 0x12, and "0x"
    // alone an empty datagram.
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
            // With capacity 8, room is 7: two bytes fit, as "0x", four digits and the line feed
            // make 7, and a third is left out.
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

int PingModule(const std::string& address, EchoSocketKind kind) {
    TargetAddress = address.substr(0, 255);
    return EchoModule(TargetAddress, kind);
}

int SendUdpCommand(std::string& command, std::size_t bufferSize) { return SendUdpCommandTo(TargetAddress, command, bufferSize); }

int SendUdpCommandTo(const std::string& address, std::string& command, std::size_t bufferSize) {
    std::array<std::string, 3> tokens;
    if (SplitCommand(command, tokens) < 2) return NET_USAGE;
    const auto cut = [bufferSize](std::string text) {
        if (bufferSize == 0) return std::string();
        if (text.size() > bufferSize - 1) text.resize(bufferSize - 1);
        return text;
    };

    DatagramSocket sock;
    // Unbound: the send binds it (and Windows binds it at once).
    if (sock.Open(false) != NET_OK) return NET_UDP_SOCKET;

    Ipv4Endpoint dest{};
    // The port is read the way atoi reads it; the datagram goes to its low 16 bits.
    dest.port = static_cast<uint16_t>(std::strtol(tokens[0].c_str(), nullptr, 10));
    const bool destValid = ParseIpv4Address(address, dest.address);

    std::array<uint8_t, 1024> datagram{};
    bool hex = false;
    const std::size_t length = ParseUdpPayload(tokens[1], datagram, hex);
    if (destValid) sock.SendTo(datagram.data(), length, dest);

    const int ready = sock.Wait(CurrentNetworkWaits().udpReplyMs);
    if (ready < 0) {
        command.clear();
        return NET_UDP_WAIT;
    }
    if (ready == 0) {
        command = cut("0x00");
        return NET_OK;
    }
    std::array<uint8_t, NET_BUFFER_SIZE> received{};
    Ipv4Endpoint from{};
    const std::ptrdiff_t got = sock.ReceiveFrom(received.data(), received.size(), from);
    if (got >= 0 && from.address != dest.address) {
        command = cut("0x00");
        return NET_OK;
    }
    const std::size_t count = got > 0 ? static_cast<std::size_t>(got) : 0;
    command = FormatUdpReply(std::span<const uint8_t>(received.data(), count), hex,
                             std::min(bufferSize, NET_BUFFER_SIZE));
    return NET_OK;
}

int UdpCommandCode(int result) {
    switch (result) {
    case NET_USAGE: return 2006;
    case NET_UDP_SOCKET: return 2007;
    default: return 2000;
    }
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
