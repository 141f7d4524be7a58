// The serial port on POSIX termios: poll(), FIONREAD, TIOCEXCL and flock.
#include "serial/serial_port.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <string>
#include <thread>

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include "common/wire_trace.h"
#include "serial/com_map.h"
#include "serial/port_holder.h"
#include "serial/serial_port_platform.h"
#include "serial/ui_hooks.h"

namespace {

using serial_detail::Clock;
using serial_detail::IsProtocolRate;
using serial_detail::ReadTiming;

struct SpeedEntry {
    unsigned baud;
    speed_t code;
};

// Every rate the kernel knows, so that a port left at an unusual rate by
// someone else still reads back as what it is.
constexpr SpeedEntry kSpeeds[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},       {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000},
};

bool SpeedCode(unsigned baud, speed_t& code) {
    for (const auto& entry : kSpeeds) {
        if (entry.baud == baud) {
            code = entry.code;
            return true;
        }
    }
    return false;
}

unsigned SpeedBaud(speed_t code) {
    for (const auto& entry : kSpeeds) {
        if (entry.code == code) return entry.baud;
    }
    return 0;
}

int ParityOf(const termios& tio) {
    if ((tio.c_cflag & PARENB) == 0) return PARITY_NONE;
    return (tio.c_cflag & PARODD) != 0 ? PARITY_ODD : PARITY_EVEN;
}

bool GetState(int fd, termios& tio) { return tcgetattr(fd, &tio) == 0; }
// TCSETS takes the kernel's record, which the C library's begins with
// (flags, line discipline, control characters); it reads no further.
static_assert(offsetof(termios, c_cflag) == 8 && offsetof(termios, c_line) == 16 && offsetof(termios, c_cc) == 17,
              "the C library's termios no longer starts like the kernel's");
