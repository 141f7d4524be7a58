#pragma once
// TFTP write client (RFC 1350 with the "tsize" option of RFC 2349): one file per
// call, from a local path to a remote name on the module at TargetAddress.
// The client only writes; it never sends an ERROR packet.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// Result codes of the network exchanges (0 is success).
enum : int {
    NET_OK = 0,
    NET_UNKNOWN_ERROR = 2000,
    NET_SOCKET_START = 2001,  // socket library start-up (Winsock); does not occur on Linux
    NET_SOCKET_CREATE = 2002,
    NET_SOCKET_BIND = 2003,
    NET_ECHO_UNAVAILABLE = 2004,
    NET_ECHO_FAILED = 2005,
    NET_USAGE = 2006,
    NET_UDP_SOCKET = 2007,
    NET_UDP_WAIT = 2008,
    TFTP_FILE_NOT_FOUND = 2009,
    TFTP_FILE_REOPEN = 2010,
    TFTP_WAIT_FAILED = 2011,
    TFTP_NO_ANSWER = 2012,
    TFTP_PEER_ERROR = 2013,
    TFTP_FILE_READ = 2014,
    TFTP_ACK_NUMBER = 2015,
};

inline constexpr uint16_t TFTP_PORT = 69;
inline constexpr std::size_t TFTP_BLOCK_SIZE = 512;
inline constexpr std::size_t NET_BUFFER_SIZE = 1024;  // send and receive buffers
inline constexpr std::size_t TOKEN_MAX_CHARS = 255;   // one token of a command
inline constexpr int TFTP_MAX_RETRIES = 4;

// The module's address as dotted-decimal text (at most 255 characters); set by
// PingModule, read once at the start of every put and by every UDP command.
extern std::string TargetAddress;

// The transfer socket is the UDP socket of the put under way (or of the last
// one); it is replaced by every OpenTransferSocket, which the network Connect
// and every put call.
//
// Creates a fresh UDP socket bound to any address and port 0 and puts it in
// place of the previous one, whose port it never reuses. NET_OK,
// NET_SOCKET_START (Windows only), NET_SOCKET_CREATE or NET_SOCKET_BIND (no
// socket is left then).
int OpenTransferSocket();
// Closes the transfer socket; the next put opens a fresh one anyway.
void CloseTransferSocket();
// The local port of the transfer socket; 0 when there is none.
uint16_t TransferSocketPort();

// An IPv4 address and a UDP port, both in host byte order: how the put names
// its peer without any platform's socket types.
struct Ipv4Endpoint {
    uint32_t address = 0;
    uint16_t port = 0;
};

// What DatagramChannel::ReceiveFrom returns when it has no datagram to give.
inline constexpr std::ptrdiff_t RECEIVE_FAILED = -1;
// The receive was interrupted or found nothing after all: wait again.
inline constexpr std::ptrdiff_t RECEIVE_AGAIN = -2;
// DatagramSocket::ReceiveWithin: no datagram came in the time given.
inline constexpr std::ptrdiff_t RECEIVE_TIMED_OUT = -3;

// Where a put shows its progress: the status line (byte counts) and the
// progress bar (0 to 100).
class TransferDisplay {
public:
    virtual ~TransferDisplay() = default;
    virtual void ShowTransferStatus(const std::string& text) = 0;
    virtual void SetTransferProgress(int position) = 0;
};

// What the module said in an ERROR packet (result TFTP_PEER_ERROR).
struct TftpErrorReply {
    int code = 0;
    std::string text;
};

// Writes the file named by the command ("local_filename remote_filename") to
// UDP port 69 of TargetAddress, from a fresh socket (a new transfer
// identifier). Returns one of the result codes above, or NET_SOCKET_CREATE /
// NET_SOCKET_BIND when that socket could not be had.
int TftpPut(const std::string& command, TftpErrorReply& reply, TransferDisplay& display);
// The same with the request sent to another port; the program always uses
// TFTP_PORT, tests may use an unprivileged one.
int TftpPutToPort(const std::string& command, TftpErrorReply& reply, TransferDisplay& display,
                  uint16_t requestPort);

// The datagram socket a put speaks through. The program's puts use
// TransferSocket; a test can hand in a channel of its own and play the module
// without a network.
class DatagramChannel {
public:
    virtual ~DatagramChannel() = default;
    // A fresh transfer identifier for a new put: NET_OK, or the socket's error code.
    virtual int Open() = 0;
    // A failed send is not reported: it shows up as timeouts.
    virtual void SendTo(const uint8_t* data, std::size_t length, const Ipv4Endpoint& to) = 0;
    // 1 a datagram waits, 0 timed out, -1 the wait failed.
    virtual int Wait(int timeoutMs) = 0;
    // One IPv4 datagram of at most `size` bytes and its sender: its length,
    // RECEIVE_AGAIN or RECEIVE_FAILED.
    virtual std::ptrdiff_t ReceiveFrom(uint8_t* buffer, std::size_t size, Ipv4Endpoint& from) = 0;
};
// TftpPutToPort through `channel` instead of TransferSocket.
int TftpPutThrough(DatagramChannel& channel, const std::string& command, TftpErrorReply& reply,
                   TransferDisplay& display, uint16_t requestPort);
// The same to `address` instead of TargetAddress.
int TftpPutThrough(DatagramChannel& channel, const std::string& address, const std::string& command,
                   TftpErrorReply& reply, TransferDisplay& display, uint16_t requestPort);

class DatagramSocket;  // network/datagram_socket.h
// A put from `socket`, opened anew for it in place of its previous socket, to
// UDP port `requestPort` of `address`: how the network steps send, with the
// socket and the address of their target.
int TftpPutFrom(DatagramSocket& socket, const std::string& address, const std::string& command,
                TftpErrorReply& reply, TransferDisplay& display, uint16_t requestPort = TFTP_PORT);

// Splits text at runs of blank, comma, tab and line feed (not carriage return)
// into at most slots.size() tokens of at most TOKEN_MAX_CHARS characters each.
// Returns the number of tokens stored.
int SplitCommand(std::string_view text, std::span<std::string> slots);

// The local file name as the put's messages show it: the command text before
// its first blank, or "incorrect filename!" when it has none.
std::string TftpMessageFileName(const std::string& command);
// The box text for a result of TftpPut other than 0.
std::string TftpPutMessage(int result, const std::string& fileName, const TftpErrorReply& reply);
// The error code that box shows.
int TftpPutCode(int result);
// The box text for a result of OpenTransferSocket other than 0.
std::string StartNetworkMessage(int result);
// The error code that box shows.
int StartNetworkCode(int result);
