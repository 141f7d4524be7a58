#include "tests/support/temp_tree.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

namespace fs = std::filesystem;

TempTree::TempTree() {
    std::error_code ec;
    m_savedCwd = fs::current_path(ec).string();
    std::string pattern = (fs::temp_directory_path(ec) / "trtq-tree-XXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    // The canonical form makes Root() comparable with CurrentDirectory(). If mkdtemp fails the
    // root stays empty and the destructor removes nothing.
    if (::mkdtemp(buf.data()) != nullptr) m_root = Canonical(buf.data());
}

TempTree::~TempTree() {
    std::error_code ec;
    // Restored first, so that the process does not stay in a directory about to be deleted.
    if (!m_savedCwd.empty()) fs::current_path(m_savedCwd, ec);
    if (!m_root.empty()) fs::remove_all(m_root, ec);
}

void TempTree::MakeDir(const std::string& relative) const {
    std::error_code ec;
    fs::create_directories(Path(relative), ec);
}

void TempTree::MakeFile(const std::string& relative, const std::string& contents) const {
    const fs::path p = Path(relative);
    std::error_code ec;
    if (p.has_parent_path()) fs::create_directories(p.parent_path(), ec);
    std::ofstream out(p, std::ios::binary);
    out << contents;
}

void TempTree::MakeInstead(const std::string& relative, NotAFile kind) const {
    std::error_code ec;
    // An existing entry would make mkfifo fail or keep a folder from becoming a file.
    fs::remove_all(Path(relative), ec);
    switch (kind) {
    case NotAFile::Folder: MakeDir(relative); break;
    case NotAFile::Fifo:
        MakeDir(fs::path(relative).parent_path().string());
        ::mkfifo(Path(relative).c_str(), 0644);
        break;
    case NotAFile::Empty: MakeFile(relative, ""); break;
    }
}

std::string CurrentDirectory() {
    std::error_code ec;
    return fs::current_path(ec).string();
}

// Gives an empty string when the path does not exist.
std::string Canonical(const std::string& path) {
    std::error_code ec;
    return fs::canonical(path, ec).string();
}