// A speed change while the driver still sends would put the tail of the last
// request on the line at the new speed (the legacy end record gets no reply,
// and the line goes back to 19200 right after it). Wait, bounded, until the
// output queue is empty, then let the driver finish its FIFO before the
// change (TCSADRAIN returns at once on a pty, which has no transmitter).
void DrainOutput(int fd) {
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    int pending = 0;
    while (ioctl(fd, TIOCOUTQ, &pending) == 0 && pending > 0 && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
bool SetState(int fd, const termios& tio) {
    DrainOutput(fd);
    return tcsetattr(fd, TCSADRAIN, &tio) == 0;
}

}  // namespace

class ComPort {
public:
    ComPort(int fd, std::string path) : m_fd(fd), m_path(std::move(path)) {}
    ComPort(const ComPort&) = delete;
    ComPort& operator=(const ComPort&) = delete;
    ~ComPort() {
        // The exclusive flag belongs to the device, not to the descriptor, and
        // outlives it on a pty whose master stays open; drop it, but only when
        // this holder set it.
        if (m_exclusive) ioctl(m_fd, TIOCNXCL);
        close(m_fd);
    }

    int Fd() const { return m_fd; }
    const std::string& Path() const { return m_path; }
    // Locks the device against every other opener: the lock keeps out
    // cooperating serial tools (root ones included), TIOCEXCL every other
    // non-root opener. A device someone else holds is left as it is.
    bool TakeExclusive() {
        if (!isatty(m_fd) || IsHeldExclusive(m_fd) || flock(m_fd, LOCK_EX | LOCK_NB) != 0) return false;
        // Tools that lock by UUCP lock file rather than flock.
        if (UucpLockHolder(m_path) != 0) {
            flock(m_fd, LOCK_UN);
            return false;
        }
        if (ioctl(m_fd, TIOCEXCL) != 0) return false;
        m_exclusive = true;
        return true;
    }
    ReadTiming& Timing() { return m_timing; }
    // The device went away (unplugged adapter, pty master closed): once the
    // kernel has hung the line up, nothing will ever arrive on it again.
    bool Gone() const { return m_gone; }
    void MarkGone() { m_gone = true; }

    void SetLineRate(unsigned baud) { m_line.SetLineRate(baud); }
    // `count` bytes handed to the driver by a write that began at `start`.
    void NoteWritten(Clock::time_point start, std::size_t count) { m_line.NoteWritten(start, count); }
    // The earliest moment the last byte written can have left the port.
    Clock::time_point LineFree() const { return m_line.LineFree(); }
    Clock::time_point EarliestLineFree() const { return m_line.EarliestFree(); }

private:
    int m_fd;
    serial_detail::LineClock m_line;
    bool m_exclusive = false;
    bool m_gone = false;
    std::string m_path;
    ReadTiming m_timing;
};

void ComPortDeleter::operator()(ComPort* port) const noexcept {
    serial_detail::TraceEvent(port, "close", "");
    wire_trace::ForgetPort(port);
    std::default_delete<ComPort>()(port);
}

namespace {

// The errors of a device that is no longer there: a hung-up line (EIO), a
// removed USB adapter (ENXIO, ENODEV).
bool IsGoneError(int error) { return error == EIO || error == ENXIO || error == ENODEV; }

// How much of a wait's end is polled rather than slept (see TimedRead).
constexpr std::chrono::nanoseconds kPolledEnd = std::chrono::microseconds(40);

// One read with the port's read timing. Reads never block: the descriptor has
// VMIN = VTIME = 0, poll() does the waiting against a monotonic clock. Once
// `enough` bytes are in, the gap that ends the read is `tailInterval` instead
// of the port's interval.
}  // namespace

bool serial_detail::TimedRead(ComPort& port, uint8_t* buffer, std::size_t count, std::size_t& got, std::size_t enough,
                              std::chrono::microseconds tailInterval) {
    got = 0;
    const ReadTiming& timing = port.Timing();
    const Clock::time_point start = Clock::now();
    const Clock::time_point totalDeadline =
        start + timing.totalConstant + timing.totalMultiplier * static_cast<long>(count);
    Clock::time_point lastByte{};
    while (got < count) {
        const Clock::time_point now = Clock::now();
        Clock::time_point deadline = totalDeadline;
        const std::chrono::microseconds interval = got >= enough ? tailInterval : timing.interval;
        if (got > 0 && interval.count() > 0 && lastByte + interval < deadline) {
            deadline = lastByte + interval;
        }
        if (now >= deadline) break;
        // The wake-up after a timed sleep comes some tens of microseconds late
        // (more in a virtual machine); the quiet that ends a reply is sat out
        // once a record, so its last stretch is polled instead of slept.
        const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now);
        const auto sleep = wait > kPolledEnd ? wait - kPolledEnd : std::chrono::nanoseconds(0);
        timespec ts{};
        ts.tv_sec = static_cast<time_t>(sleep.count() / 1000000000);
        ts.tv_nsec = static_cast<long>(sleep.count() % 1000000000);
        pollfd pfd{port.Fd(), POLLIN, 0};
        const int ready = ppoll(&pfd, 1, &ts, nullptr);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (ready == 0) continue;  // the deadline check above ends the loop
        const ssize_t n = read(port.Fd(), buffer + got, count - got);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
            lastByte = Clock::now();
            continue;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // A hang-up (the device went away, a pty peer closed) or a read error.
        if ((n < 0 && IsGoneError(errno)) || (pfd.revents & POLLHUP) != 0) port.MarkGone();
        if (n < 0 || (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return false;
    }
    return true;
}

std::chrono::microseconds serial_detail::ReadInterval(ComPort& port) { return port.Timing().interval; }

unsigned serial_detail::InputBaud(ComPort& port) {
    termios tio{};
    return GetState(port.Fd(), tio) ? SpeedBaud(cfgetispeed(&tio)) : 0;
}

Clock::time_point serial_detail::LineFree(ComPort& port) { return port.LineFree(); }
Clock::time_point serial_detail::EarliestLineFree(ComPort& port) { return port.EarliestLineFree(); }

bool serial_detail::MarkedGone(ComPort& port) { return port.Gone(); }

bool SetDefaultCommState(ComPort* port) {
    if (port == nullptr) return false;
    termios tio{};
    if (!GetState(port->Fd(), tio)) return false;
    // A raw 8N1 line at 19200 baud. The terminal defaults of Linux (canonical
    // lines, echo, CR/NL translation, signal characters, XON/XOFF, parity
    // marking) would alter the binary bytes of the protocol, so they go too;
    // the serial drivers the device protocol was made for never had them on.
    tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | INPCK | ISTRIP | INLCR | IGNCR | ICRNL |
                                          IXON | IXOFF | IXANY | IUCLC | IMAXBEL);
    tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CREAD | CLOCAL;
    if (cfsetispeed(&tio, B19200) != 0 || cfsetospeed(&tio, B19200) != 0) return false;
    if (!SetState(port->Fd(), tio)) return false;
    port->SetLineRate(19200);
    serial_detail::TraceEvent(port, "speed", "19200");
    serial_detail::TraceEvent(port, "parity", "none");
    // DTR and RTS asserted. A pty has no modem lines and refuses the request;
    // there is nothing to assert then.
    int lines = TIOCM_DTR | TIOCM_RTS;
    if (ioctl(port->Fd(), TIOCMBIS, &lines) != 0 && errno != ENOTTY && errno != EINVAL) return false;
    return true;
}

bool OpenComPort(unsigned portNumber, ComPortHandle& handle) {
    handle.reset();
    if (portNumber < 1 || portNumber > 99) return false;
    const std::string path = ComDevicePath(portNumber);
    // The console line carries the kernel's and a login's traffic.
    if (path.empty() || IsSystemConsole(path)) return false;

    // The quiet that ends a reply lasts a fraction of a millisecond at the
    // higher speeds, and a wait for it would overshoot by the kernel's default
    // timer slack of 50 us, once a record. The waits of the port run on the
    // thread that opens it.
    prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL);

    // Non-blocking for the open itself: a device waiting for carrier must not
    // hang the window.
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    ComPortHandle port(new ComPort(fd, path));
    wire_trace::NamePort(port.get(), "COM" + std::to_string(portNumber));
    serial_detail::TraceEvent(port.get(), "open", path);
    if (!port->TakeExclusive()) return false;
    // The kernel sizes its own queues; only the line settings can fail here.
    if (!SetDefaultCommState(port.get())) return false;
    // A USB serial adapter passes on what it received only when its latency
    // timer runs out (16 ms on an FTDI chip) or its packet is full; the
    // drivers that can lower it (FTDI's to 1 ms) do so for a line asked to
    // run at low latency. A pty and many drivers refuse the request: the line
    // then runs as it is.
    serial_struct serial{};
    if (ioctl(fd, TIOCGSERIAL, &serial) == 0 && (serial.flags & ASYNC_LOW_LATENCY) == 0) {
        serial.flags |= ASYNC_LOW_LATENCY;
        (void)ioctl(fd, TIOCSSERIAL, &serial);
    }
    handle = std::move(port);
    ComPort& opened = *handle;

    // Read timing: reads return at once (VMIN = VTIME = 0) and wait in poll(),
    // 1 ms between bytes, 1 ms + 1 ms per byte in all.
    termios tio{};
    if (!GetState(fd, tio)) {
        CurrentUiHooks().ShowPlainMessage("Could not get communication timeouts !!!");
        return false;
    }
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (!SetState(fd, tio)) {
        CurrentUiHooks().ShowPlainMessage("Could not get communication timeouts !!!");
        return false;
    }
    opened.Timing().interval = std::chrono::milliseconds(1);
    opened.Timing().totalMultiplier = std::chrono::milliseconds(1);
    opened.Timing().totalConstant = std::chrono::milliseconds(1);

    // Waking on a received character is poll() on the descriptor; the
    // descriptor itself goes back to blocking mode so that a write hands every
    // byte to the driver before it returns.
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0) {
        CurrentUiHooks().ShowPlainMessage("Could not get communication mask !!!");
        return false;
    }
    if (fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        CurrentUiHooks().ShowPlainMessage("Could not set communication mask !!!");
        return false;
    }
    return true;
}

