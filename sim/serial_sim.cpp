#include "sim/serial_sim.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace sim {

unsigned BaudOfSpeedCode(unsigned speedCode) {
    struct Row {
        speed_t code;
        unsigned baud;
    };
    static const Row kRows[] = {
        {B50, 50},       {B75, 75},       {B110, 110},       {B134, 134},       {B150, 150},
        {B200, 200},     {B300, 300},     {B600, 600},       {B1200, 1200},     {B1800, 1800},
        {B2400, 2400},   {B4800, 4800},   {B9600, 9600},     {B19200, 19200},   {B38400, 38400},
        {B57600, 57600}, {B115200, 115200}, {B230400, 230400}, {B460800, 460800},
    };
    for (const auto& row : kRows) {
        if (row.code == speedCode) {
            return row.baud;
        }
    }
    return 0;
}

namespace {

// What a UART running at another speed makes of a byte: never a character of
// the protocol (top bit set), so noise can't be taken for a command or a reply.
uint8_t Garble(uint8_t byte) { return static_cast<uint8_t>(0x80u | ((byte ^ 0x5Au) & 0x7Fu)); }

// TRTQ_SIM_TRACE=1 prints every chunk and line change with its time on
// stderr: what a test that failed only on a busy machine saw on its line.
// A chunk is shown with the line's and the emulated device's speed; a change
// of the line settings with the new speed and the parity the device follows.
void Trace(const char* what, const uint8_t* bytes, size_t count, unsigned lineBaud, unsigned deviceBaud,
           const char* secondLabel = "device")
{
    static const bool on = std::getenv("TRTQ_SIM_TRACE") != nullptr;
    if (!on) {
        return;
    }
    static const auto start = std::chrono::steady_clock::now();
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    std::string hex;
    for (size_t i = 0; i < count && i < 48; ++i) {
        char b[4];
        std::snprintf(b, sizeof b, "%02x", bytes[i]);
        hex += b;
    }
    std::fprintf(stderr, "sim %10.3f ms %-8s line %6u %-6s %6u %zu: %s\n", static_cast<double>(us.count()) / 1000.0,
                 what, lineBaud, secondLabel, deviceBaud, count, hex.c_str());
}

void CloseFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// A pty hands what is written to its slave to the master only once the
// kernel has moved it there, tens of microseconds later; a cable begins to
// carry a byte when it is written. The least of a few crossings, measured
// before the line is served: a crossing hardly ever takes less, so a line
// that counts its bytes from the moment it saw them less this time still does
// not start them before they were written.
std::chrono::nanoseconds MeasurePtyCrossing(int slave, int master) {
    constexpr int kTries = 16;
    auto least = std::chrono::nanoseconds::max();
    for (int i = 0; i < kTries && least.count() > 0; ++i) {
        const uint8_t probe = 0;
        const auto start = std::chrono::steady_clock::now();
        pollfd pfd{master, POLLIN, 0};
        uint8_t taken[16];
        if (::write(slave, &probe, 1) != 1 || ::poll(&pfd, 1, 1000) != 1) {
            least = std::chrono::nanoseconds(0);
            break;
        }
        const auto seen = std::chrono::steady_clock::now();
        if (::read(master, taken, sizeof taken) != 1) {
            least = std::chrono::nanoseconds(0);
            break;
        }
        least = std::min(least, std::chrono::duration_cast<std::chrono::nanoseconds>(seen - start));
    }
    // A probe that is still on its way must not reach the device as the
    // program's first byte.
    ::tcflush(master, TCIFLUSH);
    return least;
}

}  // namespace

class SerialSim::Line : public SimLine {
public:
    explicit Line(SerialSim& owner) : m_owner(owner) {}
    void Send(const uint8_t* bytes, size_t count) override { m_owner.Transmit(bytes, count); }

private:
    SerialSim& m_owner;
};

SerialSim::SerialSim(std::shared_ptr<SimDevice> device) : m_device(std::move(device)) {}

SerialSim::~SerialSim() { Stop(); }

