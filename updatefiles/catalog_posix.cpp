// The files of an update directory on POSIX: readdir and fstatat.
#include "updatefiles/catalog.h"

#include <dirent.h>
#include <sys/stat.h>

#include <memory>

namespace {

struct DirCloser {
    void operator()(DIR* d) const noexcept { ::closedir(d); }
};

}  // namespace

bool ListPlainFiles(const std::string& dir, std::vector<std::string>& names) {
    names.clear();
    std::unique_ptr<DIR, DirCloser> d(::opendir(dir.c_str()));
    if (!d) return false;
    const int fd = ::dirfd(d.get());
    while (const dirent* e = ::readdir(d.get())) {
        const std::string name = e->d_name;
        if (name.empty() || name[0] == '.') continue;  // ".", ".." and hidden files
        struct stat st {};
        if (::fstatat(fd, e->d_name, &st, 0) != 0) continue;  // dangling link
        if (S_ISREG(st.st_mode)) names.push_back(name);
    }
    return true;
}
