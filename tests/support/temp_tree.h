#pragma once
// A temporary directory tree for tests of update trees; removed with all its
// contents on destruction. Also restores the process's current directory, which
// the catalog changes.
#include <string>

class TempTree {
public:
    TempTree();
    ~TempTree();
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const std::string& Root() const { return m_root; }
    // Path below the root ("TR49M_1a/A1.00"); creates nothing.
    std::string Path(const std::string& relative) const { return m_root + "/" + relative; }
    // Creates the directories of `relative` below the root.
    void MakeDir(const std::string& relative) const;
    // Creates a file (and its directories) with the given contents.
    void MakeFile(const std::string& relative, const std::string& contents = "") const;
    // Puts something that is no usable file where a file is expected: a
    // folder, a FIFO nobody writes, an empty file (replacing what was there).
    enum class NotAFile { Folder, Fifo, Empty };
    void MakeInstead(const std::string& relative, NotAFile kind) const;

private:
    std::string m_root;
    std::string m_savedCwd;
};

// The process's current directory, resolved (no symbolic links).
std::string CurrentDirectory();
// Canonical form of an existing path (for comparing with CurrentDirectory()).
std::string Canonical(const std::string& path);

// The three kinds, named for test traces.
inline constexpr TempTree::NotAFile kNotAFileKinds[] = {TempTree::NotAFile::Folder, TempTree::NotAFile::Fifo,
                                                        TempTree::NotAFile::Empty};
inline const char* NotAFileName(TempTree::NotAFile kind) {
    return kind == TempTree::NotAFile::Folder ? "folder" : kind == TempTree::NotAFile::Fifo ? "fifo" : "empty";
}
