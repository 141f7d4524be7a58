// Why a device cannot be opened, the Linux way: stat, open, TIOCEXCL, flock
// and the UUCP lock, with the holder found in /proc.
#include "serial/port_diagnosis.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "serial/com_map.h"
#include "serial/port_holder.h"

namespace {

// The command name of a process, empty when it cannot be read.
std::string ProcessName(pid_t pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// A process that holds an flock or POSIX lock on the device's inode, from
// /proc/locks ("1: FLOCK  ADVISORY  WRITE 1234 00:05:6 0 EOF"); 0 when none
// other than this process is listed.
pid_t LockHolderFromProcLocks(const struct stat& st) {
    std::ifstream locks("/proc/locks");
    std::ostringstream wanted;
    wanted << std::hex;
    wanted.width(2);
    wanted.fill('0');
    wanted << major(st.st_dev) << ':';
    wanted.width(2);
    wanted << minor(st.st_dev) << ':' << std::dec << st.st_ino;
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string number, kind, mode, access, pidText, id;
        fields >> number >> kind;
        if (kind == "->") fields >> kind;  // a waiter, listed under the holder
        fields >> mode >> access >> pidText >> id;
        if (id != wanted.str()) continue;
        const long pid = std::strtol(pidText.c_str(), nullptr, 10);
        if (pid > 0 && pid != ::getpid()) return static_cast<pid_t>(pid);
    }
    return 0;
}

// Who holds a line exclusively: its UUCP lock, its flock, or whoever has it open.
pid_t ExclusiveHolder(const std::string& path, const struct stat& st) {
    if (const pid_t holder = UucpLockHolder(path)) return holder;
    if (const pid_t holder = LockHolderFromProcLocks(st)) return holder;
    return OpenerOf(path);
}

ComPortDiagnosis Locked(ComPortDiagnosis d, pid_t holder) {
    d.condition = ComPortCondition::Locked;
    d.holder = holder;
    if (holder > 0) {
        const std::string name = ProcessName(holder);
        d.text = "in use by PID " + std::to_string(holder) + (name.empty() ? "" : " (" + name + ")");
    } else {
        d.text = "in use by another program";
    }
    return d;
}

}  // namespace

ComPortDiagnosis DiagnoseDevice(const std::string& path) {
    ComPortDiagnosis d;
    d.path = path;
    if (path.empty()) {
        d.text = "no device mapped (--com N=PATH maps one)";
        return d;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
        d.condition = ComPortCondition::Missing;
        d.text = "no such device";
        return d;
    }
    if (IsSystemConsole(path)) {
        d.condition = ComPortCondition::Console;
        d.text = "the system's console";
        return d;
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == EACCES || error == EPERM) {
            d.condition = ComPortCondition::NoPermission;
            d.text = "permission denied: join the group dialout (sudo adduser $USER dialout, then log in again)";
        } else if (error == EBUSY) {
            // Held exclusively (TIOCEXCL) by another opener.
            return Locked(d, ExclusiveHolder(path, st));
        } else if (error == ENOENT || error == ENODEV || error == ENXIO) {
            d.condition = ComPortCondition::Missing;
            d.text = "no such device";
        } else {
            d.condition = ComPortCondition::Unusable;
            d.text = std::strerror(error);
        }
        return d;
    }
    ComPortDiagnosis result = d;
    if (!::isatty(fd)) {
        result.condition = ComPortCondition::Unusable;
        result.text = "not a serial device";
    } else if (IsHeldExclusive(fd)) {
        // Opened anyway, as root may: another program holds it exclusively.
        result = Locked(d, ExclusiveHolder(path, st));
    } else if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        result = Locked(d, LockHolderFromProcLocks(st));
    } else if (const pid_t uucp = UucpLockHolder(path)) {
        ::flock(fd, LOCK_UN);
        result = Locked(d, uucp);
    } else {
        ::flock(fd, LOCK_UN);
        result.condition = ComPortCondition::Free;
        result.text = "free";
    }
    ::close(fd);
    return result;
}

