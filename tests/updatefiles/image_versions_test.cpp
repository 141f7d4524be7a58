// Image file names as header lines name them, and the version checks that
// compare them with what a module answers. Pure functions: tables of cases.
#include "updatefiles/image_versions.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/temp_tree.h"
#include "updatefiles/paths.h"

namespace {

TEST(ImageNameParts, AsWrittenOnWindows)
{
    struct Case {
        const char* path;
        const char* name;
        const char* stem;
        const char* extension;
        const char* tag;
        bool forced;
    };
    const Case cases[] = {
        {"..\\MPEGDecoder\\DEC$1_05.bin", "DEC$1_05.bin", "DEC$1_05", "bin", "1_05", false},
        {"..\\MPEGDecoder\\U_1_05.bin", "U_1_05.bin", "U_1_05", "bin", "", true},
        {"..\\MPEGDecoder\\u$1_05.bin", "u$1_05.bin", "u$1_05", "bin", "1_05", true},
        {"DEC1_05", "DEC1_05", "DEC1_05", "", "", false},           // no separator, no dot, no "$"
        {"..\\x\\dec.2_29.bin", "dec.2_29.bin", "dec", "2_29.bin", "", false},  // extension after the first dot
        {"..\\x\\DEC$.bin", "DEC$.bin", "DEC$", "bin", "", false},  // empty tag
        {"..\\x\\A$1$2_01.b", "A$1$2_01.b", "A$1$2_01", "b", "2_01", false},  // the last "$"
        {"..\\DIR$9\\DEC.bin", "DEC.bin", "DEC", "bin", "9\\DEC", false},     // the tag is of the path
        {"..\\x\\DEC$1_05", "DEC$1_05", "DEC$1_05", "", "1_05", false},       // tag to the end
        {"..\\x\\", "", "", "", "", false},
        {"../MPEGDecoder/Udec.bin", "../MPEGDecoder/Udec.bin", "", "./MPEGDecoder/Udec.bin", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(ImageNamePart(c.path), c.name);
        EXPECT_EQ(ImageStem(c.path), c.stem);
        EXPECT_EQ(ImageExtension(c.path), c.extension);
        EXPECT_EQ(ImageTag(c.path), c.tag);
        EXPECT_EQ(IsForcedName(c.path), c.forced);
    }
}

TEST(ImageNameParts, PartsAreCutAt255Characters)
{
    const std::string longPart(300, '1');
    EXPECT_EQ(ImageStem("x\\" + longPart + ".bin"), std::string(255, '1'));
    EXPECT_EQ(ImageExtension("x\\a." + longPart), std::string(255, '1'));
    EXPECT_EQ(ImageTag("x\\a$" + longPart + ".bin"), std::string(255, '1'));
}

// The text stays as written for the rules; only opening translates it.
TEST(ImageNameParts, TheWrittenPathFindsTheFileOnDisk)
{
    TempTree tree;
    tree.MakeFile("MPEGDecoder/dec$1_05.BIN", "image");
    tree.MakeDir("TR42E_");
    ASSERT_EQ(::chdir((tree.Root() + "/TR42E_").c_str()), 0);
    const std::string written = "..\\MPEGDecoder\\DEC$1_05.bin";
    EXPECT_EQ(ImageTag(written), "1_05");
    EXPECT_EQ(ResolvePath(written), "../MPEGDecoder/dec$1_05.BIN");
}

TEST(CheckSwidVersion, ComparesTheTagWithTheAnswer)
{
    struct Case {
        const char* path;
        std::string answer;
        bool forcedCheck;
        bool installed;
    };
    const Case cases[] = {
        {"..\\MPEGDecoder\\DEC$1_05.bin", "V1.05 2004-11-02  ", true, true},
        {"..\\MPEGDecoder\\DEC$1_05.bin", "v1.05", true, true},
        {"..\\MPEGDecoder\\DEC$1_05.bin", "1.05", true, true},
        {"..\\MPEGDecoder\\DEC$1_05.bin", "V1.06 2004-11-02  ", true, false},
        {"..\\MPEGDecoder\\DEC$1_05.bin", "V1.0", true, false},           // answer shorter than the file side
        {"..\\MPEGDecoder\\DEC$1_05.bin", "V1 .05", true, false},         // stops before a blank
        {"..\\MPEGDecoder\\DEC$1_0.bin", "V1.05", true, false},           // begins with the file side: another version
        {"..\\MPEGDecoder\\DEC$1_05.bin", "", true, false},
        {"..\\MPEGDecoder\\DEC$1_05.bin", "?.??", true, false},
        {"..\\MPEGDecoder\\DEC$.bin", "V1.05", true, false},              // empty tag
        {"..\\MPEGDecoder\\DEC1_05.bin", "V1.05", true, false},           // no "$"
        {"..\\MPEGDecoder\\U$1_05.bin", "V1.05", true, false},            // forced
        {"..\\MPEGDecoder\\U$1_05.bin", "V1.05", false, true},            // after programming: compared
        {"..\\MPEGDecoder\\DEC$1_05.bin", std::string("V1.0\0" "5", 6), true, false},  // ends at a zero byte
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CheckSwidVersion(c.path, c.answer, c.forcedCheck), c.installed) << c.path << " / " << c.answer;
    }
    // Only the first 20 characters of an answer are read.
    EXPECT_TRUE(CheckSwidVersion("a$" + std::string(20, '1') + ".bin", std::string(25, '1'), true));
    EXPECT_FALSE(CheckSwidVersion("a$" + std::string(21, '1') + ".bin", std::string(25, '1'), true));
}

// The answer a, b reads as five digits: a high, "0", a low, b high, b low.
TEST(FpgaVersionMatches, TheTwoBytesAsDigits)
{
    struct Case {
        const char* path;
        unsigned char a;
        unsigned char b;
        bool installed;
    };
    const Case cases[] = {
        {"..\\MPEGDecoder\\FPGA$1_05.bin", 0x10, 0x50, true},   // "10050" begins with "1005"
        {"..\\MPEGDecoder\\FPGA$10050.bin", 0x10, 0x50, true},
        {"..\\MPEGDecoder\\FPGA$1_05.bin", 0x10, 0x5F, true},
        {"..\\MPEGDecoder\\FPGA$1_06.bin", 0x10, 0x50, false},
        {"..\\MPEGDecoder\\FPGA$2_05.bin", 0x10, 0x50, false},
        {"..\\MPEGDecoder\\FPGA$1_05.bin", 0x01, 0x05, false},  // "00105"
        {"..\\MPEGDecoder\\FPGA$100500.bin", 0x10, 0x50, false},  // tag longer than 5
        {"..\\MPEGDecoder\\FPGA$1_05.bin", 0x00, 0x00, false},    // both 0: a blank FPGA
        {"..\\MPEGDecoder\\FPGA$1_05.bin", 0x1A, 0x50, false},    // nibble above 9: a hexadecimal digit
        {"..\\MPEGDecoder\\FPGA$1_a5.bin", 0x1A, 0x50, true},
        {"..\\MPEGDecoder\\FPGA$1_A5.bin", 0x1A, 0x50, true},
        {"..\\MPEGDecoder\\FPGA$.bin", 0x00, 0x00, false},        // empty tag
        {"..\\MPEGDecoder\\FPGA.bin", 0x00, 0x00, false},         // no tag
        {"..\\MPEGDecoder\\UFPGA$1_05.bin", 0x10, 0x50, false},   // forced
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FpgaVersionMatches(c.path, c.a, c.b), c.installed) << c.path << " " << int(c.a) << " " << int(c.b);
    }
}