bool SetComBaudRate(ComPort* port, unsigned baud) {
    if (port == nullptr) return false;
    termios tio{};
    if (!GetState(port->Fd(), tio)) return false;
    speed_t code{};
    if (IsProtocolRate(baud) && SpeedCode(baud, code)) {
        if (cfsetispeed(&tio, code) != 0 || cfsetospeed(&tio, code) != 0) return false;
    }
    if (!SetState(port->Fd(), tio)) return false;
    termios readBack{};
    if (!GetState(port->Fd(), readBack)) return false;
    port->SetLineRate(SpeedBaud(cfgetospeed(&readBack)));
    serial_detail::TraceEvent(port, "speed", std::to_string(SpeedBaud(cfgetospeed(&readBack))));
    return SpeedBaud(cfgetospeed(&readBack)) == baud && SpeedBaud(cfgetispeed(&readBack)) == baud;
}

bool ComPortGone(ComPort* port) {
    if (port == nullptr) return false;
    if (!port->Gone()) {
        pollfd pfd{port->Fd(), POLLIN, 0};
        if (poll(&pfd, 1, 0) > 0 && (pfd.revents & POLLHUP) != 0) port->MarkGone();
    }
    return port->Gone();
}

std::string ComPortPath(const ComPort* port) { return port != nullptr ? port->Path() : std::string(); }

