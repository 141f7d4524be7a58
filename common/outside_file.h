#pragma once
// Files that come from outside the program (update trees, images, the targets
// file, the history, paths given to `check`) are read through here and nowhere
// else. Whatever the path names - a FIFO nobody writes, /dev/zero, a folder, a
// file larger than anything the program can use - the answer comes at once:
// the file is opened without blocking, must be a regular file, and is read
// whole up to a bound that suits its kind. The platform calls live in
// outside_file_posix.cpp and outside_file_win32.cpp.
#include <cstdint>
#include <string>

enum class OutsideFileFault {
    None,
    Missing,     // no such file (or a folder on its path is missing)
    Denied,      // the user may not read it
    NotRegular,  // a folder, a FIFO, a device, a socket
    TooLarge,    // more bytes than its kind can ever hold
    Unreadable,  // another error of the open or the read, or the file changed length while read
};

// Bounds per kind of file. Images and data files: the largest module flash
// and decoder images are a few hundred kilobytes (Intel hex about 2.8 times
// that); 16 MiB is far above any of them and still small to hold.
inline constexpr uint64_t kMaxImageFileBytes = 16u << 20;
inline constexpr uint64_t kMaxDataFileBytes = 16u << 20;
// At most 100 lines of at most 254 characters are used.
inline constexpr uint64_t kMaxExtendedFileBytes = 1u << 20;
// One address or device path per line.
inline constexpr uint64_t kMaxTargetsFileBytes = 1u << 20;
// About a kilobyte per run: years of runs.
inline constexpr uint64_t kMaxHistoryFileBytes = 256u << 20;

struct OutsideFileRead {
    OutsideFileFault fault = OutsideFileFault::None;
    std::string reason;  // empty when read; else "no such file", "permission denied", "not a regular file", ...
    std::string bytes;   // the whole file when read; exactly as many bytes as the file holds
    explicit operator bool() const { return fault == OutsideFileFault::None; }
};

// Reads the whole regular file at `path` (at most `maxBytes` bytes) or says why
// not. Never blocks on the kind of file; an empty regular file reads as no
// bytes.
OutsideFileRead ReadOutsideFile(const std::string& path, uint64_t maxBytes);


// Whether `path` could be read (a regular file the user may open), without
// reading it: for files that another part streams (a TFTP put). `reason` as above.
OutsideFileFault ProbeOutsideFile(const std::string& path, std::string& reason);