bool SerialSim::Start() {
    if (m_running || !m_device) {
        return m_running;
    }
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_master < 0) {
        return false;
    }
    if (::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0) {
        CloseFd(m_master);
        return false;
    }
    char name[128] = {};
    if (::ptsname_r(m_master, name, sizeof name) != 0) {
        CloseFd(m_master);
        return false;
    }
    m_slavePath = name;
    // Holding a slave descriptor keeps the master readable while the program
    // has the port closed (otherwise reads fail with EIO) and lets us read the
    // line settings the program put on the slave.
    m_slaveKeep = ::open(m_slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_slaveKeep < 0) {
        CloseFd(m_master);
        return false;
    }
    termios tio{};
    if (::tcgetattr(m_slaveKeep, &tio) == 0) {
        // Raw from the start, at the modules' default speed: nothing is echoed
        // back before the program configures the port. EXTPROC makes every
        // later change of the settings a notice on the master (packet mode);
        // a program that configures a port raw keeps the flag.
        ::cfmakeraw(&tio);
        tio.c_lflag |= EXTPROC;
        ::cfsetispeed(&tio, B19200);
        ::cfsetospeed(&tio, B19200);
        ::tcsetattr(m_slaveKeep, TCSANOW, &tio);
        m_changesAnnounced = (tio.c_lflag & EXTPROC) != 0;
    }
    m_ptyCrossing = MeasurePtyCrossing(m_slaveKeep, m_master);
    int on = 1;
    m_packetMode = ::ioctl(m_master, TIOCPKT, &on) == 0;
    m_changesAnnounced = m_changesAnnounced && m_packetMode;
    m_followedBaud = LineBaud();
    m_followedParity = LineParity();
    m_speedsInDoubt.clear();
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        CloseFd(m_slaveKeep);
        CloseFd(m_master);
        return false;
    }
    m_wakeRead = pipeFds[0];
    m_wakeWrite = pipeFds[1];
    m_running = true;
    m_thread = std::thread([this] { Serve(); });
    return true;
}

void SerialSim::Stop() {
    if (m_running) {
        const char stop = 'x';
        [[maybe_unused]] auto n = ::write(m_wakeWrite, &stop, 1);
        m_thread.join();
        m_running = false;
    }
    if (!m_linkPath.empty()) {
        // Another emulator may have taken the name meanwhile: its link stays.
        std::error_code ec;
        if (std::filesystem::read_symlink(m_linkPath, ec) == std::filesystem::path(m_slavePath) && !ec) {
            std::filesystem::remove(m_linkPath, ec);
        }
        m_linkPath.clear();
    }
    CloseFd(m_wakeRead);
    CloseFd(m_wakeWrite);
    CloseFd(m_slaveKeep);
    CloseFd(m_master);
}

bool SerialSim::CreateLink(const std::string& linkPath) {
    m_linkError.clear();
    if (m_slavePath.empty() || linkPath.empty()) {
        return false;
    }
    std::error_code ec;
    const std::filesystem::path link(linkPath);
    if (link.has_parent_path()) {
        std::filesystem::create_directories(link.parent_path(), ec);
    }
    // Only a stale symlink is replaced; a regular file or device there is not
    // ours, and a link to a pseudo-terminal that still exists belongs to a
    // running emulator (a pty vanishes with the last holder of its master).
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(link, ec))) {
        if (std::filesystem::exists(std::filesystem::status(link, ec))) {
            m_linkError = "it points to " + std::filesystem::read_symlink(link, ec).string() +
                          ", which is still open (another trtq-sim?)";
            return false;
        }
        std::filesystem::remove(link, ec);
    }
    std::filesystem::create_symlink(m_slavePath, link, ec);
    if (ec) {
        m_linkError = ec.message();
        return false;
    }
    m_linkPath = linkPath;
    return true;
}

unsigned SerialSim::LineBaud() const {
    termios tio{};
    if (m_slaveKeep < 0 || ::tcgetattr(m_slaveKeep, &tio) != 0) {
        return 0;
    }
    return BaudOfSpeedCode(::cfgetospeed(&tio));
}

namespace {

int ParityOfSettings(const termios& tio) {
    if ((tio.c_iflag & INPCK) == 0) {
        return 0;
    }
    return (tio.c_cflag & PARODD) != 0 ? 1 : 2;
}

}  // namespace

int SerialSim::LineParity() const {
    termios tio{};
    if (m_slaveKeep < 0 || ::tcgetattr(m_slaveKeep, &tio) != 0) {
        return 0;
    }
    return ParityOfSettings(tio);
}