unsigned ComBaudRate(ComPort* port) {
    termios tio{};
    if (port == nullptr || !GetState(port->Fd(), tio)) return 0;
    return SpeedBaud(cfgetospeed(&tio));
}

bool SetComParity(ComPort* port, int parity) {
    if (port == nullptr) return false;
    termios tio{};
    if (!GetState(port->Fd(), tio)) return false;
    // With parity on, the parity of what comes in is checked too: a byte
    // that arrives with a wrong parity bit is read as 0, not as the byte it
    // seems to be. (A pty keeps INPCK though it clears PARENB, so the far
    // end of an emulated line can still see that the parity is on.)
    switch (parity) {
        case PARITY_NONE:
            tio.c_cflag &= ~static_cast<tcflag_t>(PARENB | PARODD);
            tio.c_iflag &= ~static_cast<tcflag_t>(INPCK);
            break;
        case PARITY_ODD:
            tio.c_cflag |= PARENB | PARODD;
            tio.c_iflag |= INPCK;
            break;
        case PARITY_EVEN:
            tio.c_cflag |= PARENB;
            tio.c_cflag &= ~static_cast<tcflag_t>(PARODD);
            tio.c_iflag |= INPCK;
            break;
        default:
            break;
    }
    // The kernel's own answer, not tcsetattr's: the C library reads the
    // settings back and calls the write failed when the parity bit did not
    // stay, which is always so on a pty (it keeps none). What counts is that
    // the record was written, and the parity in that record.
    DrainOutput(port->Fd());
    if (ioctl(port->Fd(), TCSETSW, &tio) != 0) return false;
    serial_detail::TraceEvent(port, "parity", ParityOf(tio) == PARITY_ODD ? "odd" : ParityOf(tio) == PARITY_EVEN ? "even" : "none");
    return ParityOf(tio) == parity;
}

bool WriteComBytes(ComPort* port, const uint8_t* buffer, unsigned count) {
    if (port == nullptr || (buffer == nullptr && count > 0)) return false;
    serial_detail::TraceBytes(port, '>', buffer, count);
    const Clock::time_point start = Clock::now();
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = write(port->Fd(), buffer + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (IsGoneError(errno)) port->MarkGone();
            return false;
        }
        if (n == 0) return false;
        done += static_cast<std::size_t>(n);
    }
    port->NoteWritten(start, count);
    return true;
}

bool ComInputCount(ComPort* port, unsigned& count) {
    count = 0;
    if (port == nullptr) return false;
    int waiting = 0;
    if (ioctl(port->Fd(), FIONREAD, &waiting) != 0) {
        if (IsGoneError(errno)) port->MarkGone();
        return false;
    }
    if (waiting < 0) return false;
    count = static_cast<unsigned>(waiting);
    return true;
}

bool AwaitComInput(ComPort* port, unsigned ms) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
    unsigned waiting = 0;
    if (port != nullptr) {
        for (;;) {
            if (ComInputCount(port, waiting) && waiting > 0) return true;
            const Clock::time_point now = Clock::now();
            if (now >= deadline) return false;
            const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now);
            timespec ts{};
            ts.tv_sec = static_cast<time_t>(wait.count() / 1000000000);
            ts.tv_nsec = static_cast<long>(wait.count() % 1000000000);
            pollfd pfd{port->Fd(), POLLIN, 0};
            const int ready = ppoll(&pfd, 1, &ts, nullptr);
            if (ready < 0 && errno == EINTR) continue;
            if (ready == 0) return false;
            if (ready > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0 && ComInputCount(port, waiting) &&
                waiting > 0) {
                return true;
            }
            if (ready > 0 && (pfd.revents & POLLHUP) != 0) port->MarkGone();
            break;  // a hang-up or an error: nothing will arrive in this step
        }
    }
    std::this_thread::sleep_until(deadline);
    return ComInputCount(port, waiting) && waiting > 0;
}
