// The history's place, time and appending on POSIX: XDG state folder,
// O_APPEND and flock.
#include "app/update_history.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "app/update_history_platform.h"

namespace {

// Creates the directories above `path` that are missing, each with 0700.
bool MakeParentDirectories(const std::string& path, std::string& error) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        const std::string dir = path.substr(0, slash);
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
            error = dir + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

}  // namespace

std::string HistoryTimeNow() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

std::string DefaultHistoryPath() {
    std::string base;
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && state[0] == '/') {
        base = state;
    } else {
        const char* home = std::getenv("HOME");
        std::string homeDir = home && home[0] == '/' ? home : "";
        if (homeDir.empty()) {
            if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/') homeDir = pw->pw_dir;
        }
        if (homeDir.empty()) return "";
        base = homeDir + "/.local/state";
    }
    return base + "/trtqupdate/history.jsonl";
}

bool AppendHistoryLine(const std::string& path, const std::string& line, std::string& error) {
    if (!MakeParentDirectories(path, error)) return false;
    // Only a regular file is a history: a FIFO would hold the run until
    // someone reads it (O_NONBLOCK refuses one without a reader), a
    // directory or a device is no place for it.
    struct stat before {};
    if (::stat(path.c_str(), &before) == 0 && !S_ISREG(before.st_mode)) {
        error = path + ": not a regular file";
        return false;
    }
    constexpr int kFlags = O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    int fd = ::open(path.c_str(), O_RDWR | kFlags, 0600);
    if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_WRONLY | kFlags, 0600);
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = path + ": not a regular file";
        return false;
    }
    // A line cut short (a full disk, a copy broken off) must not swallow
    // this one: it starts on a line of its own. Appenders take turns for the
    // look at the last byte (another's write may be under way, its bytes not
    // yet there); one that holds its turn too long is not waited for.
    bool turn = false;
    for (int tries = 0; tries < 200 && !(turn = ::flock(fd, LOCK_EX | LOCK_NB) == 0); ++tries) ::usleep(10000);
    char last = '\n';
    if (turn && ::fstat(fd, &st) == 0 && st.st_size > 0 && ::pread(fd, &last, 1, st.st_size - 1) != 1) last = '\n';
    const std::string text = (last == '\n' ? "" : "\n") + line + "\n";
    // One write: with O_APPEND the kernel places it whole at the end, so
    // lines of concurrent writers never interleave. A regular file takes it
    // in one piece; a short write is reported rather than continued, since a
    // second write could land after another writer's line.
    ssize_t written;
    do {
        written = ::write(fd, text.data(), text.size());
    } while (written < 0 && errno == EINTR);
    const int writeErrno = errno;
    const bool closed = ::close(fd) == 0;
    if (written < 0) {
        error = path + ": " + std::strerror(writeErrno);
        return false;
    }
    if (static_cast<size_t>(written) != text.size()) {
        error = path + ": short write";
        return false;
    }
    if (!closed) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}
