// A serial driver's answers to TIOCGSERIAL and TIOCSSERIAL, preloaded
// (LD_PRELOAD) into a program of the build: a pty refuses both requests, and
// no USB adapter is attached where the tests run. Every other ioctl, and
// these two on any other device, go to the C library's.
//
//   TRTQ_FAKE_SERIAL_PATH   pattern (fnmatch) of the device paths it answers for
//   TRTQ_FAKE_SERIAL_FLAGS  the flags TIOCGSERIAL reports; "refuse": ENOTTY
//   TRTQ_FAKE_SERIAL_SET_ERRNO  when set and not 0, TIOCSSERIAL fails with it
//   TRTQ_FAKE_SERIAL_LOG    file that gets a line per request answered
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

using IoctlFn = int (*)(int, unsigned long, ...);

// What the emulated driver holds: its reported settings, which an accepted
// TIOCSSERIAL changes.
serial_struct g_state{};
bool g_stateRead = false;

bool ForThisDevice(int fd) {
    const char* pattern = std::getenv("TRTQ_FAKE_SERIAL_PATH");
    if (pattern == nullptr || *pattern == '\0') return false;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char path[4096];
    const ssize_t n = ::readlink(link, path, sizeof path - 1);
    if (n <= 0) return false;
    path[n] = '\0';
    return ::fnmatch(pattern, path, 0) == 0;
}

void Log(const char* line) {
    const char* name = std::getenv("TRTQ_FAKE_SERIAL_LOG");
    if (name == nullptr || *name == '\0') return;
    const int fd = ::open(name, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const size_t length = std::strlen(line);
    const ssize_t written = ::write(fd, line, length);
    (void)written;
    ::close(fd);
}

// The settings an FTDI-like driver could report, odd values included, so that
// a request that drops or zeroes a field shows in the log.
serial_struct Reported(int flags) {
    serial_struct s{};
    s.type = PORT_16550A;
    s.line = 3;
    s.flags = flags;
    s.xmit_fifo_size = 62;
    s.custom_divisor = 7;
    s.baud_base = 24000000;
    s.close_delay = 50;
    s.closing_wait = 3000;
    return s;
}

int Get(serial_struct* out) {
    const char* flags = std::getenv("TRTQ_FAKE_SERIAL_FLAGS");
    Log("get\n");
    if (flags == nullptr || std::strcmp(flags, "refuse") == 0) {
        errno = ENOTTY;
        return -1;
    }
    if (!g_stateRead) {
        g_state = Reported(static_cast<int>(std::strtol(flags, nullptr, 0)));
        g_stateRead = true;
    }
    *out = g_state;
    return 0;
}

int Set(const serial_struct* in) {
    char line[256];
    std::snprintf(line, sizeof line,
                  "set flags=%d type=%d line=%d xmit_fifo_size=%d custom_divisor=%d baud_base=%d close_delay=%u "
                  "closing_wait=%u\n",
                  in->flags, in->type, in->line, in->xmit_fifo_size, in->custom_divisor, in->baud_base,
                  static_cast<unsigned>(in->close_delay), static_cast<unsigned>(in->closing_wait));
    Log(line);
    const char* refusal = std::getenv("TRTQ_FAKE_SERIAL_SET_ERRNO");
    const int error = refusal != nullptr ? std::atoi(refusal) : 0;
    if (error != 0) {
        errno = error;
        return -1;
    }
    g_state = *in;
    g_stateRead = true;
    return 0;
}

}  // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept {
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    if ((request == TIOCGSERIAL || request == TIOCSSERIAL) && arg != nullptr && ForThisDevice(fd)) {
        if (request == TIOCGSERIAL) return Get(static_cast<serial_struct*>(arg));
        return Set(static_cast<const serial_struct*>(arg));
    }
    static const IoctlFn real = reinterpret_cast<IoctlFn>(::dlsym(RTLD_NEXT, "ioctl"));
    if (real == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    return real(fd, request, arg);
}
