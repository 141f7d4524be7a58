/*
 * Looks for other holders of a serial device in UUCP lock files and in /proc, and tells whether a
 * device is a system console. Both PID searches skip this process and return the first match; 0
 * also covers whatever could not be read. The opener and console checks compare link-resolved
 * paths, while the lock-file search tries the given name before the resolved one.
 */
#include "serial/port_holder.h"

#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

namespace {

struct DirCloser {
    void operator()(DIR* d) const noexcept { ::closedir(d); }
};

std::string BaseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The device a path leads to, links followed; empty when it cannot be told.
std::string RealPath(const std::string& path) {
    // realpath allocates the result when given a null buffer, so it must be released with free.
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    return real ? std::string(real.get()) : std::string();
}

pid_t HolderInLockFile(const std::string& name) {
    for (const char* dir : {"/var/lock/", "/run/lock/"}) {
        std::ifstream file(std::string(dir) + "LCK.." + name, std::ios::binary);
        if (!file) continue;
        std::string content;
        // A lock file holds a few bytes; more is not a lock file.
        content.resize(64);
        file.read(content.data(), static_cast<std::streamsize>(content.size()));
        content.resize(static_cast<size_t>(file.gcount()));
        long pid = std::strtol(content.c_str(), nullptr, 10);
        // Text "      1234" parses above; the same PID as a little-endian int starts with byte D2,
        // parses as 0 and is copied here instead.
        if (pid <= 0 && content.size() == sizeof(int)) {
            int binary = 0;
            std::memcpy(&binary, content.data(), sizeof binary);
            pid = binary;
        }
        // Signal 0 only tests existence. EPERM means the process lives under another user; a dead
        // PID's stale lock is passed over.
        if (pid > 0 && pid != ::getpid() && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM))
            return static_cast<pid_t>(pid);
    }
    return 0;
}

}  // namespace

pid_t UucpLockHolder(const std::string& path) {
    if (const pid_t holder = HolderInLockFile(BaseName(path))) return holder;
    const std::string real = RealPath(path);
    // Without a differing name the second lookup would only repeat the first.
    if (!real.empty() && BaseName(real) != BaseName(path)) return HolderInLockFile(BaseName(real));
    return 0;
}

pid_t OpenerOf(const std::string& path) {
    const std::string real = RealPath(path);
    if (real.empty()) return 0;
    std::unique_ptr<DIR, DirCloser> proc(::opendir("/proc"));
    if (!proc) return 0;
    while (const dirent* process = ::readdir(proc.get())) {
        char* end = nullptr;
        const long pid = std::strtol(process->d_name, &end, 10);
        // Only wholly numeric entries are processes; "self" parses as 0 and is skipped.
        if (pid <= 0 || *end != '\0' || pid == ::getpid()) continue;
        const std::string fdDir = std::string("/proc/") + process->d_name + "/fd";
        std::unique_ptr<DIR, DirCloser> fds(::opendir(fdDir.c_str()));
        if (!fds) continue;
        while (const dirent* fd = ::readdir(fds.get())) {
            char target[4096];
            // readlink adds no terminator, so the length n bounds the comparison.
            const ssize_t n = ::readlink((fdDir + "/" + fd->d_name).c_str(), target, sizeof target - 1);
            if (n > 0 && std::string(target, static_cast<size_t>(n)) == real) return static_cast<pid_t>(pid);
        }
    }
    return 0;
}

bool IsHeldExclusive(int fd) {
    int exclusive = 0;
    // A failed query counts as not exclusive.
    return ::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
}

bool IsSystemConsole(const std::string& path, const std::string& activeConsoles) {
    const std::string real = RealPath(path);
    // An unresolvable path is compared as given.
    const std::string device = real.empty() ? path : real;
    if (device == "/dev/console") return true;
    std::istringstream names(activeConsoles);
    for (std::string name; names >> name;) {
        if (device == "/dev/" + name) return true;
    }
    return false;
}

bool IsSystemConsole(const std::string& path) {
    std::ifstream file("/sys/class/tty/console/active");
    // An unreadable list gives empty text, leaving only /dev/console to match.
    const std::string active((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return IsSystemConsole(path, active);
}
