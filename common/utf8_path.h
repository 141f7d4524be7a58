#pragma once
// std::filesystem paths from and to the program's UTF-8 texts. A path made
// from a plain std::string takes the system's narrow code page on Windows,
// which is not UTF-8; these take and give UTF-8 on every platform.
#include <filesystem>
#include <string>

inline std::filesystem::path PathFromUtf8(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string Utf8FromPath(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// Makes `dir` the current directory; false when it cannot be.
inline bool ChangeDirectory(const std::string& dir) {
    std::error_code ec;
    std::filesystem::current_path(PathFromUtf8(dir), ec);
    return !ec;
}
