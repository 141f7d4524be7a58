#include "tests/support/loopback_tftpd.h"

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

bool LoopbackTftpd::Installed() const { return ::access(m_program.c_str(), X_OK) == 0; }

// A read request for a file that is not there: a serving tftpd answers with
// an ERROR packet.
bool LoopbackTftpd::Answers() const {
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

bool LoopbackTftpd::Start(const CommandLine& commandLine) {
    if (!Installed()) {
        m_error = m_program + " is not installed";
        return false;
    }
    std::mt19937 random(std::random_device{}() ^ static_cast<unsigned>(::getpid()));
    for (int attempt = 0; attempt < 10; ++attempt) {
        m_address = "127." + std::to_string(20 + random() % 200) + "." + std::to_string(random() % 256) + "." +
                    std::to_string(2 + random() % 250);
        std::vector<std::string> args = commandLine(m_address);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        // A group of its own, so that Stop also ends the per-transfer children.
        posix_spawnattr_setpgroup(&attr, 0);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        pid_t pid = -1;
        const int rc = ::posix_spawn(&pid, m_program.c_str(), nullptr, &attr, argv.data(), environ);
        posix_spawnattr_destroy(&attr);
        if (rc != 0) {
            m_error = "cannot start " + m_program;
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
    m_error = m_name + " did not come up on a loopback address";
    return false;
}

void LoopbackTftpd::Stop() {
    if (m_pid <= 0) return;
    ::kill(-m_pid, SIGTERM);
    // atftpd waits for its transfer threads on SIGTERM, and a transfer whose
    // client went away waits out its retries: after two seconds the group is
    // killed.
    int status = 0;
    for (int i = 0; i < 100 && ::waitpid(m_pid, &status, WNOHANG) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (i == 99) {
            ::kill(-m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
        }
    }
    m_pid = -1;
}
