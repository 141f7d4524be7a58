#pragma once
// Paths inside the program are UTF-8 text; std::filesystem reads a plain
// std::string in the system's narrow code page on Windows, so it is handed
// over as UTF-8 explicitly (on Linux the bytes stay as they are).
#include <filesystem>
#include <string>

inline std::filesystem::path Utf8Path(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}
