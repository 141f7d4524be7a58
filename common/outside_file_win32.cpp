// Files from outside on Windows: a look at the attributes, an open that
// shares with every other opener, the file type and size of the handle, reads.
#include "common/outside_file.h"

#include <windows.h>

#include "common/win32_text.h"

namespace {

struct FileHandle {
    HANDLE handle = INVALID_HANDLE_VALUE;
    ~FileHandle() {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
};

OutsideFileRead Fault(OutsideFileFault fault, std::string reason) {
    OutsideFileRead r;
    r.fault = fault;
    r.reason = std::move(reason);
    return r;
}

OutsideFileRead FaultOfError(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_NETPATH:
        case ERROR_INVALID_DRIVE:
            return Fault(OutsideFileFault::Missing, "no such file");
        case ERROR_ACCESS_DENIED:
            return Fault(OutsideFileFault::Denied, "permission denied");
        default:
            return Fault(OutsideFileFault::Unreadable, Win32ErrorText(error));
    }
}

// Opens a regular file for reading; `size` gets its length.
OutsideFileRead OpenRegular(const std::string& path, FileHandle& file, uint64_t& size) {
    size = 0;
    if (path.empty()) return Fault(OutsideFileFault::Missing, "no such file");
    const std::wstring wide = WideFromUtf8(path);
    // A folder cannot be opened as a file at all (the open says "access
    // denied"): tell it by its attributes first.
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return Fault(OutsideFileFault::NotRegular, "not a regular file");
    // Shared with every other opener: a file another program has open (the
    // history, an image in an editor) is still read.
    file.handle = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file.handle == INVALID_HANDLE_VALUE) return FaultOfError(GetLastError());
    // A device (NUL, CON, a COM port) or a pipe is no file: nothing is read
    // from it, so nothing waits on it.
    if (GetFileType(file.handle) != FILE_TYPE_DISK) return Fault(OutsideFileFault::NotRegular, "not a regular file");
    FILE_STANDARD_INFO info{};
    if (!GetFileInformationByHandleEx(file.handle, FileStandardInfo, &info, sizeof info))
        return FaultOfError(GetLastError());
    if (info.Directory) return Fault(OutsideFileFault::NotRegular, "not a regular file");
    size = info.EndOfFile.QuadPart > 0 ? static_cast<uint64_t>(info.EndOfFile.QuadPart) : 0;
    return {};
}

}  // namespace

OutsideFileFault ProbeOutsideFile(const std::string& path, std::string& reason) {
    FileHandle file;
    uint64_t size = 0;
    OutsideFileRead opened = OpenRegular(path, file, size);
    reason = opened.reason;
    return opened.fault;
}

OutsideFileRead ReadOutsideFile(const std::string& path, uint64_t maxBytes) {
    FileHandle file;
    uint64_t size = 0;
    if (OutsideFileRead opened = OpenRegular(path, file, size); !opened) return opened;
    if (size > maxBytes) {
        return Fault(OutsideFileFault::TooLarge, "too large (" + std::to_string(size) + " bytes, at most " +
                                                     std::to_string(maxBytes) + ")");
    }
    OutsideFileRead r;
    r.bytes.resize(static_cast<size_t>(size));
    size_t have = 0;
    // One byte more than the size told: a file that grew since is caught.
    char extra = 0;
    for (;;) {
        char* into = have < r.bytes.size() ? r.bytes.data() + have : &extra;
        const size_t want = have < r.bytes.size() ? r.bytes.size() - have : 1;
        // The bound keeps every piece within what one ReadFile takes.
        const DWORD piece = static_cast<DWORD>(want < (1u << 30) ? want : (1u << 30));
        DWORD n = 0;
        if (!ReadFile(file.handle, into, piece, &n, nullptr)) return FaultOfError(GetLastError());
        if (n == 0) break;
        if (have >= r.bytes.size()) return Fault(OutsideFileFault::Unreadable, "changed while it was read");
        have += n;
    }
    if (have != r.bytes.size()) return Fault(OutsideFileFault::Unreadable, "changed while it was read");
    return r;
}
