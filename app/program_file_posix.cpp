/*
 * Returns the target of /proc/self/exe; readlink truncates silently, so a filled buffer yields
 * empty like an error.
 */
#include "app/program_file.h"

#include <unistd.h>

std::string ProgramFilePath() {
    std::string path(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
    if (n <= 0 || static_cast<size_t>(n) >= path.size()) return {};
    path.resize(static_cast<size_t>(n));
    return path;
}
