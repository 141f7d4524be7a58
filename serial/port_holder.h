#pragma once
// Who else has a serial device: the holders that serial tools agree on on
// Linux. A device that someone holds, or that is the system's console, is not
// opened by this program (and so never offered). POSIX only: on Windows the
// port driver itself refuses a second opener.
#include <sys/types.h>

#include <string>

// A live process named by a UUCP lock file ("/var/lock/LCK..ttyUSB0", the PID
// as ten ASCII characters or, in old files, a binary int), looked up under the
// device's own name and, for a symbolic link (/dev/serial/by-id/...), under
// the name of the device it leads to. 0 when none other than this process.
pid_t UucpLockHolder(const std::string& path);

// A process other than this one that has `path` (links followed) open, from
// /proc/<pid>/fd; 0 when none is seen (another user's processes may be hidden).
pid_t OpenerOf(const std::string& path);

// Whether the open descriptor's line is already exclusive (TIOCEXCL set by
// another opener; root may open such a line, TIOCGEXCL tells).
bool IsHeldExclusive(int fd);

// Whether `path` (links followed) is a line the kernel uses as the system's
// console. `activeConsoles` is the text of /sys/class/tty/console/active
// ("tty0 ttyS0"); the other form reads it.
bool IsSystemConsole(const std::string& path, const std::string& activeConsoles);
bool IsSystemConsole(const std::string& path);
