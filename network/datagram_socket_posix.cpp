#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>

#include "network/datagram_socket.h"
#include "network/wait_readable_posix.h"

// Gives 1 when poll reports an event, 0 on timeout and -1 on failure. POLLERR also counts as 1, so
// the receive that follows fetches the pending error.
int WaitReadable(int fd, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Taken anew each round, so signals cannot stretch the wait: 500 ms interrupted after 200
        // polls again for at most 300. A negative rest becomes 0, since poll would take it as no
        // limit.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(std::max<long long>(0, left.count())));
        if (r > 0) return (p.revents & POLLNVAL) ? -1 : 1;
        if (r == 0) return 0;
        if (errno != EINTR) return -1;
    }
}

namespace {

int Fd(std::intptr_t handle) { return static_cast<int>(handle); }

sockaddr_in ToSockaddr(const Ipv4Endpoint& endpoint) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(endpoint.address);
    a.sin_port = htons(endpoint.port);
    return a;
}

}  // namespace

bool ParseIpv4Address(const std::string& text, uint32_t& address) {
    in_addr a{};
    if (::inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
    address = ntohl(a.s_addr);
    return true;
}

DatagramSocket::DatagramSocket(DatagramSocket&& other) noexcept
    : m_handle(std::exchange(other.m_handle, -1)), m_receiveTimeoutMs(std::exchange(other.m_receiveTimeoutMs, -1)) {}

DatagramSocket& DatagramSocket::operator=(DatagramSocket&& other) noexcept {
    if (this != &other) {
        Close();
        m_handle = std::exchange(other.m_handle, -1);
        m_receiveTimeoutMs = std::exchange(other.m_receiveTimeoutMs, -1);
    }
    return *this;
}

// The new socket replaces the old one only once it is ready, so a bound old port stays taken while
// the new one is chosen. A failure closes the old socket too and leaves the object invalid.
int DatagramSocket::Open(bool bind) {
    // Linux sockets need no library start-up, so there is no NET_SOCKET_START case.
    DatagramSocket fresh;
    fresh.m_handle = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (!fresh.Valid()) {
        Close();
        return NET_SOCKET_CREATE;
    }
    if (bind) {
        const sockaddr_in any = ToSockaddr(Ipv4Endpoint{INADDR_ANY, 0});
        if (::bind(Fd(fresh.m_handle), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
            Close();
            return NET_SOCKET_BIND;
        }
    }
    *this = std::move(fresh);
    return NET_OK;
}

void DatagramSocket::Close() {
    if (m_handle >= 0) ::close(Fd(m_handle));
    m_handle = -1;
    m_receiveTimeoutMs = -1;
}

bool DatagramSocket::Valid() const { return m_handle >= 0; }

void DatagramSocket::SendTo(const uint8_t* data, std::size_t length, const Ipv4Endpoint& to) {
    if (!Valid()) return;
    const sockaddr_in a = ToSockaddr(to);
    TraceDatagram('>', to, data, length);
    (void)::sendto(Fd(m_handle), data, length, 0, reinterpret_cast<const sockaddr*>(&a), sizeof a);
}

int DatagramSocket::Wait(int timeoutMs) { return Valid() ? WaitReadable(Fd(m_handle), timeoutMs) : -1; }

std::ptrdiff_t DatagramSocket::ReceiveFrom(uint8_t* buffer, std::size_t size, Ipv4Endpoint& from) {
    sockaddr_in a{};
    socklen_t length = sizeof a;
    const ssize_t got = ::recvfrom(Fd(m_handle), buffer, size, 0, reinterpret_cast<sockaddr*>(&a), &length);
    if (got < 0) return (errno == EINTR || errno == EAGAIN) ? RECEIVE_AGAIN : RECEIVE_FAILED;
    // An IPv4 socket hears only IPv4 senders; anything else is passed over.
    if (a.sin_family != AF_INET) return RECEIVE_AGAIN;
    from.address = ntohl(a.sin_addr.s_addr);
    from.port = ntohs(a.sin_port);
    TraceDatagram('<', from, buffer, static_cast<std::size_t>(got));
    return got;
}

std::ptrdiff_t DatagramSocket::ReceiveWithin(uint8_t* buffer, std::size_t size, Ipv4Endpoint& from, int timeoutMs) {
    if (!Valid()) return RECEIVE_FAILED;
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(0, timeoutMs));
    for (;;) {
        const long long left = std::max<long long>(
            0, std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count());
        int flags = 0;
        if (left == 0) {
            flags = MSG_DONTWAIT;  // a timeout of 0 would block for ever
        } else if (left != m_receiveTimeoutMs) {
            const timeval tv{static_cast<time_t>(left / 1000), static_cast<suseconds_t>(left % 1000 * 1000)};
            if (::setsockopt(Fd(m_handle), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return RECEIVE_FAILED;
            m_receiveTimeoutMs = static_cast<int>(left);
        }
        sockaddr_in a{};
        socklen_t length = sizeof a;
        const ssize_t got = ::recvfrom(Fd(m_handle), buffer, size, flags, reinterpret_cast<sockaddr*>(&a), &length);
        if (got < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (Clock::now() >= deadline || left == 0) return RECEIVE_TIMED_OUT;
                continue;  // woken early (a signal without SA_RESTART): the rest of the time
            }
            if (errno == EINTR) continue;
            return RECEIVE_FAILED;
        }
        if (a.sin_family != AF_INET) return RECEIVE_AGAIN;
        from.address = ntohl(a.sin_addr.s_addr);
        from.port = ntohs(a.sin_port);
        return got;
    }
}

uint16_t DatagramSocket::LocalPort() const {
    sockaddr_in a{};
    socklen_t length = sizeof a;
    if (!Valid() || ::getsockname(Fd(m_handle), reinterpret_cast<sockaddr*>(&a), &length) != 0) return 0;
    return ntohs(a.sin_port);
}

bool LocalFile::Open(const std::string& path) {
    Close();
    // A FIFO must not block the open, and a directory is no file to send.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    m_handle = fd;
    struct stat st{};
    // Asked of the open descriptor, so the answer holds for this very file even if the path is
    // replaced meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) Close();
    return Valid();
}

void LocalFile::Close() {
    if (m_handle >= 0) ::close(Fd(m_handle));
    m_handle = -1;
}

long long LocalFile::Size() {
    if (!Valid()) return 0;
    // Leaves the offset at the end, so a Read on the same object would then give 0; the TFTP put
    // sizes the file through one object and reads it through another.
    const off_t end = ::lseek(Fd(m_handle), 0, SEEK_END);
    return end > 0 ? static_cast<long long>(end) : 0;
}

std::ptrdiff_t LocalFile::Read(uint8_t* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(Fd(m_handle), buffer, size);
        if (n < 0 && errno == EINTR) continue;
        return n < 0 ? -1 : n;
    }
}
