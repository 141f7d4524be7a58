#include "updatefiles/catalog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "tests/support/temp_tree.h"

namespace {

struct VersionCase {
    const char* text;
    int expected;
};

TEST(VersionNumber, ReadsDigitBeforeLastDotAndLastTwoCharacters) {
    const VersionCase cases[] = {
        {"TR49M V1.23", 123},
        {"xx1.23", 123},
        {"TR49M V12.34", 234},   // only the one digit before the dot counts
        {"ABC", 0},
        {"", 0},
        {"A1.10", 110},
        {"x1.05", 105},
        {"TR49M V3.0a", 300},    // hexadecimal minor digits read as decimal: "0a" -> 0
        {"TR42/44 V2.05", 205},
        {"TQ13A   V2.10", 210},
        {"1.2.3", 200},          // the last dot: major from "2.3"; ".3" holds no leading digit
        {".123", 23},            // a leading dot is no dot: major from ".123" is 0
        {"12345", 234545},       // no dot: the last 4 characters, "2345"
        {"7", 707},              // shorter than the pieces: the whole text
        {"Ver.: 1.07", 107},
        {"Ver.: ?.??", 0},
        {"v1.", 101},            // nothing after the dot: the last two characters "1." give 1
    };
    for (const auto& c : cases) EXPECT_EQ(VersionNumber(c.text), c.expected) << c.text;
}

TEST(SortVersionsDescending, CaseInsensitiveGreatestFirst) {
    struct Case {
        std::vector<std::string> in;
        std::vector<std::string> out;
    };
    const Case cases[] = {
        {{"x1.05", "x1.10", "X1.07"}, {"x1.10", "X1.07", "x1.05"}},
        {{"A1.00", "A1.10"}, {"A1.10", "A1.00"}},
        // Compared in lower case: '_' (0x5F) lies between 'Z' and 'a', so it
        // sorts below letters taken in lower case; a plain byte order would not.
        {{"a_1", "AB1"}, {"AB1", "a_1"}},
        // A prefix is smaller than the longer name.
        {{"v1", "V1.1", "v1.10"}, {"v1.10", "V1.1", "v1"}},
        // Names equal but for case keep their order.
        {{"B1.00", "b1.00", "a"}, {"B1.00", "b1.00", "a"}},
        {{"b1.00", "B1.00", "a"}, {"b1.00", "B1.00", "a"}},
        // Bytes above 0x7F compare unsigned and are not folded.
        {{"x\xc4", "xz"}, {"x\xc4", "xz"}},
        {{}, {}},
        {{"only"}, {"only"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> names = c.in;
        SortVersionsDescending(names);
        EXPECT_EQ(names, c.out);
    }
}

// The order to keep: passes that swap neighbours while one is smaller than the
// next, until a pass swaps nothing.
std::vector<std::string> NeighbourSwapOrder(std::vector<std::string> names) {
    bool swapped = true;
    while (swapped) {
        swapped = false;
        for (size_t i = 0; i + 1 < names.size(); ++i) {
            if (CompareNoCase(names[i], names[i + 1]) < 0) {
                std::swap(names[i], names[i + 1]);
                swapped = true;
            }
        }
    }
    return names;
}

TEST(SortVersionsDescending, SameOrderAsNeighbourSwapping) {
    // Ties of every kind (case twins, repeated names), prefixes, '_' and '['
    // between the cases, bytes above 0x7F, already sorted and reversed runs.
    const std::vector<std::vector<std::string>> tables = {
        {"b1.00", "B1.00", "a", "A", "b1.00", "B1.00", "a1", "A1", "a"},
        {"TR02T_2", "tr02t_2", "TR02T_", "tr02t", "TR02T_2.x", "TR02T[2", "tr02t[2", "TR02T_2"},
        {"x\xc4", "X\xc4", "xz", "XZ", "x\xe4", "x", "X", ""},
        {"v1.10", "V1.10", "v1.1", "V1.1", "v1", "V1"},
        {"V1", "v1", "V1.1", "v1.1", "V1.10", "v1.10"},
        {"a", "a", "a", "A", "A", "a"},
    };
    for (const auto& in : tables) {
        std::vector<std::string> names = in;
        SortVersionsDescending(names);
        EXPECT_EQ(names, NeighbourSwapOrder(in));
    }
    // Many ties among random names from a small alphabet; the case of each
    // letter tells the twins apart.
    uint32_t x = 12345;
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    const char alphabet[] = "aAbB_.1[z";
    for (int round = 0; round < 50; ++round) {
        std::vector<std::string> in(next() % 200);
        for (auto& name : in) {
            const unsigned length = next() % 4;
            for (unsigned i = 0; i < length; ++i) name += alphabet[next() % (sizeof alphabet - 1)];
        }
        std::vector<std::string> names = in;
        SortVersionsDescending(names);
        ASSERT_EQ(names, NeighbourSwapOrder(in)) << "round " << round;
    }
}

TEST(CompareNoCase, SignsFollowLowerCaseBytes) {
    EXPECT_EQ(CompareNoCase("X1.07", "x1.07"), 0);
    EXPECT_LT(CompareNoCase("x1.05", "X1.07"), 0);
    EXPECT_GT(CompareNoCase("x1.10", "X1.07"), 0);
    EXPECT_GT(CompareNoCase("Z", "_"), 0);  // taken as 'z' (0x7A), above '_' (0x5F); 'Z' is 0x5A
    EXPECT_LT(CompareNoCase("ab", "abc"), 0);
}

TEST(ListPlainFiles, OnlyRegularVisibleFiles) {
    TempTree tree;
    tree.MakeFile("dir/A1.00");
    tree.MakeFile("dir/a1.10", "x");
    tree.MakeFile("dir/.hidden");
    tree.MakeDir("dir/sub");
    tree.MakeFile("dir/sub/inner");
    ASSERT_EQ(::symlink("A1.00", tree.Path("dir/link").c_str()), 0);
    ASSERT_EQ(::symlink("missing", tree.Path("dir/dangling").c_str()), 0);
    ASSERT_EQ(::symlink("sub", tree.Path("dir/sublink").c_str()), 0);
    ASSERT_EQ(::mkfifo(tree.Path("dir/fifo").c_str(), 0600), 0);

    std::vector<std::string> names;
    ASSERT_TRUE(ListPlainFiles(tree.Path("dir"), names));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"A1.00", "a1.10", "link"}));

