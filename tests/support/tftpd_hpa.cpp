#include "tests/support/tftpd_hpa.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

extern char** environ;

bool TftpdHpa::Installed() { return ::access(Program(), X_OK) == 0; }

// A read request for a file that is not there: a serving tftpd answers with
// an ERROR packet.
bool TftpdHpa::Answers() const {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(69);
    ::inet_pton(AF_INET, m_address.c_str(), &to.sin_addr);
    static const char request[] = "\0\1trtq-probe-absent\0octet";
    (void)::sendto(fd, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    pollfd p{fd, POLLIN, 0};
    const bool answered = ::poll(&p, 1, 200) == 1;
    ::close(fd);
    return answered;
}

bool TftpdHpa::Start(const std::string& directory) {
    if (!Installed()) {
        m_error = std::string(Program()) + " is not installed";
        return false;
    }
    std::mt19937 random(std::random_device{}() ^ static_cast<unsigned>(::getpid()));
    for (int attempt = 0; attempt < 10; ++attempt) {
        m_address = "127." + std::to_string(20 + random() % 200) + "." + std::to_string(random() % 256) + "." +
                    std::to_string(2 + random() % 250);
        const std::string listen = m_address + ":69";
        // -L foreground, -c create new files, -s serve from the directory,
        // -u root stays the owner of the test's directory, -U 000 leaves the
        // created files readable.
        std::vector<std::string> args{Program(), "-L", "-a", listen, "-c", "-s", "-u", "root", "-U", "000", directory};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        // A group of its own, so that Stop also ends the per-transfer children.
        posix_spawnattr_setpgroup(&attr, 0);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        pid_t pid = -1;
        const int rc = ::posix_spawn(&pid, Program(), nullptr, &attr, argv.data(), environ);
        posix_spawnattr_destroy(&attr);
        if (rc != 0) {
            m_error = "cannot start " + std::string(Program());
            return false;
        }
        m_pid = pid;
        for (int wait = 0; wait < 25; ++wait) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;  // could not bind that address; try another
                break;
            }
            if (Answers()) return true;
        }
        Stop();
    }
    m_error = "tftpd-hpa did not come up on a loopback address";
    return false;
}

void TftpdHpa::Stop() {
    if (m_pid <= 0) return;
    ::kill(-m_pid, SIGTERM);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
}
