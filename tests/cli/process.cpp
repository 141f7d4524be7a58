/*
 * Starts child programs with fork and execv and collects their output. RunProcess blocks and
 * drains two pipes, RunReadingOnly hangs up on its child early, and BackgroundProcess lets the
 * child write to a log file while the test goes on. Each route builds the argument array before
 * the fork, gives the child /dev/null as input and a session of its own, and uses exit status 127
 * when execv fails. A child may be reaped only once, which BackgroundProcess tracks by setting
 * m_pid to -1.
 */
#include "tests/cli/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

// The pointers borrow the strings in `args`, which must stay alive and unchanged until execv. The
// closing null is how execv finds the end.
std::vector<char*> Argv(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// Does one read and appends what came. At end of file or on a real error it closes the descriptor
// and sets the caller's variable to -1, which the loops take as finished; an interrupted read
// leaves it open for another try.
void ReadSome(int& fd, std::string& into) {
    char buf[4096];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
        into.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        ::close(fd);
        fd = -1;
    }
}

void CloseInChild(const std::vector<int>& closed) {
    for (int fd : closed) ::close(fd);
}

}  // namespace

// Drops trailing newlines, then takes the last line: "done\nRESULT 13\n" gives 13, while "RESULT
// 1x" gives -1.
int ProcessResult::Result() const {
    std::string text = out;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    const size_t start = text.rfind('\n');
    const std::string last = text.substr(start == std::string::npos ? 0 : start + 1);
    // rfind at position 0 is a prefix test. "RESULT " has 7 characters, so a line of that size
    // carries no number.
    if (last.rfind("RESULT ", 0) != 0 || last.size() == 7) return -1;
    for (size_t i = 7; i < last.size(); ++i)
        if (last[i] < '0' || last[i] > '9') return -1;
    return std::stoi(last.substr(7));
}

std::string DescriptorTarget(int pid, int fd) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/fd/%d", pid, fd);
    char target[4096];
    // readlink writes no terminating zero, so the string is built from the returned length.
    const ssize_t n = ::readlink(path, target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

std::string BuiltProgram(const std::string& name) { return std::string(TRTQ_BINARY_DIR) + "/" + name; }

ProcessResult RunProcess(const std::vector<std::string>& args, int timeoutMs, const std::vector<int>& closed,
                         const std::function<bool()>& prepare) {
    ProcessResult result;
    int outPipe[2];
    int errPipe[2];
    // Close-on-exec removes the original pipe ends at execv. The copies made by dup2 do not
    // inherit the flag and stay open as the program's output.
    if (::pipe2(outPipe, O_CLOEXEC) != 0) return result;
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        return result;
    }
    auto argv = Argv(args);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int devNull = ::open("/dev/null", O_RDONLY);
        ::dup2(devNull, STDIN_FILENO);
        ::dup2(outPipe[1], STDOUT_FILENO);
        ::dup2(errPipe[1], STDERR_FILENO);
        // Has to follow the dup2 calls, which would open these numbers again.
        CloseInChild(closed);
        ::setsid();  // no controlling terminal: the program must not find one to ask on
        if (prepare && !prepare()) ::_exit(126);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    // The parent's write ends are closed by now; if they were still open, the reads would never
    // see end of file.
    int fds[2] = {outPipe[0], errPipe[0]};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool killed = false;
    // Both pipes are drained in one loop, so a child that fills one of them is not stuck while the
    // parent waits on the other.
    while (fds[0] >= 0 || fds[1] >= 0) {
        // Worked out anew each round, so the timeout covers the whole run and not each read.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ::kill(pid, SIGKILL);
            killed = true;
            break;
        }
        // A finished stream has descriptor -1, which poll ignores.
        pollfd p[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
        if (::poll(p, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
        if (fds[0] >= 0 && p[0].revents) ReadSome(fds[0], result.out);
        if (fds[1] >= 0 && p[1].revents) ReadSome(fds[1], result.err);
    }
    for (int fd : fds)
        if (fd >= 0) ::close(fd);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal keeps the initial -1 here; it is not turned into 128 + n.
    if (!killed && WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
    return result;
}

int RunReadingOnly(const std::vector<std::string>& args, int lines, std::string& seen, int timeoutMs) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
    auto argv = Argv(args);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int devNull = ::open("/dev/null", O_RDONLY);
        ::dup2(devNull, STDIN_FILENO);
        ::dup2(pipeFds[1], STDOUT_FILENO);
        ::dup2(pipeFds[1], STDERR_FILENO);
        ::signal(SIGPIPE, SIG_DFL);
        ::setsid();
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int fd = pipeFds[0];
    // Counts in `seen` itself, so text the caller left there counts too. One read may bring more
    // lines than asked for.
    auto lineCount = [&] { return static_cast<int>(std::count(seen.begin(), seen.end(), '\n')); };
    while (fd >= 0 && lineCount() < lines && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        // Waits in slices of 100 ms so that the deadline is looked at even when the child is
        // silent.
        if (::poll(&p, 1, 100) > 0) ReadSome(fd, seen);
    }
    // Closing before the wait is the point of this function: the child's next write then meets a
    // pipe without a reader.
    if (fd >= 0) ::close(fd);
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        ::usleep(10000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
}

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& args, const std::string& logPath,
                                     const std::vector<int>& closed)
    : m_logPath(logPath) {
    auto argv = Argv(args);
    // In the child m_pid is 0 and the branch below never returns. A failed fork leaves -1, so
    // Started() is false.
    m_pid = ::fork();
    if (m_pid == 0) {
        const int devNull = ::open("/dev/null", O_RDONLY);
        // Both output descriptors are copies of this one and share its file offset, so stdout and
        // stderr do not overwrite each other.
        const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(devNull, STDIN_FILENO);
        ::dup2(log, STDOUT_FILENO);
        ::dup2(log, STDERR_FILENO);
        CloseInChild(closed);
        ::setsid();
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
}

BackgroundProcess::~BackgroundProcess() {
    // Covers a child never started or already reaped. It also keeps -1 away from kill, where it
    // would address every process the user may signal.
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGTERM);
    int status = 0;
    // Give it a moment to remove its links, then make sure it is gone.
    for (int i = 0; i < 300 && ::waitpid(m_pid, &status, WNOHANG) == 0; ++i) ::usleep(10000);
    // If the loop above has reaped the child, this call returns -1 and the kill is skipped; 0
    // means it outlived the 300 rounds of 10 ms, about 3 s.
    if (::waitpid(m_pid, &status, WNOHANG) == 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, &status, 0);
    }
}

int BackgroundProcess::Wait(int timeoutMs) {
    if (m_pid <= 0) return -1;
    int status = 0;
    // Adds up the sleeps instead of reading a clock; a timeout of 0 still checks once.
    for (int waited = 0; waited <= timeoutMs; waited += 10) {
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            // The number is free for reuse once reaped, so it is forgotten; a later Wait returns
            // -1.
            m_pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        ::usleep(10000);
    }
    return -1;
}

bool BackgroundProcess::Running() {
    if (m_pid <= 0) return false;
    int status = 0;
    // This query reaps a finished child and drops its status, so call Wait first when the exit
    // status matters.
    if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_pid = -1;
        return false;
    }
    return true;
}

// Reads the log from the start on each call; text still buffered inside the child is not in it
// yet.
std::string BackgroundProcess::Output() const {
    std::ifstream in(m_logPath);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