    ASSERT_TRUE(ListPlainFiles(tree.Path("dir/sub"), names));
    EXPECT_EQ(names, std::vector<std::string>{"inner"});

    tree.MakeDir("empty");
    names = {"stale"};
    ASSERT_TRUE(ListPlainFiles(tree.Path("empty"), names));
    EXPECT_TRUE(names.empty());

    EXPECT_FALSE(ListPlainFiles(tree.Path("missing"), names));
    EXPECT_FALSE(ListPlainFiles(tree.Path("dir/A1.00"), names));  // a file is no directory
}

TEST(RevisionSourceForType, FirstMatchingPrefixAsWritten) {
    struct Case {
        const char* type;
        RevisionSource source;
    };
    const Case cases[] = {
        {"TR02T", RevisionSource::HardwareDigit},
        {"TR02_", RevisionSource::HardwareDigit},
        {"TR49S", RevisionSource::HardwareDigit},
        {"TR424", RevisionSource::HardwareDigit},
        {"TR40A", RevisionSource::HardwareDigit},
        {"TQ49M", RevisionSource::HardwareDigit},
        {"PN91_", RevisionSource::HardwareDigit},
        {"TR49M", RevisionSource::HardwareHex},
        {"PN2xA", RevisionSource::HardwareDigitOrOne},
        {"PN2XA", RevisionSource::None},  // compared as written
        {"PN21A", RevisionSource::None},
        {"TR09_", RevisionSource::BootLoaderTwo},
        {"TR19D", RevisionSource::BootLoaderOrHardware},
        {"TR19_", RevisionSource::None},
        {"TR49_", RevisionSource::None},
        {"TR42E", RevisionSource::None},
        {"TQ11A", RevisionSource::None},
        {"tr49m", RevisionSource::None},
        {"", RevisionSource::None},
    };
    for (const auto& c : cases) EXPECT_EQ(RevisionSourceForType(c.type), c.source) << c.type;
}

TEST(IsSafeModuleType, RefusesWhatCouldLeaveTheProgramDirectory) {
    struct Case {
        std::string type;
        bool safe;
    };
    const Case cases[] = {
        {"TR49M", true}, {"PN91_", true}, {"TR4xA", true}, {"TR42 ", true}, {"A.B_C", true}, {"", true},
        {"../..", false}, {"..", false}, {"TR..M", false}, {".TR49", false}, {".", false},
        {"TR/49", false}, {"TR\\49", false}, {"TR\t49", false}, {"TR\x1f" "49", false},
        {"TR\x7f" "49", false}, {std::string("TR\0" "49", 5), false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsSafeModuleType(c.type), c.safe) << c.type;
}

TEST(RevisionText, DigitAndLowerCaseHex) {
    EXPECT_EQ(RevisionDigit(0), "0");
    EXPECT_EQ(RevisionDigit(3), "3");
    EXPECT_EQ(RevisionDigit(10), ":");  // one character, as the directory names have it
    EXPECT_EQ(RevisionHex(3), "3");
    EXPECT_EQ(RevisionHex(0x1A), "1a");
    EXPECT_EQ(RevisionHex(0), "0");
    EXPECT_EQ(RevisionHex(0xFF), "ff");
}

}  // namespace