TEST(CheckSubdeviceVersionS, LastPartOfStemAndAnswer)
{
    struct Case {
        const char* path;
        const char* answer;
        bool installed;
    };
    const Case cases[] = {
        {"..\\MPEGDecoder\\TQ42_1_05.bin", "1.05", true},       // f "05", a "05"
        {"..\\MPEGDecoder\\TQ42_1_05.bin", "V2.05", false},     // the digit before the dot counts
        {"..\\MPEGDecoder\\TQ42_1_05.bin", "1.06", false},
        {"..\\MPEGDecoder\\TQ42_1_05.bin", "1.05 ", true},      // the version, not the blank after it
        {"..\\MPEGDecoder\\TQ42_1_05.bin", "1.050", false},
        {"..\\MPEGDecoder\\TQ42_1_12345.bin", "1.123456", false},  // every minor digit
        {"..\\MPEGDecoder\\TQ42_1_12345.bin", "1.12345", true},
        {"..\\MPEGDecoder\\TQ42_1_12345.bin", "1.12346", false},
        {"..\\MPEGDecoder\\TQ42_1_05.bin", "1.", false},        // a empty
        {"..\\MPEGDecoder\\TQ42_1_05.bin", "Ver.: ?.??", false},  // unreadable
        {"..\\MPEGDecoder\\TQ42_1_05.bin", "", false},
        {"..\\MPEGDecoder\\105.bin", "105", true},             // no dot on either side
        {"..\\MPEGDecoder\\.bin", "1.05", false},              // empty stem
        {"..\\MPEGDecoder\\U1_05.bin", "1.05", false},         // forced
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CheckSubdeviceVersionS(c.path, c.answer), c.installed) << c.path << " / " << c.answer;
    }
}

