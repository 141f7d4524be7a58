// A file's digest on Windows: CreateFileW and ReadFile.
#include "common/sha256.h"

#include <windows.h>

#include "common/win32_text.h"

std::optional<std::string> Sha256OfFile(const std::string& path) {
    // Sharing read, write and delete keeps this open from failing merely because another program
    // already has the file open for writing.
    const HANDLE file = CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    Sha256 h;
    uint8_t buffer[65536];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(file, buffer, sizeof buffer, &n, nullptr)) {
            CloseHandle(file);
            return std::nullopt;
        }
        // A successful read of zero bytes is the end of the file, so an empty file still gets a
        // digest, not nullopt.
        if (n == 0) break;
        h.Update(buffer, n);
    }
    CloseHandle(file);
    return DigestHex(h.Finish());
}
