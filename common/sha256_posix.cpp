// A file's digest on POSIX: open and read.
#include "common/sha256.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

std::optional<std::string> Sha256OfFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    Sha256 h;
    uint8_t buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A signal can interrupt the read before it delivers a byte; nothing was hashed, so the
        // same read is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        // Zero means end of file; a short read is not, and just hashes its n bytes.
        if (n == 0) break;
        h.Update(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return DigestHex(h.Finish());
}
