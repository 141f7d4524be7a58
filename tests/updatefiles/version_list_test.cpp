// The dialog's version list over a real directory tree.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/TR02UpdateDlg.h"
#include "tests/support/dialog_setup.h"
#include "app/resource.h"
#include "tests/support/fake_window.h"
#include "tests/support/temp_tree.h"

namespace {

using Entries = std::vector<std::string>;

// Runs the dialog against a fake window, with a temporary tree as its program directory. Listing
// changes the current directory of the whole process, so SetUp returns to the tree's root before
// each test.
class VersionListTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The override comes first, so that the dialog takes the tree as its program directory and
        // ".\\TQ11A_" is looked up there.
        dlg.SetProgramDirectoryOverride(tree.Root());
        dlg.SetProgramDirectory();
        ASSERT_TRUE(dlg.ChangeToProgramDirectory());
    }

    TempTree tree;
    FakeWindow wnd;
    // Declared after wnd because it is built with a reference to it, and so is also destroyed
    // before it.
    CTR02UpdateDlg dlg{wnd};
};

TEST_F(VersionListTest, OffersFilesGreatestFirstAndMakesTheDirectoryCurrent) {
    tree.MakeFile("TQ11A_/x1.05");
    tree.MakeFile("TQ11A_/x1.10");
    tree.MakeFile("TQ11A_/X1.07");
    tree.MakeFile("TQ11A_/.x9.99");       // hidden
    tree.MakeDir("TQ11A_/x9.98");         // a directory is no version
    wnd.AddListEntry(IDC_VERSION, "stale");
    EditModule(dlg, [&](ModuleTarget& m) { m.m_szUpdateDir = ".\\TQ11A_"; });

    EXPECT_EQ(dlg.ListUpdateVersions(), UpdateListResult::Listed);
    EXPECT_EQ(wnd.Entries(IDC_VERSION), (Entries{"x1.10", "X1.07", "x1.05"}));
    EXPECT_EQ(wnd.Selection(IDC_VERSION), 0);
    EXPECT_EQ(dlg.Module().m_szUpdateFile, "x1.10");
    EXPECT_EQ(CurrentDirectory(), tree.Path("TQ11A_"));
    EXPECT_EQ(dlg.Module().m_szUpdateDir, ".\\TQ11A_");  // the text stays as the rules built it

    // Choosing another entry is what tells the Update workflow which file to take.
    wnd.Attach(dlg);
    wnd.EnableControl(IDC_VERSION, true);
    ASSERT_TRUE(wnd.ChooseListEntry(IDC_VERSION, 2));
    EXPECT_EQ(dlg.Module().m_szUpdateFile, "x1.05");
    ASSERT_TRUE(wnd.ChooseListEntry(IDC_VERSION, 1));
    EXPECT_EQ(dlg.Module().m_szUpdateFile, "X1.07");
}

TEST_F(VersionListTest, DirectoryCopiedWithOtherLetterCase) {
    tree.MakeFile("tr49m_1A/A1.00");
    tree.MakeFile("tr49m_1A/a1.10");
    EditModule(dlg, [&](ModuleTarget& m) { m.m_szUpdateDir = ".\\TR49M_1a"; });

    EXPECT_EQ(dlg.ListUpdateVersions(), UpdateListResult::Listed);
    EXPECT_EQ(wnd.Entries(IDC_VERSION), (Entries{"a1.10", "A1.00"}));
    EXPECT_EQ(dlg.Module().m_szUpdateFile, "a1.10");
    EXPECT_EQ(CurrentDirectory(), tree.Path("tr49m_1A"));
}

TEST_F(VersionListTest, EmptyDirectoryIsCurrentWithAnEmptyList) {
    tree.MakeDir("TR09_/sub");
    wnd.AddListEntry(IDC_VERSION, "stale");
    EditModule(dlg, [&](ModuleTarget& m) { m.m_szUpdateFile = "before"; });
    EditModule(dlg, [&](ModuleTarget& m) { m.m_szUpdateDir = ".\\TR09_"; });

    EXPECT_EQ(dlg.ListUpdateVersions(), UpdateListResult::Empty);
    EXPECT_TRUE(wnd.Entries(IDC_VERSION).empty());
    EXPECT_EQ(dlg.Module().m_szUpdateFile, "before");
    EXPECT_EQ(CurrentDirectory(), tree.Path("TR09_"));
}

TEST_F(VersionListTest, MissingDirectoryLeavesTheCurrentDirectory) {
    tree.MakeFile("TR09_2");  // a file where the directory should be
    for (const char* dir : {".\\TR09_", ".\\TR09_2", ""}) {
        EditModule(dlg, [&](ModuleTarget& m) { m.m_szUpdateDir = dir; });
        EXPECT_EQ(dlg.ListUpdateVersions(), UpdateListResult::Unavailable) << dir;
        EXPECT_EQ(CurrentDirectory(), tree.Root()) << dir;
    }
}

TEST_F(VersionListTest, ResetMakesTheProgramDirectoryCurrentAndEmptiesTheList) {
    tree.MakeFile("TQ11A_/x1.05");
    EditModule(dlg, [&](ModuleTarget& m) { m.m_szUpdateDir = ".\\TQ11A_"; });
    ASSERT_EQ(dlg.ListUpdateVersions(), UpdateListResult::Listed);
    wnd.EnableControl(IDC_UPDATE, true);
    EditModule(dlg, [&](ModuleTarget& m) { m.m_strDevice = "TQ11A V1.05"; });
    dlg.RefreshControls();

    dlg.ResetUpdateCatalog();
    EXPECT_EQ(CurrentDirectory(), tree.Root());
    EXPECT_TRUE(wnd.Entries(IDC_VERSION).empty());
    EXPECT_FALSE(wnd.Enabled(IDC_UPDATE));
    EXPECT_EQ(dlg.Module().m_strDevice, "");
    EXPECT_EQ(wnd.Text(IDC_DEVICE), "");
}

}  // namespace