void SerialSim::Serve() {
    Line line(*this);
    auto lastInput = std::chrono::steady_clock::now();
    bool idleDone = true;
    for (;;) {
        pollfd fds[2] = {{m_master, POLLIN | POLLPRI, 0}, {m_wakeRead, POLLIN, 0}};
        auto wait = std::chrono::nanoseconds(std::chrono::milliseconds(10));
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_adapterHeld.empty()) {
                wait = std::clamp(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                      m_adapterDeadline - std::chrono::steady_clock::now()),
                                  std::chrono::nanoseconds(0), wait);
            }
        }
        timespec ts{};
        ts.tv_sec = static_cast<time_t>(wait.count() / 1'000'000'000);
        ts.tv_nsec = static_cast<long>(wait.count() % 1'000'000'000);
        const int ready = ::ppoll(fds, 2, &ts, nullptr);
        if (ready < 0 && errno != EINTR) {
            break;
        }
        if (fds[1].revents & POLLIN) {
            break;
        }
        std::vector<LineChunk> toMonitor;
        std::function<void(const LineChunk&)> monitor;
        if (fds[0].revents & (POLLIN | POLLPRI)) {
            if (ReadLine(line)) {
                lastInput = std::chrono::steady_clock::now();
                idleDone = false;
            }
        } else if (fds[0].revents & (POLLHUP | POLLERR)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_adapterHeld.empty() && std::chrono::steady_clock::now() >= m_adapterDeadline) {
                FlushAdapter(true);
            }
            if (!idleDone && std::chrono::steady_clock::now() - lastInput >= m_idleTime) {
                idleDone = true;
                m_device->Idle(line);
            }
            toMonitor.swap(m_monitorQueue);
            monitor = m_monitor;
        }
        if (monitor) {
            for (const auto& chunk : toMonitor) {
                monitor(chunk);
            }
        }
    }
}

// Reads until the master is empty. A read of an empty master first waits for
// the bytes the kernel is still moving across the pty, so once it reports
// nothing, every byte written before the last change notice has been taken.
bool SerialSim::ReadLine(SimLine& line) {
    std::vector<uint8_t> buffer(4097);
    bool input = false;
    for (int reads = 0; reads < 64; ++reads) {
        const ssize_t n = ::read(m_master, buffer.data(), buffer.size());
        if (n > 0) {
            if (!m_packetMode) {
                TakeInput(buffer.data(), static_cast<size_t>(n), line);
                input = true;
            } else if (buffer[0] == TIOCPKT_DATA) {
                if (n > 1 && m_changesAnnounced) {
                    // A read looks for a notice before it waits for the bytes
                    // still crossing the pty: bytes written after a change made
                    // meanwhile come out ahead of its notice. The settings read
                    // now tell of that change as the notice would.
                    TakeLineChange();
                }
                TakeInput(buffer.data() + 1, static_cast<size_t>(n) - 1, line);
                input = input || n > 1;
            } else {
                TakeLineChange();
            }
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_speedsInDoubt.clear();
        } else if (n < 0) {
            // The slave side is gone for the moment (EIO); don't spin.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return input;
    }
    return input;
}

// A notice from the kernel: the program changed the line settings (or
// flushed). Bytes still queued may predate it.
void SerialSim::TakeLineChange() {
    termios tio{};
    const bool read = m_slaveKeep >= 0 && ::tcgetattr(m_slaveKeep, &tio) == 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!read) {
        return;
    }
    if ((tio.c_lflag & EXTPROC) == 0) {
        // The program cleared the flag: no further notices will come, so
        // from now on bytes are judged at the speed seen when they are read.
        m_changesAnnounced = false;
        m_speedsInDoubt.clear();
    }
    m_followedParity = ParityOfSettings(tio);
    const unsigned now = BaudOfSpeedCode(::cfgetospeed(&tio));
    Trace("settings", nullptr, 0, now, m_followedParity, "parity");
    if (now != m_followedBaud) {
        if (std::find(m_speedsInDoubt.begin(), m_speedsInDoubt.end(), m_followedBaud) == m_speedsInDoubt.end()) {
            m_speedsInDoubt.push_back(m_followedBaud);
        }
        m_followedBaud = now;
    }
}

