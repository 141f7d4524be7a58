#pragma once
// Another program holding a serial device: a child process that opens the
// device and takes an flock lock on it (as serial tools do), until destroyed.
#include <sys/types.h>

#include <string>

class LockHolder {
public:
    // `lock` false: the child only lives (a UUCP lock file may name it).
    // `exclusive`: the child also makes the line exclusive (TIOCEXCL), as
    // terminal programs do; root can still open such a line.
    explicit LockHolder(const std::string& path, bool lock = true, bool exclusive = false);
    ~LockHolder();
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;
    // True once the child holds the lock (or lives, without one).
    bool Ok() const { return m_ready; }
    pid_t Pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    int m_release = -1;  // closing it lets the child end
    bool m_ready = false;
};
