/*
 * Checks how paths written the Windows way are led to files on a disk that tells upper from lower
 * case, and which names count as lying inside a folder. The ResolvePath tests build a small real
 * tree and resolve names against the process's current directory, so each test depends on the
 * chdir made before it. EqualNoCase and StaysInsideFolder are tested on plain strings without
 * touching the disk.
 */
#include "updatefiles/paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/temp_tree.h"

namespace {

class ResolvePathTest : public ::testing::Test {
protected:
    void SetUp() override {
        tree.MakeFile("TR49M_1a/A1.10");
        tree.MakeFile("MPEGDecoder/Dec_V2.bin");
        tree.MakeFile("MPEGDecoder/dec_v2.BIN");  // a second case variant
        tree.MakeDir("tq11a_");
        ASSERT_EQ(::chdir(tree.Root().c_str()), 0);
    }
    TempTree tree;
};

TEST_F(ResolvePathTest, WindowsNamesFindTheFilesOnDisk) {
    struct Case {
        const char* written;
        const char* resolved;
    };
    // Each path component is matched by itself. "DEC_V2.bin" equals neither file exactly, so the
    // smaller name in byte order wins: "Dec_V2.bin", as 'D' (0x44) comes before 'd' (0x64). From a
    // component that is not found, the rest keeps its spelling and only the separators change.
    const Case cases[] = {
        {".\\TR49M_1a", "./TR49M_1a"},
        {".\\tr49m_1A", "./TR49M_1a"},
        {".\\TQ11A_", "./tq11a_"},
        {"TR49M_1a\\a1.10", "TR49M_1a/A1.10"},
        {"MPEGDecoder\\Dec_V2.bin", "MPEGDecoder/Dec_V2.bin"},  // exact name wins
        {"MPEGDecoder\\DEC_V2.bin", "MPEGDecoder/Dec_V2.bin"},  // smallest variant
        {"mpegdecoder\\dec_v2.BIN", "MPEGDecoder/dec_v2.BIN"},
        {"MPEGDecoder/", "MPEGDecoder/"},
        {".\\missing_\\x", "./missing_/x"},                     // kept as written
        {"TR49M_1a\\nothing\\A1.10", "TR49M_1a/nothing/A1.10"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ResolvePath(c.written), c.resolved) << c.written;
}

TEST_F(ResolvePathTest, ParentReferencesAndAbsolutePaths) {
    ASSERT_EQ(::chdir("TR49M_1a"), 0);
    EXPECT_EQ(ResolvePath("..\\mpegdecoder\\DEC_V2.BIN"), "../MPEGDecoder/Dec_V2.bin");
    EXPECT_EQ(ResolvePath(tree.Root() + "/tr49m_1A/a1.10"), tree.Root() + "/TR49M_1a/A1.10");
}

// A file listed from disk whose name holds a backslash is that file, even
// when the translated name leads to another one.
TEST_F(ResolvePathTest, NameWithABackslashThatExistsIsTakenAsWritten) {
    // On this disk a backslash is an ordinary character: this is one file in TR49M_1a, the next is
    // "1.10" in a folder "x".
    tree.MakeFile("TR49M_1a/x\\1.10", "this one");
    tree.MakeFile("TR49M_1a/x/1.10", "another");
    ASSERT_EQ(::chdir("TR49M_1a"), 0);
    EXPECT_EQ(ResolvePath("x\\1.10"), "x\\1.10");
    EXPECT_EQ(ResolvePath("X\\1.10"), "x/1.10") << "not on disk as written: translated and matched";
    // The whole text is no existing name, so every backslash is translated, the one before "1.10"
    // too.
    EXPECT_EQ(ResolvePath("..\\TR49M_1a\\x\\1.10"), "../TR49M_1a/x/1.10");
}

TEST(EqualNoCase, AsciiOnly) {
    EXPECT_TRUE(EqualNoCase("TR49M_1a", "tr49m_1A"));
    EXPECT_FALSE(EqualNoCase("TR49M_1a", "TR49M_1"));
    // The two bytes differ by 32 just as 'A' and 'a' do, but lie outside the ASCII letters.
    EXPECT_FALSE(EqualNoCase("\xc4", "\xe4"));
}

// Names an extended update file may send: only those below its folder.
TEST(StaysInsideFolder, ClimbingOutOrAbsoluteIsOutside) {
    // Two dots count only as a whole component, so "..dsp.bin" is inside. "sub/.." does not climb
    // above the folder but names the folder itself, and is refused as well.
    const struct {
        const char* name;
        bool inside;
    } cases[] = {
        {"dsp.bin", true},          {"sub/dsp.bin", true},        {"sub\\dsp.bin", true},
        {"..dsp.bin", true},        {"dsp..bin", true},           {"./dsp.bin", true},
        {"..", false},              {"../dsp.bin", false},        {"..\\dsp.bin", false},
        {"sub/../../x", false},     {"sub\\..\\..\\x", false}, {"sub/..", false},
        {"/etc/hostname", false},   {"\\share\\x", false},       {"C:\\x.bin", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StaysInsideFolder(c.name), c.inside) << c.name;
    }
}

}  // namespace
