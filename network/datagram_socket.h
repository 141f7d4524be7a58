#pragma once
// The platform's side of the network exchanges: a UDP socket, the text form
// of an IPv4 address and the local file a put reads. datagram_socket_posix.cpp
// and datagram_socket_win32.cpp implement it; nothing here names a platform type.
#include <cstddef>
#include <cstdint>
#include <string>

#include "network/tftp_client.h"

// Dotted-decimal text to an address in host byte order; false for any other text.
bool ParseIpv4Address(const std::string& text, uint32_t& address);

// A line of the wire trace for a datagram sent to ('>') or received from
// ('<') `peer`; nothing while no trace is open.
void TraceDatagram(char direction, const Ipv4Endpoint& peer, const uint8_t* data, std::size_t length);

// Owns one UDP socket over IPv4; closes it on destruction.
class DatagramSocket {
public:
    DatagramSocket() = default;
    ~DatagramSocket() { Close(); }
    DatagramSocket(DatagramSocket&& other) noexcept;
    DatagramSocket& operator=(DatagramSocket&& other) noexcept;
    DatagramSocket(const DatagramSocket&) = delete;
    DatagramSocket& operator=(const DatagramSocket&) = delete;

    // Opens a fresh socket in place of this one's (which stays open until the
    // fresh one is had), bound to any address and port 0 when `bind` is set
    // (always on Windows, where an unbound socket cannot be waited on).
    // NET_OK, NET_SOCKET_START, NET_SOCKET_CREATE or NET_SOCKET_BIND; no socket
    // is left after a failure.
    int Open(bool bind);
    void Close();
    bool Valid() const;

    // A failed send is not reported.
    void SendTo(const uint8_t* data, std::size_t length, const Ipv4Endpoint& to);
    // Waits until a datagram is there: 1 there is one, 0 timed out, -1 the
    // wait failed. Interrupted waits resume with the time that is left.
    int Wait(int timeoutMs);
    // One datagram of at most `size` bytes and its sender: its length,
    // RECEIVE_AGAIN or RECEIVE_FAILED.
    std::ptrdiff_t ReceiveFrom(uint8_t* buffer, std::size_t size, Ipv4Endpoint& from);
    // Wait and ReceiveFrom in one: waits up to `timeoutMs` for a datagram and
    // takes it; RECEIVE_TIMED_OUT when none came. On Linux the wait is the
    // receive itself (one system call a datagram instead of two).
    std::ptrdiff_t ReceiveWithin(uint8_t* buffer, std::size_t size, Ipv4Endpoint& from, int timeoutMs);
    // The port the socket is bound to; 0 when it is not.
    uint16_t LocalPort() const;

private:
    // A file descriptor on Linux, a SOCKET on Windows; -1 for none on both.
    std::intptr_t m_handle = -1;
    // The receive timeout set on the socket now (Linux), -1 none set yet:
    // each put waits the same time for every answer, so it is set once.
    int m_receiveTimeoutMs = -1;
};

// Owns one regular file opened for reading; closes it on destruction.
class LocalFile {
public:
    LocalFile() = default;
    ~LocalFile() { Close(); }
    LocalFile(const LocalFile&) = delete;
    LocalFile& operator=(const LocalFile&) = delete;

    // Opens the file at `path` (UTF-8). False for a path that is no regular
    // file (a directory, a FIFO, a device) or that cannot be opened; opening a
    // FIFO never blocks.
    bool Open(const std::string& path);
    void Close();
    bool Valid() const { return m_handle != -1; }
    // The file's size in bytes; 0 when it cannot be told.
    long long Size();
    // Reads up to `size` bytes: the count read, 0 at the end, -1 when the read failed.
    std::ptrdiff_t Read(uint8_t* buffer, std::size_t size);

private:
    std::intptr_t m_handle = -1;
};
