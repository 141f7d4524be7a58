#pragma once
// The running program's own file (Linux: /proc/self/exe; Windows: the .exe
// from GetModuleFileNameW), as UTF-8; empty when it cannot be told.
#include <string>
#include <vector>

std::string ProgramFilePath();

// Where an installed copy has its update trees when no directory is given
// (--program-dir); empty for a copy unpacked with its trees (as on Windows,
// or a build tree), which has them beside the program. An installed copy,
// whose program file lies in a "bin" directory (/usr/bin, /usr/local/bin),
// takes the first folder of InstalledTreeFolders that exists; when none
// does, the first of them (the one the technician is told to fill).
// `home` and `dataHome` are $HOME and $XDG_DATA_HOME (empty when unset).
std::string InstalledTreeFolder(const std::string& programFile, const std::string& home,
                                const std::string& dataHome);
// The folders an installed copy `programFile` looks in: the user's data
// directory ($XDG_DATA_HOME/trtqupdate, by default ~/.local/share/trtqupdate),
// then /srv/trtqupdate of the root the program is installed in (/srv for
// /usr/bin; ROOT/srv for ROOT/usr/bin, as in a package unpacked elsewhere).
// Empty for a program that is not installed.
std::vector<std::string> InstalledTreeFolders(const std::string& programFile, const std::string& home,
                                              const std::string& dataHome);
