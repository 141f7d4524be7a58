#pragma once
// Started with standard input, output or error closed (`2>&-`), a program
// would hand the free number to the next file it opens - the serial port, a
// pseudo-terminal - and its messages would then go into that file. Each main
// calls this first, so that descriptors 0 to 2 are always taken (by /dev/null
// where they were closed).
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

inline void OpenStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // open takes the lowest free number, which is this one.
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened != fd) {
            // Without /dev/null the descriptor cannot be filled safely: better
            // not to run than to write messages into a device.
            ::_exit(127);
        }
    }
}

// A reader that goes away (`| head`, a closed terminal, a fleet that stopped
// listening) must never end a run: a module left half-programmed in its boot
// loader is worse than a message nobody reads. Writes to a closed pipe then
// fail with EPIPE, which the streams absorb, and the run ends as it would
// have: line settings back, history written. Each main calls this first.
inline void IgnoreClosedOutput() { ::signal(SIGPIPE, SIG_IGN); }
