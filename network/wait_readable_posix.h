#pragma once
// For the Linux network code only (it names a file descriptor).

// Waits until fd is readable: 1 readable, 0 timed out, -1 the wait failed.
// Interrupted waits resume with the time that is left.
int WaitReadable(int fd, int timeoutMs);
