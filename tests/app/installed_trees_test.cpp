// Where an installed copy looks for its update trees, and which it takes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/program_file.h"
#include "tests/support/temp_tree.h"

namespace {

// Checks two functions: InstalledTreeFolders, which turns three strings into an ordered list of
// candidates, and InstalledTreeFolder, which picks one path by what exists on disk. The first is
// tested with a table of made-up paths, the second with directories created one after another in a
// temporary tree. Order counts in both: the user's folder stands before srv in the list, and so
// wins when both exist.
struct FoldersCase {
    const char* what;
    std::string programFile, home, dataHome;
    std::vector<std::string> folders;
};

TEST(InstalledTreeFolders, UserDataThenTheSrvOfTheRootInstalledIn) {
    const std::vector<FoldersCase> cases = {
        {"unpacked with its trees", "/home/t/tools/trtqupdate", "/home/t", "", {}},
        {"build tree", "/tmp/b/trtqupdate-cli", "/home/t", "", {}},
        {"package", "/usr/bin/trtqupdate", "/home/t", "", {"/home/t/.local/share/trtqupdate", "/srv/trtqupdate"}},
        {"local install", "/usr/local/bin/trtqupdate", "/home/t", "", {"/home/t/.local/share/trtqupdate", "/srv/trtqupdate"}},
        {"package unpacked in a scratch root", "/tmp/r/usr/bin/trtqupdate-cli", "/home/t", "",
         {"/home/t/.local/share/trtqupdate", "/tmp/r/srv/trtqupdate"}},
        {"XDG_DATA_HOME", "/usr/bin/trtqupdate", "/home/t", "/data", {"/data/trtqupdate", "/srv/trtqupdate"}},
        {"relative XDG_DATA_HOME is ignored", "/usr/bin/trtqupdate", "/home/t", "data",
         {"/home/t/.local/share/trtqupdate", "/srv/trtqupdate"}},
        {"no home", "/usr/bin/trtqupdate", "", "", {"/srv/trtqupdate"}},
        {"root's home", "/usr/bin/trtqupdate", "/", "", {"/.local/share/trtqupdate", "/srv/trtqupdate"}},
        {"elsewhere in a bin", "/opt/vexa/bin/trtqupdate", "/home/t", "", {"/home/t/.local/share/trtqupdate", "/srv/trtqupdate"}},
    };
    for (const FoldersCase& c : cases) {
        EXPECT_EQ(InstalledTreeFolders(c.programFile, c.home, c.dataHome), c.folders) << c.what;
    }
}

// The first folder that exists; none: the user's, where the trees are to go.
TEST(InstalledTreeFolder, TheFirstThatExists) {
    TempTree tree;
    const std::string program = tree.Path("root/usr/bin/trtqupdate");
    const std::string home = tree.Path("home");
    const std::string user = home + "/.local/share/trtqupdate";
    const std::string srv = tree.Path("root/srv/trtqupdate");
    EXPECT_EQ(InstalledTreeFolder(program, home, ""), user);
    // srv has to be created before the user's folder. The other way round the user's folder would
    // win both times, and the step down to srv would go untested.
    tree.MakeDir("root/srv/trtqupdate");
    EXPECT_EQ(InstalledTreeFolder(program, home, ""), srv);
    tree.MakeDir("home/.local/share/trtqupdate");
    EXPECT_EQ(InstalledTreeFolder(program, home, ""), user);
    // The user's folder exists by now, yet the result is empty: a program outside a bin directory
    // has no candidates, as in the table's first row.
    EXPECT_EQ(InstalledTreeFolder(tree.Path("tools/trtqupdate"), home, ""), "");
}

}  // namespace
