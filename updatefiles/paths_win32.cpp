// Paths of update trees on Windows: the system takes '\' and '/' alike and
// ignores letter case in file names, so a name as the tree writes it is the
// path.
#include "updatefiles/paths.h"

std::string ResolvePath(const std::string& windowsStyle) { return windowsStyle; }
