// Paths of update trees on Linux: separators translated, letter case
// resolved against the directories on disk.
#include "updatefiles/paths.h"

#include <dirent.h>
#include <sys/stat.h>

#include <memory>
#include <vector>

namespace {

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
