#pragma once
// The running program's own file (Linux: /proc/self/exe; Windows: the .exe
// from GetModuleFileNameW), as UTF-8; empty when it cannot be told.
#include <string>

std::string ProgramFilePath();