void SerialSim::TakeInput(const uint8_t* data, size_t count, SimLine& line) {
    if (count == 0) {
        return;
    }
    // Without notices (written on this thread only) the speed seen now is
    // the best there is.
    const unsigned seen = m_changesAnnounced ? 0 : LineBaud();
    const int seenParity = m_changesAnnounced ? 0 : LineParity();
    std::lock_guard<std::mutex> lock(m_mutex);
    const int lineParity = m_changesAnnounced ? m_followedParity : seenParity;
    const unsigned deviceBaud = m_device->Baud();
    unsigned lineBaud = m_changesAnnounced ? m_followedBaud : seen;
    if (m_changesAnnounced && lineBaud != deviceBaud && m_device->MidTransfer() &&
        std::find(m_speedsInDoubt.begin(), m_speedsInDoubt.end(), deviceBaud) != m_speedsInDoubt.end()) {
        lineBaud = deviceBaud;
    }
    std::vector<uint8_t> bytes(data, data + count);
    Record({true, bytes, lineBaud, deviceBaud});
    if (m_hangUpWhen && m_hangUpWhen(m_receivedBytes)) {
        // Closing the master hangs up every descriptor of the slave and
        // removes its node; the serving loop then has nothing left to poll.
        m_hangUpWhen = nullptr;
        CloseFd(m_master);
        m_hungUp = true;
        return;
    }
    if (m_loseByteWhen) {
        const size_t first = m_receivedBytes.size() - count;
        for (size_t i = 0; i < count; ++i) {
            if (m_loseByteWhen(std::span<const uint8_t>(m_receivedBytes.data(), first + i + 1))) {
                m_loseByteWhen = nullptr;
                m_byteLost = true;
                bytes.erase(bytes.begin() + static_cast<long>(i));
                break;
            }
        }
    }
    if ((m_inputPacing || m_device->PacedInput()) && deviceBaud > 0) {
        // Bytes queue behind the previous ones on the line, and none starts
        // before it was written, which was no later than now less the pty's
        // least crossing: the last byte arrives no sooner than a cable would
        // deliver it. (Starting earlier to make up for the time the read took
        // would let a device answer before the program's last byte could have
        // crossed.)
        const auto byteTime = std::chrono::nanoseconds(
            static_cast<long long>(10'000'000'000.0 / (deviceBaud * (1.0 + static_cast<double>(m_programRatePpm) / 1e6))));
        const auto now = std::chrono::steady_clock::now();
        const auto start = std::max(now - m_ptyCrossing, m_inputArrived);
        m_inputArrived = start + byteTime * static_cast<long>(count);
        WaitUntil(m_inputArrived);
    }
    if (!m_silent && !bytes.empty()) {
        if (lineBaud == deviceBaud && lineParity == m_device->Parity()) {
            m_device->Receive(bytes.data(), bytes.size(), line);
        } else if (m_wrongSpeed == WrongSpeed::Garble) {
            for (auto& b : bytes) {
                b = Garble(b);
            }
            m_device->Receive(bytes.data(), bytes.size(), line);
        }
    }
}

// Runs on the serving thread with m_mutex held (called from the device).
void SerialSim::Transmit(const uint8_t* bytes, size_t count) {
    if (m_silent || count == 0) {
        return;
    }
    std::vector<uint8_t> out(bytes, bytes + count);
    if (m_replyFilter) {
        m_replyFilter(out);
    }
    if (m_replyLimit && out.size() > *m_replyLimit) {
        out.resize(*m_replyLimit);
    }
    if (out.empty()) {
        return;
    }
    const unsigned lineBaud = LineBaud();
    const unsigned deviceBaud = m_device->Baud();
    Record({false, out, lineBaud, deviceBaud});
    if (lineBaud != deviceBaud || LineParity() != m_device->Parity()) {
        if (m_wrongSpeed == WrongSpeed::Drop) {
            return;
        }
        for (auto& b : out) {
            b = Garble(b);
        }
    }
    if (m_pacing && deviceBaud > 0) {
        WaitUntil(std::chrono::steady_clock::now() + std::chrono::microseconds(10'000'000ull * out.size() / deviceBaud));
    }
    if (m_usbLatency.count() > 0) {
        if (m_adapterHeld.empty()) {
            m_adapterDeadline = std::chrono::steady_clock::now() + m_usbLatency;
        }
        m_adapterHeld.insert(m_adapterHeld.end(), out.begin(), out.end());
        FlushAdapter(false);
        return;
    }
    WriteMaster(out.data(), out.size());
}

namespace {
// Data bytes of one USB packet of an FTDI chip (64 bytes, two of them status).
constexpr size_t kAdapterPacket = 62;
}  // namespace

void SerialSim::FlushAdapter(bool all) {
    size_t sent = 0;
    while (m_adapterHeld.size() - sent >= kAdapterPacket) {
        WriteMaster(m_adapterHeld.data() + sent, kAdapterPacket);
        sent += kAdapterPacket;
    }
    if (all && sent < m_adapterHeld.size()) {
        WriteMaster(m_adapterHeld.data() + sent, m_adapterHeld.size() - sent);
        sent = m_adapterHeld.size();
    }
    if (sent > 0) {
        m_adapterHeld.erase(m_adapterHeld.begin(), m_adapterHeld.begin() + static_cast<long>(sent));
        // What is left started to wait when the packet before it left.
        m_adapterDeadline = std::chrono::steady_clock::now() + m_usbLatency;
    }
}

void SerialSim::WriteMaster(const uint8_t* bytes, size_t count) {
    if (m_master < 0) {
        return;
    }
    size_t done = 0;
    int stalls = 0;
    while (done < count) {
        const ssize_t n = ::write(m_master, bytes + done, count - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR) && stalls++ < 100) {
            // The program isn't reading; a real line would lose the bytes
            // after a while too.
            pollfd pfd{m_master, POLLOUT, 0};
            ::poll(&pfd, 1, 1);
            continue;
        }
        break;
    }
}

void SerialSim::Record(LineChunk chunk) {
    Trace(chunk.fromProgram ? "program" : "device", chunk.bytes.data(), chunk.bytes.size(), chunk.lineBaud,
          chunk.deviceBaud);
    if (chunk.fromProgram) {
        m_receivedTotal += chunk.bytes.size();
        m_receivedBytes.insert(m_receivedBytes.end(), chunk.bytes.begin(), chunk.bytes.end());
        m_received.notify_all();
    }
    if (m_monitor) {
        m_monitorQueue.push_back(chunk);
    }
    m_log.push_back(std::move(chunk));
}

std::vector<uint8_t> SerialSim::Received() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_receivedBytes;
}

