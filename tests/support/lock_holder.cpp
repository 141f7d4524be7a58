/*
 * Forks a child that opens the path and takes the requested locks, then reports success as one
 * byte through a pipe, for which the parent waits at most 20 seconds. A second pipe keeps the
 * child alive until the destructor closes its write end and reaps it.
 */
#include "tests/support/lock_holder.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

LockHolder::LockHolder(const std::string& path, bool lock, bool exclusive) {
    int ready[2];
    int release[2];
    if (pipe(ready) != 0) return;
    if (pipe(release) != 0) {
        close(ready[0]);
        close(ready[1]);
        return;
    }
    m_pid = fork();
    if (m_pid == 0) {
        close(ready[0]);
        // If the child kept its own copy of this write end, its read would not see end of file and
        // the destructor's waitpid would hang.
        close(release[1]);
        const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        const bool locked = !lock || (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0);
        const char ok = locked && (!exclusive || (fd >= 0 && ioctl(fd, TIOCEXCL) == 0)) ? '1' : '0';
        if (write(ready[1], &ok, 1) != 1) _exit(1);
        char c;
        while (read(release[0], &c, 1) > 0) {
        }
        _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    m_release = release[1];
    if (m_pid < 0) {
        close(ready[0]);
        return;
    }
    pollfd pfd{ready[0], POLLIN, 0};
    char ok = '0';
    if (poll(&pfd, 1, 20000) == 1 && read(ready[0], &ok, 1) == 1) m_ready = ok == '1';
    close(ready[0]);
}

LockHolder::~LockHolder() {
    if (m_release >= 0) close(m_release);
    if (m_pid > 0) {
        int status = 0;
        waitpid(m_pid, &status, 0);
    }
}
