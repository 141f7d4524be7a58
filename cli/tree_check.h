#pragma once
// Offline check of update trees: reads update folders and data files the way
// an Update run would, without a module, and says what would go wrong.
#include <string>
#include <vector>

struct TreeFinding {
    std::string path;  // the file (or folder) as found
    int line = 0;      // 1-based; 0 for the file or folder as a whole
    std::string text;
    bool problem = true;  // false: information only (does not fail the check)
};

// One line as editors read it: "path:line: text", information with "info: "
// before the text.
std::string FormatFinding(const TreeFinding& finding);

// Checks `paths`: a file is a data file of its folder; a directory whose name
// holds "_" is an update folder; any other directory is a program directory,
// whose update folders (every subdirectory with "_" in its name) are checked.
// No paths: the program directory `programDir`. Images and extended update
// files are looked up beside the folder, as the Update run does.
std::vector<TreeFinding> CheckUpdateTrees(const std::string& programDir, const std::vector<std::string>& paths);
