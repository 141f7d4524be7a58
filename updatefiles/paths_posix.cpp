#include "updatefiles/paths.h"

#include <dirent.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <vector>

namespace {

unsigned char LowerAscii(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

struct DirCloser {
    void operator()(DIR* d) const noexcept { ::closedir(d); }
};

// The entry of `dir` equal to `name` ignoring case; empty when there is none.
std::string FindNoCase(const std::string& dir, const std::string& name) {
    std::unique_ptr<DIR, DirCloser> d(::opendir(dir.empty() ? "." : dir.c_str()));
    if (!d) return {};
    std::string best;
    while (const dirent* e = ::readdir(d.get())) {
        const std::string entry = e->d_name;
        if (entry == "." || entry == "..") continue;
        if (EqualNoCase(entry, name) && (best.empty() || entry < best)) best = entry;
    }
    return best;
}

}  // namespace

bool EqualNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(static_cast<unsigned char>(a[i])) != LowerAscii(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

std::string ResolvePath(const std::string& windowsStyle) {
    // A Linux file name may hold a backslash: a name listed from disk that way
    // is that file, not a path through another folder.
    if (!windowsStyle.empty() && Exists(windowsStyle)) return windowsStyle;
    std::string translated = windowsStyle;
    for (char& c : translated)
        if (c == '\\') c = '/';
    if (translated.empty() || Exists(translated)) return translated;

    // Walk the components; `resolved` is always a path that exists until the
    // first component without any match, after which the rest is kept as written.
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= translated.size()) {
        const size_t slash = translated.find('/', start);
        const size_t end = slash == std::string::npos ? translated.size() : slash;
        parts.push_back(translated.substr(start, end - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }

    std::string resolved;
    bool matching = true;
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        if (i > 0) resolved += '/';
        if (part.empty() || part == "." || part == ".." || !matching) {
            resolved += part;
            continue;
        }
        const std::string dir = resolved;  // the parent, with its trailing '/'
        if (Exists(dir + part)) {
            resolved += part;
            continue;
        }
        const std::string found = FindNoCase(dir, part);
        if (found.empty()) {
            matching = false;
            resolved += part;
        } else {
            resolved += found;
        }
    }
    return resolved;
}

bool StaysInsideFolder(const std::string& name) {
    if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
    if (name.size() >= 2 && name[1] == ':') return false;
    size_t start = 0;
    while (start <= name.size()) {
        const size_t end = name.find_first_of("/\\", start);
        const size_t stop = end == std::string::npos ? name.size() : end;
        if (name.compare(start, stop - start, "..") == 0 && stop - start == 2) return false;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return true;
}

std::string AbsolutePath(const std::string& path) {
    if (path.empty() || path.front() == '/') return path;
    std::error_code ec;
    const std::filesystem::path made = std::filesystem::absolute(path, ec);
    return ec ? path : made.string();
}
