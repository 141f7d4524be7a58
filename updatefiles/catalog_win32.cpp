// The files of an update directory on Windows: FindFirstFileExW and its
// successors.
#include "updatefiles/catalog.h"

#include <windows.h>

#include "common/win32_text.h"

bool ListPlainFiles(const std::string& dir, std::vector<std::string>& names) {
    names.clear();
    std::wstring folder = WideFromUtf8(dir);
    if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
    WIN32_FIND_DATAW entry{};
    const HANDLE find = FindFirstFileExW((folder + L"*").c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch,
                                         nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) {
        // A folder lists "." and ".." at least; a drive's root may list
        // nothing at all.
        if (GetLastError() != ERROR_FILE_NOT_FOUND) return false;
        const DWORD attributes = GetFileAttributesW(folder.c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    }
    do {
        const std::string name = Utf8FromWide(entry.cFileName);
        if (name.empty() || name[0] == '.') continue;  // ".", ".." and hidden files
        DWORD attributes = entry.dwFileAttributes;
        // A link is listed with its own attributes; what counts is what it
        // leads to (nothing, for a dangling one).
        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            attributes = GetFileAttributesW((folder + entry.cFileName).c_str());
            if (attributes == INVALID_FILE_ATTRIBUTES) continue;
        }
        if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0) names.push_back(name);
    } while (FindNextFileW(find, &entry));
    FindClose(find);
    return true;
}
