#include "updatefiles/paths.h"

#include <filesystem>

#include "common/utf8_path.h"

namespace {

// Bytes above 127 pass unchanged, so accented UTF-8 letters match only in the same case.
unsigned char LowerAscii(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }

}  // namespace

bool EqualNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(static_cast<unsigned char>(a[i])) != LowerAscii(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

bool StaysInsideFolder(const std::string& name) {
    if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
    if (name.size() >= 2 && name[1] == ':') return false;
    size_t start = 0;
    while (start <= name.size()) {
        const size_t end = name.find_first_of("/\\", start);
        const size_t stop = end == std::string::npos ? name.size() : end;
        // Only a whole component counts: "a\..\b" is refused at its second part, while "..x"
        // passes.
        if (name.compare(start, stop - start, "..") == 0 && stop - start == 2) return false;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return true;
}

std::string AbsolutePath(const std::string& path) {
    if (path.empty()) return path;
    const std::filesystem::path given = PathFromUtf8(path);
    if (given.is_absolute()) return path;
    std::error_code ec;
    const std::filesystem::path made = std::filesystem::absolute(given, ec);
    // The error_code form does not throw for a file system error; the text then comes back as
    // given.
    return ec ? path : Utf8FromPath(made);
}

bool ChangeToDecoderDirectory(const std::string& programDir) {
    // Trees copied from Windows may spell the folder "mpegdecoder" or so.
    const std::string dir = programDir == "/" ? "/MPEGDecoder" : programDir + "/MPEGDecoder";
    return ChangeDirectory(ResolvePath(dir));
}
