#include "app/program_file.h"

#include <windows.h>

#include "common/win32_text.h"

std::string ProgramFilePath() {
    // A path may be longer than MAX_PATH: grow until the name fits.
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        if (n < path.size()) {
            path.resize(n);
            return Utf8FromWide(path);
        }
        if (path.size() >= 32768) return {};
        path.resize(path.size() * 2);
    }
}

// A Windows copy is unpacked with its trees beside the program.
std::vector<std::string> InstalledTreeFolders(const std::string&, const std::string&, const std::string&) { return {}; }

std::string InstalledTreeFolder(const std::string&, const std::string&, const std::string&) { return {}; }
