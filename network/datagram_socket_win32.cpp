// Winsock 2 sockets and Win32 file reads behind the platform-neutral socket
// and file classes.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mswsock.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "network/datagram_socket.h"
#include "network/winsock_start_win32.h"

bool StartWinsock() {
    // Once per process; the library stays up until the process ends.
    static const bool started = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

namespace {

SOCKET Sock(std::intptr_t handle) { return static_cast<SOCKET>(handle); }

sockaddr_in ToSockaddr(const Ipv4Endpoint& endpoint) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(endpoint.address);
    a.sin_port = htons(endpoint.port);
    return a;
}

std::wstring Widen(const std::string& text) {
    if (text.empty()) return {};
    const int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                                        nullptr, 0);
    if (n <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

}  // namespace

bool ParseIpv4Address(const std::string& text, uint32_t& address) {
    if (!StartWinsock()) return false;
    in_addr a{};
    if (::inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
    address = ntohl(a.s_addr);
    return true;
}

DatagramSocket::DatagramSocket(DatagramSocket&& other) noexcept : m_handle(std::exchange(other.m_handle, -1)) {}

DatagramSocket& DatagramSocket::operator=(DatagramSocket&& other) noexcept {
    if (this != &other) {
        Close();
        m_handle = std::exchange(other.m_handle, -1);
    }
    return *this;
}

int DatagramSocket::Open(bool /*bind: Winsock cannot wait on an unbound socket, so it always is*/) {
    if (!StartWinsock()) {
        Close();
        return NET_SOCKET_START;
    }
    DatagramSocket fresh;
    // Not inherited: the socket stays with this process, as with SOCK_CLOEXEC.
    const SOCKET s = ::WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) {
        Close();
        return NET_SOCKET_CREATE;
    }
    fresh.m_handle = static_cast<std::intptr_t>(s);
    // Windows reports an ICMP port-unreachable for an earlier send as a failed
    // receive on an unconnected UDP socket; Linux does not. Turned off, so a
    // module that is not listening yet costs a timeout and no error.
    BOOL report = FALSE;
    DWORD returned = 0;
    (void)::WSAIoctl(s, SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &returned, nullptr, nullptr);
    const sockaddr_in any = ToSockaddr(Ipv4Endpoint{INADDR_ANY, 0});
    if (::bind(s, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
        Close();
        return NET_SOCKET_BIND;
    }
    *this = std::move(fresh);
    return NET_OK;
}

void DatagramSocket::Close() {
    if (m_handle != -1) ::closesocket(Sock(m_handle));
    m_handle = -1;
}

bool DatagramSocket::Valid() const { return m_handle != -1; }

void DatagramSocket::SendTo(const uint8_t* data, std::size_t length, const Ipv4Endpoint& to) {
    if (!Valid()) return;
    const sockaddr_in a = ToSockaddr(to);
    TraceDatagram('>', to, data, length);
    (void)::sendto(Sock(m_handle), reinterpret_cast<const char*>(data), static_cast<int>(length), 0,
                   reinterpret_cast<const sockaddr*>(&a), sizeof a);
}

int DatagramSocket::Wait(int timeoutMs) {
    if (!Valid()) return -1;
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const long long left = std::max<long long>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(Sock(m_handle), &readable);
        timeval timeout{static_cast<long>(left / 1000), static_cast<long>(left % 1000 * 1000)};
        const int r = ::select(0, &readable, nullptr, nullptr, &timeout);
        if (r > 0) return 1;
        if (r == 0) return 0;
        if (::WSAGetLastError() != WSAEINTR) return -1;
    }
}

std::ptrdiff_t DatagramSocket::ReceiveWithin(uint8_t* buffer, std::size_t size, Ipv4Endpoint& from, int timeoutMs) {
    const int ready = Wait(timeoutMs);
    if (ready < 0) return RECEIVE_FAILED;
    if (ready == 0) return RECEIVE_TIMED_OUT;
    return ReceiveFrom(buffer, size, from);
}

std::ptrdiff_t DatagramSocket::ReceiveFrom(uint8_t* buffer, std::size_t size, Ipv4Endpoint& from) {
    sockaddr_in a{};
    int length = sizeof a;
    const int got = ::recvfrom(Sock(m_handle), reinterpret_cast<char*>(buffer), static_cast<int>(size), 0,
                               reinterpret_cast<sockaddr*>(&a), &length);
    std::ptrdiff_t count = got;
    if (got == SOCKET_ERROR) {
        switch (::WSAGetLastError()) {
        case WSAEMSGSIZE:
            // A longer datagram fills the buffer and loses its rest, as on Linux.
            count = static_cast<std::ptrdiff_t>(size);
            break;
        case WSAEINTR:
        case WSAEWOULDBLOCK:
        case WSAECONNRESET:  // what is left of an ICMP error for an earlier send
            return RECEIVE_AGAIN;
        default:
            return RECEIVE_FAILED;
        }
    }
    if (a.sin_family != AF_INET) return RECEIVE_AGAIN;
    from.address = ntohl(a.sin_addr.s_addr);
    from.port = ntohs(a.sin_port);
    TraceDatagram('<', from, buffer, static_cast<std::size_t>(count));
    return count;
}

uint16_t DatagramSocket::LocalPort() const {
    sockaddr_in a{};
    int length = sizeof a;
    if (!Valid() || ::getsockname(Sock(m_handle), reinterpret_cast<sockaddr*>(&a), &length) != 0) return 0;
    return ntohs(a.sin_port);
}

bool LocalFile::Open(const std::string& path) {
    Close();
    const std::wstring wide = Widen(path);
    if (wide.empty()) return false;
    // Shared with writers and deleters, as a Linux open is. A pipe or a device
    // is no file to send; a directory does not open without backup semantics.
    const HANDLE file = ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    m_handle = reinterpret_cast<std::intptr_t>(file);
    if (::GetFileType(file) != FILE_TYPE_DISK) Close();
    return Valid();
}

void LocalFile::Close() {
    if (m_handle != -1) ::CloseHandle(reinterpret_cast<HANDLE>(m_handle));
    m_handle = -1;
}

long long LocalFile::Size() {
    LARGE_INTEGER size{};
    if (!Valid() || !::GetFileSizeEx(reinterpret_cast<HANDLE>(m_handle), &size)) return 0;
    return size.QuadPart > 0 ? static_cast<long long>(size.QuadPart) : 0;
}

std::ptrdiff_t LocalFile::Read(uint8_t* buffer, std::size_t size) {
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    if (!::ReadFile(reinterpret_cast<HANDLE>(m_handle), buffer, want, &got, nullptr)) return -1;
    return static_cast<std::ptrdiff_t>(got);
}
