// The history's place, time and appending on Windows: %LOCALAPPDATA%, a
// handle that only appends, and LockFileEx for taking turns.
#include "app/update_history.h"

#include <windows.h>

#include <ctime>
#include <filesystem>

#include "app/update_history_platform.h"
#include "common/utf8_path.h"
#include "common/win32_text.h"

namespace {

// Creates the folders above `path` that are missing.
bool MakeParentDirectories(const std::string& path, std::string& error) {
    const std::filesystem::path parent = PathFromUtf8(path).parent_path();
    if (parent.empty()) return true;
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) {
        error = Utf8FromPath(parent) + ": " + ec.message();
        return false;
    }
    return true;
}

// Appenders take turns with a lock on one byte far past any history's end:
// a lock on Windows keeps others from reading and writing the bytes it
// covers, and the lines themselves must stay readable and appendable.
OVERLAPPED TurnRange() {
    OVERLAPPED range{};
    range.Offset = 0;
    range.OffsetHigh = 0x7FFFFFFF;
    return range;
}

}  // namespace

std::string HistoryTimeNow() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_s(&tm, &now);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

std::string DefaultHistoryPath() {
    std::wstring base(32768, L'\0');
    const DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", base.data(), static_cast<DWORD>(base.size()));
    if (n == 0 || n >= base.size()) return "";
    base.resize(n);
    // Only an absolute folder ("C:\Users\x\AppData\Local", "\\server\share"):
    // a relative one would move with the current directory, which runs change.
    if (!PathFromUtf8(Utf8FromWide(base)).is_absolute()) return "";
    return Utf8FromWide(base) + "\\trtqupdate\\history.jsonl";
}

bool AppendHistoryLine(const std::string& path, const std::string& line, std::string& error) {
    if (!MakeParentDirectories(path, error)) return false;
    const std::wstring wide = WideFromUtf8(path);
    // Only a regular file is a history: a folder or a device is no place for it.
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        error = path + ": not a regular file";
        return false;
    }
    // FILE_APPEND_DATA without FILE_WRITE_DATA: every write lands whole at
    // the end of the file, so lines of processes appending at the same time
    // never mix. Read access is for the look at the last byte only.
    constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE file = CreateFileW(wide.c_str(), FILE_APPEND_DATA | FILE_READ_DATA | SYNCHRONIZE, kShare, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
        file = CreateFileW(wide.c_str(), FILE_APPEND_DATA | SYNCHRONIZE, kShare, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    if (file == INVALID_HANDLE_VALUE) {
        error = path + ": " + Win32ErrorText(GetLastError());
        return false;
    }
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        error = path + ": not a regular file";
        return false;
    }
    // A line cut short (a full disk, a copy broken off) must not swallow
    // this one: it starts on a line of its own. Appenders take turns for the
    // look at the last byte (another's write may be under way, its bytes not
    // yet there); one that holds its turn too long is not waited for.
    OVERLAPPED range = TurnRange();
    bool turn = false;
    for (int tries = 0; tries < 200; ++tries) {
        range = TurnRange();
        turn = LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &range) != FALSE;
        if (turn) break;
        Sleep(10);
    }
    char last = '\n';
    LARGE_INTEGER size{};
    if (turn && GetFileSizeEx(file, &size) && size.QuadPart > 0) {
        OVERLAPPED at{};
        const auto offset = static_cast<unsigned long long>(size.QuadPart - 1);
        at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD got = 0;
        if (!ReadFile(file, &last, 1, &got, &at) || got != 1) last = '\n';
    }
    const std::string text = (last == '\n' ? "" : "\n") + line + "\n";
    // One write: a short one is reported rather than continued, since a
    // second write could land after another writer's line.
    DWORD written = 0;
    const bool wrote = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) != FALSE;
    const DWORD writeError = GetLastError();
    if (turn) {
        range = TurnRange();
        UnlockFileEx(file, 0, 1, 0, &range);
    }
    const bool closed = CloseHandle(file) != FALSE;
    if (!wrote) {
        error = path + ": " + Win32ErrorText(writeError);
        return false;
    }
    if (written != text.size()) {
        error = path + ": short write";
        return false;
    }
    if (!closed) {
        error = path + ": " + Win32ErrorText(GetLastError());
        return false;
    }
    return true;
}
