/*
 * Finds the running program through the kernel's link and, from a program path, works out where an
 * installed copy's update trees belong. The candidate list is pure text work; only the choice
 * among the candidates looks at the disk.
 */
#include "app/program_file.h"

#include <sys/stat.h>
#include <unistd.h>

std::string ProgramFilePath() {
    std::string path(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
    // readlink cuts a long path without reporting it, so a completely filled buffer counts as
    // failure; it adds no terminator, hence the resize to n.
    if (n <= 0 || static_cast<size_t>(n) >= path.size()) return {};
    path.resize(static_cast<size_t>(n));
    return path;
}

namespace {

std::string Parent(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool IsDirectory(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::vector<std::string> InstalledTreeFolders(const std::string& programFile, const std::string& home,
                                              const std::string& dataHome) {
    const std::string bin = Parent(programFile);
    // An empty path has the parent "." and so counts as not installed.
    if (!EndsWith(bin, "/bin")) return {};
    std::vector<std::string> folders;
    // XDG: a relative $XDG_DATA_HOME is to be ignored.
    if (!dataHome.empty() && dataHome[0] == '/') {
        folders.push_back(dataHome + "/trtqupdate");
    } else if (!home.empty() && home[0] == '/') {
        folders.push_back((home == "/" ? std::string() : home) + "/.local/share/trtqupdate");
    }
    std::string root = Parent(bin);
    if (EndsWith(root, "/usr/local")) {
        // Drops the 10 characters of "/usr/local": ROOT/usr/local/bin gives ROOT/srv/trtqupdate,
        // and plain /usr/local/bin leaves an empty root, hence /srv/trtqupdate.
        root.resize(root.size() - 10);
    } else if (EndsWith(root, "/usr")) {
        root.resize(root.size() - 4);
    } else {
        root.clear();  // /opt/x/bin, ~/.local/bin: the system's own /srv
    }
    folders.push_back(root + "/srv/trtqupdate");
    return folders;
}

std::string InstalledTreeFolder(const std::string& programFile, const std::string& home,
                                const std::string& dataHome) {
    const std::vector<std::string> folders = InstalledTreeFolders(programFile, home, dataHome);
    // front() below needs at least one entry.
    if (folders.empty()) return {};
    for (const std::string& folder : folders) {
        if (IsDirectory(folder)) return folder;
    }
    return folders.front();
}
