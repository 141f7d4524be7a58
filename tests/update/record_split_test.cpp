// Splitting records at 64-byte pages for the extended boot loader.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "workflows/record_split.h"

namespace {

struct SplitCase {
    const char* line;
    std::vector<std::string> parts;
};

TEST(SplitAtPage, Table)
{
    const SplitCase cases[] = {
        // Inside its page (0x30 + 16 = 64): as read, line feed kept.
        {":10003000000102030405060708090A0B0C0D0E0F50\n", {":10003000000102030405060708090A0B0C0D0E0F50\n"}},
        // 0x38 + 16 crosses: 8 + 8 bytes, own checksums, no line feed.
        {":10003800000102030405060708090A0B0C0D0E0F40\n",
         {":080038000001020304050607A4", ":0800400008090A0B0C0D0E0F5C"}},
        // Copied digits keep their case, the tool's digits are upper case;
        // the first part copies the address and type digits as written.
        {":04007e00aabbccdd70\n", {":02007e00aabb1B", ":02008000ccddD5"}},
        // One byte over: 63 bytes in the first page, 1 in the next.
        {":02007F0011224C\n", {":01007F00116F", ":01008000225D"}},
        // The address wraps at 16 bits.
        {":02FFFF001122CD\n", {":01FFFF0011F0", ":0100000022DD"}},
    };
    for (const SplitCase& c : cases) {
        EXPECT_EQ(SplitAtPage(c.line), c.parts) << c.line;
    }
}

TEST(SplitAtPage, NeverGivesABrokenRecordAFreshChecksum)
{
    // A crossing record whose own checksum is wrong, or that was cut short, or
    // holds a non-hex character, goes out as read for the boot loader to refuse.
    const char* broken[] = {
        ":10003800000102030405060708090A0B0C0D0E0F41\n",
        ":10003800000102030405060708090A0B0C0D\n",
        ":10003800000102030405060708090A0B0C0D0E0G40\n",
    };
    for (const char* line : broken) {
        EXPECT_EQ(SplitAtPage(line), std::vector<std::string>{line}) << line;
    }
}

TEST(SplitAtPage, NeverDropsWhatFollowsTheChecksum)
{
    // A crossing record with more on its line after the checksum (two records
    // run together, a stray character) is no record the count describes:
    // split, the rest would be dropped unseen and the line taken as sent.
    const char* joined[] = {
        ":10003800000102030405060708090A0B0C0D0E0F40:0400400001020304B2\n",
        ":10003800000102030405060708090A0B0C0D0E0F40-\n",
        ":10003800000102030405060708090A0B0C0D0E0F40 \n",
        ":10003800000102030405060708090A0B0C0D0E0F40\r\n",
    };
    for (const char* line : joined) {
        EXPECT_EQ(SplitAtPage(line), std::vector<std::string>{line}) << line;
    }
    // The record alone, with or without its line feed, is split as before.
    EXPECT_EQ(SplitAtPage(":10003800000102030405060708090A0B0C0D0E0F40").size(), 2u);
}

}  // namespace