std::vector<uint8_t> SerialSim::Sent() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<uint8_t> all;
    for (const auto& chunk : m_log) {
        if (!chunk.fromProgram) {
            all.insert(all.end(), chunk.bytes.begin(), chunk.bytes.end());
        }
    }
    return all;
}

std::vector<LineChunk> SerialSim::Log() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_log;
}

void SerialSim::ClearLog() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_log.clear();
    m_receivedTotal = 0;
    m_receivedBytes.clear();
}

bool SerialSim::WaitForReceived(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_received.wait_for(lock, timeout, [&] { return m_receivedTotal >= count; });
}

void SerialSim::SetMonitor(std::function<void(const LineChunk&)> monitor) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_monitor = std::move(monitor);
}

void SerialSim::SetWrongSpeed(WrongSpeed mode) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_wrongSpeed = mode;
}

void SerialSim::SetSilent(bool silent) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_silent = silent;
}

void SerialSim::SetReplyLimit(std::optional<size_t> bytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_replyLimit = bytes;
}

void SerialSim::SetReplyFilter(std::function<void(std::vector<uint8_t>&)> filter) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_replyFilter = std::move(filter);
}

void SerialSim::WaitUntil(std::chrono::steady_clock::time_point end) const {
    constexpr auto kSpun = std::chrono::microseconds(400);
    if (!m_preciseTiming) {
        std::this_thread::sleep_until(end);
        return;
    }
    std::this_thread::sleep_until(end - kSpun);
    while (std::chrono::steady_clock::now() < end) {
    }
}

void SerialSim::SetPacing(bool pace) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pacing = pace;
}

void SerialSim::SetInputPacing(bool pace) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_inputPacing = pace;
}

void SerialSim::SetProgramRateOffset(long ppm) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_programRatePpm = ppm;
}

void SerialSim::SetUsbLatency(std::chrono::milliseconds latency) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_usbLatency = latency;
    if (latency.count() <= 0) {
        FlushAdapter(true);
    }
}

void SerialSim::HangUpWhen(std::function<bool(const std::vector<uint8_t>&)> when) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hangUpWhen = std::move(when);
}

void SerialSim::LoseByteWhen(std::function<bool(std::span<const uint8_t>)> when) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_loseByteWhen = std::move(when);
}

void SerialSim::SetIdleTime(std::chrono::milliseconds idle) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_idleTime = idle;
}

}  // namespace sim
