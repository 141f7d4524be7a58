/*
 * Opens a pseudo-terminal pair whose slave plays the serial device while the test works on the
 * master. The constructor stops at the first failing step and Ok() tells whether both ends are
 * open; the destructor releases what was reached. Write and Read loop over partial transfers and
 * interrupted calls.
 */
#include "tests/support/pty.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

namespace {
// Without raw mode the terminal would echo bytes back to the master and translate or act on
// control characters in binary data.
void MakeRaw(int fd) {
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) return;
    cfmakeraw(&tio);
    tcsetattr(fd, TCSANOW, &tio);
}
}  // namespace

PtyPair::PtyPair(std::string linkPath) {
    m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_master < 0) return;
    char name[128] = {};
    if (grantpt(m_master) != 0 || unlockpt(m_master) != 0 || ptsname_r(m_master, name, sizeof name) != 0) {
        close(m_master);
        m_master = -1;
        return;
    }
    m_slavePath = name;
    m_slave = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_slave < 0) return;
    MakeRaw(m_slave);
    if (!linkPath.empty()) {
        // A link left under this name would make symlink fail. m_linkPath is set only on success,
        // so the destructor removes only a link made here.
        unlink(linkPath.c_str());
        if (symlink(m_slavePath.c_str(), linkPath.c_str()) == 0) m_linkPath = std::move(linkPath);
    }
}

PtyPair::~PtyPair() {
    if (!m_linkPath.empty()) unlink(m_linkPath.c_str());
    if (m_slave >= 0) close(m_slave);
    if (m_master >= 0) close(m_master);
}

bool PtyPair::Write(const std::vector<uint8_t>& bytes) const {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(m_master, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool PtyPair::Write(const std::string& text) const { return Write(std::vector<uint8_t>(text.begin(), text.end())); }

std::vector<uint8_t> PtyPair::Read(std::size_t count, int timeoutMs) const {
    std::vector<uint8_t> bytes;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (bytes.size() < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd pfd{m_master, POLLIN, 0};
        const int ready = poll(&pfd, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        uint8_t chunk[512];
        // Takes no more than was asked, so later bytes wait for the next call: for a count of 600
        // it wants 512, then 88.
        const std::size_t want = std::min(sizeof chunk, count - bytes.size());
        const ssize_t n = read(m_master, chunk, want);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    return bytes;
}

bool PtyPair::SlaveSettings(termios& tio) const { return tcgetattr(m_master, &tio) == 0; }

void PtyPair::HangUp() {
    if (m_master >= 0) close(m_master);
    // The -1 keeps the destructor from closing a descriptor number that may have been reused by
    // then.
    m_master = -1;
}