// The module answers its version with a "V" in front ("TQ48 V1.05"); without
// it the comparison must give the same verdicts. A newer installed image is
// told apart from the file's own.
TEST(CheckSubdeviceVersionNewer, FileNewerThanModuleIsProgrammed)
{
    using enum InstalledImage;
    struct Case {
        const char* path;
        const char* answer;
        InstalledImage installed;
        const char* version;
    };
    const Case cases[] = {
        {"..\\MPEGDecoder\\FPGA$1_06.bin", "TQ48 V1.05", Other, "1.05"},
        {"..\\MPEGDecoder\\FPGA$1_04.bin", "TQ48 V1.05", Newer, "1.05"},
        {"..\\MPEGDecoder\\FPGA$1_05.bin", "TQ48 V1.05", Same, "1.05"},
        {"..\\MPEGDecoder\\FPGA$1_06.bin", "TQ48 v1.05", Other, "1.05"},
        {"..\\MPEGDecoder\\FPGA$1_06.bin", "TQ48 1.05", Other, "1.05"},
        {"..\\MPEGDecoder\\FPGA$1_04.bin", "TQ48 1.05", Newer, "1.05"},
        {"..\\MPEGDecoder\\FPGA$2_00.bin", "TQ48 V1.05 12", Other, "1.05"},
        {"..\\MPEGDecoder\\FPGA$0_99.bin", "V1.05", Newer, "1.05"},       // no blank before the version
        {"..\\MPEGDecoder\\FPGA$1_0.bin", "TQ48 V1.05", Newer, "1.05"},   // 1.05 is above 1.0
        {"..\\MPEGDecoder\\FPGA$1_050.bin", "TQ48 V1.05", Other, "1.05"}, // not the same digits: programmed
        {"..\\MPEGDecoder\\FPGA$1_06.bin", "Ver.: ?.??", Other, ""},      // unreadable
        {"..\\MPEGDecoder\\FPGA$0_01.bin", "Ver.: ?.??", Other, ""},
        {"..\\MPEGDecoder\\FPGA$1_06.bin", "TQ48 V105", Other, ""},       // no dot
        {"..\\MPEGDecoder\\FPGA$1_06.bin", ".05", Other, ""},             // dot at index 0
        {"..\\MPEGDecoder\\FPGA$1_06.bin", "", Other, ""},
        {"..\\MPEGDecoder\\FPGA$.bin", "TQ48 V1.05", Other, ""},          // empty tag
        {"..\\MPEGDecoder\\FPGA.bin", "TQ48 V1.05", Other, ""},           // no tag
        {"..\\MPEGDecoder\\U$1_04.bin", "TQ48 V1.05", Other, ""},         // forced
    };
    for (const Case& c : cases) {
        const InstalledVersion found = CheckSubdeviceVersionNewer(c.path, c.answer);
        EXPECT_EQ(found.image, c.installed) << c.path << " / " << c.answer;
        EXPECT_EQ(found.version, c.version) << c.path << " / " << c.answer;
    }
}

TEST(CheckSubdeviceVersionPair, BothVersionsMustEqualTheFile)
{
    // Raw double answer: 16 characters of the first reply, 16 of the second.
    const std::string good = std::string("TQ724 v1.05     ") + "DEC   v1.05     ";
    ASSERT_EQ(good.size(), 32u);
    struct Case {
        const char* path;
        std::string answer;
        bool installed;
    };
    const Case cases[] = {
        {"..\\MPEGDecoder\\DEC$1_05.bin", good, true},
        {"..\\MPEGDecoder\\DEC$1_06.bin", good, false},
        {"..\\MPEGDecoder\\DEC$1_050.bin", good, false},  // another version
        {"..\\MPEGDecoder\\DEC$1_0.bin", good, false},   // file side shorter than the second version
        {"..\\MPEGDecoder\\DEC$1_05.bin", std::string("TQ724 v1.04     ") + "DEC   v1.05     ", false},
        {"..\\MPEGDecoder\\DEC$1_05.bin", std::string("TQ724 v1.05     ") + "DEC   v1.04     ", false},
        {"..\\MPEGDecoder\\DEC$1_05.bin", std::string("TQ724 v1.0      ") + "DEC   v1.05     ", false},
        {"..\\MPEGDecoder\\DEC$1_05.bin", std::string("TQ724 V1.05     ") + "DEC   v1.05     ", false},  // "v" only
        {"..\\MPEGDecoder\\DEC$1_05.bin", std::string("TQ724 v?.05     ") + "DEC   v1.05     ", false},
        {"..\\MPEGDecoder\\DEC$1_05.bin", std::string("TQ724 v1.05     ") + "DEC   v?.??     ", false},
        {"..\\MPEGDecoder\\DEC$1_05.bin", std::string("TQ724 v1.05     ") + "DEC   v1.05   ", true},   // 30
        {"..\\MPEGDecoder\\DEC$1_05.bin", std::string("TQ724 v1.05     ") + "DEC   v1.05  ", false},   // 29: too short
        {"..\\MPEGDecoder\\DEC$1_05.bin", std::string("TQ724 v1.05     ") + "DEC   1.05      ", false},
        {"..\\MPEGDecoder\\DEC$.bin", good, false},
        {"..\\MPEGDecoder\\DEC.bin", good, false},
        {"..\\MPEGDecoder\\U$1_05.bin", good, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CheckSubdeviceVersionPair(c.path, c.answer), c.installed) << c.path << " / [" << c.answer << "]";
    }
}

}  // namespace
