// Files from outside on POSIX: open with O_NONBLOCK, fstat, read.
#include "common/outside_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

OutsideFileRead Fault(OutsideFileFault fault, std::string reason) {
    OutsideFileRead r;
    r.fault = fault;
    r.reason = std::move(reason);
    return r;
}

OutsideFileRead FaultOfErrno(int error) {
    switch (error) {
    case ENOENT:
    case ENOTDIR: return Fault(OutsideFileFault::Missing, "no such file");
    case EACCES:
    case EPERM: return Fault(OutsideFileFault::Denied, "permission denied");
    case EISDIR: return Fault(OutsideFileFault::NotRegular, "not a regular file");
    default: return Fault(OutsideFileFault::Unreadable, std::strerror(error));
    }
}

// Opens a regular file for reading; `st` gets its status.
OutsideFileRead OpenRegular(const std::string& path, Descriptor& file, struct stat& st) {
    if (path.empty()) return Fault(OutsideFileFault::Missing, "no such file");
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a
    // writer, and a serial device for its carrier.
    file.fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (file.fd < 0) return FaultOfErrno(errno);
    if (::fstat(file.fd, &st) != 0) return FaultOfErrno(errno);
    if (!S_ISREG(st.st_mode)) return Fault(OutsideFileFault::NotRegular, "not a regular file");
    return {};
}

}  // namespace

OutsideFileFault ProbeOutsideFile(const std::string& path, std::string& reason) {
    Descriptor file;
    struct stat st {};
    OutsideFileRead opened = OpenRegular(path, file, st);
    reason = opened.reason;
    return opened.fault;
}

OutsideFileRead ReadOutsideFile(const std::string& path, uint64_t maxBytes) {
    Descriptor file;
    struct stat st {};
    if (OutsideFileRead opened = OpenRegular(path, file, st); !opened) return opened;
    const uint64_t size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
    if (size > maxBytes) {
        return Fault(OutsideFileFault::TooLarge, "too large (" + std::to_string(size) + " bytes, at most " +
                                                     std::to_string(maxBytes) + ")");
    }
    // A regular file never blocks; the flag goes for the reads to come.
    const int flags = ::fcntl(file.fd, F_GETFL);
    if (flags >= 0) ::fcntl(file.fd, F_SETFL, flags & ~O_NONBLOCK);

    OutsideFileRead r;
    r.bytes.resize(static_cast<size_t>(size));
    size_t have = 0;
    // One byte more than the size told: a file that grew since is caught.
    char extra = 0;
    for (;;) {
        char* into = have < r.bytes.size() ? r.bytes.data() + have : &extra;
        const size_t want = have < r.bytes.size() ? r.bytes.size() - have : 1;
        const ssize_t n = ::read(file.fd, into, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            return FaultOfErrno(errno);
        }
        if (n == 0) break;
        if (have >= r.bytes.size()) return Fault(OutsideFileFault::Unreadable, "changed while it was read");
        have += static_cast<size_t>(n);
    }
    if (have != r.bytes.size()) return Fault(OutsideFileFault::Unreadable, "changed while it was read");
    return r;
}
