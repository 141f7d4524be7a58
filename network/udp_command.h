#pragma once
// Reachability and identification of a network module: one ICMP echo, and one
// UDP command datagram with one reply.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

// The echo request's data: 31 characters and their terminating zero.
inline constexpr char ECHO_PAYLOAD[32] = "ICMP-Test -> VEXA-TRTQUpdate ZQ";
inline constexpr uint16_t MODULE_UDP_PORT = 7777;

// How the echo request is sent. Automatic tries the datagram ICMP socket
// (allowed to the groups in net.ipv4.ping_group_range) and then a raw one
// (needs CAP_NET_RAW). Windows has one way only (IcmpSendEcho) and ignores it.
enum class EchoSocketKind { Automatic, Datagram, Raw };

// Sets TargetAddress to `address`, sends one echo request with ECHO_PAYLOAD and
// waits for a reply. NET_OK when one came; NET_ECHO_UNAVAILABLE when no ICMP
// socket (on Windows: no ICMP handle) may be opened at all; NET_ECHO_FAILED otherwise (no reply in time,
// an address that is no dotted-decimal text, a send that failed).
int PingModule(const std::string& address, EchoSocketKind kind = EchoSocketKind::Automatic);
// The echo alone, to `address` (at most 255 characters), leaving TargetAddress
// as it is: the network steps keep the address in their target.
int EchoModule(const std::string& address, EchoSocketKind kind = EchoSocketKind::Automatic);
// The box text for a result of PingModule other than 0.
std::string PingModuleMessage(int result, const std::string& address);
// The code that box carries.
int PingModuleCode(int result);

// Runs the UDP command in `command` ("port payload") against TargetAddress and
// puts the reply text in its place, cut to at most bufferSize - 1 characters
// (whole bytes of a hexadecimal reply, its line feed kept). NET_OK,
// NET_USAGE, NET_UDP_SOCKET or NET_UDP_WAIT.
int SendUdpCommand(std::string& command, std::size_t bufferSize);
// The same against `address` instead of TargetAddress.
int SendUdpCommandTo(const std::string& address, std::string& command, std::size_t bufferSize);
// The box text for a result of SendUdpCommand other than 0.
std::string UdpCommandMessage(int result);
// The code that box carries.
int UdpCommandCode(int result);

// Turns a payload token into a datagram: "0x" and digit pairs give bytes,
// anything else is sent as text with a line feed. The token is upper-cased in
// place. Returns the datagram length.
std::size_t ParseUdpPayload(std::string& token, std::array<uint8_t, 1024>& datagram, bool& hex);
// The reply text of a received datagram, at most capacity - 1 characters.
std::string FormatUdpReply(std::span<const uint8_t> received, bool hex, std::size_t capacity = 1024);
// 0 to 15 for a hexadecimal digit of either case; 0 for anything else.
int HexDigitValue(char c);

// The reply text of the identification command (one byte 0x20 to port 7777):
// a TR49M answers 0x35 and its software version as two bytes. True for that
// answer, with the major and minor numbers (a version byte the reply does not
// have counts as 0); false for any other reply text.
bool ParseIdentificationReply(const std::string& replyText, int& major, int& minor);
