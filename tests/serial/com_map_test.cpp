/*
 * Checks how COM numbers resolve to device paths and how NUMBER=PATH text is parsed. The mapping
 * tests share one global map, so their fixture resets it before and after each test. Lookups
 * report a number without a device as an empty path. The parser test needs no fixture, because its
 * results come back through arguments.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "serial/com_map.h"

namespace {

class ComMapTest : public ::testing::Test {
protected:
    void SetUp() override { ResetComMap(); }
    void TearDown() override { ResetComMap(); }
};

// Numbers count from the start of their block: COM12 is the fourth of the block starting at 9,
// hence ttyUSB3.
TEST_F(ComMapTest, DefaultMappingByBlocks) {
    const struct {
        unsigned number;
        const char* path;
    } cases[] = {
        {1, "/dev/ttyS0"},    {8, "/dev/ttyS7"},    {9, "/dev/ttyUSB0"}, {12, "/dev/ttyUSB3"},
        {24, "/dev/ttyUSB15"}, {25, "/dev/ttyACM0"}, {32, "/dev/ttyACM7"}, {33, ""},
        {99, ""},             {0, ""},              {100, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ComDevicePath(c.number), c.path) << "COM" << c.number;
}

TEST_F(ComMapTest, ExplicitMappingsOverrideAndReset) {
    MapComPort(3, "/dev/ttyUSB7");
    MapComPort(3, "/tmp/sim-com3");
    MapComPort(50, "/tmp/sim-com50");
    // 100 lies outside 1 to 99, so this call must leave no mapping.
    MapComPort(100, "/tmp/ignored");
    EXPECT_EQ(ComDevicePath(3), "/tmp/sim-com3");
    EXPECT_EQ(ComDevicePath(50), "/tmp/sim-com50");
    EXPECT_EQ(ComDevicePath(100), "");
    EXPECT_EQ(ComDevicePath(4), "/dev/ttyS3");

    // An empty path removes the explicit mapping, and the default shows again.
    MapComPort(3, "");
    EXPECT_EQ(ComDevicePath(3), "/dev/ttyS2");

    // With true, the default blocks go as well as the explicit mappings.
    ResetComMap(true);
    EXPECT_EQ(ComDevicePath(50), "");
    EXPECT_EQ(ComDevicePath(1), "") << "only explicit mappings count now";
    MapComPort(1, "/tmp/a");
    EXPECT_EQ(ComDevicePath(1), "/tmp/a");

    ResetComMap();
    EXPECT_EQ(ComDevicePath(1), "/dev/ttyS0");
}

// The window probes 1 to 32 and every number above that which is mapped.
TEST_F(ComMapTest, NumbersToProbeIncludeMappedOnesAbove32) {
    std::vector<unsigned> expected;
    for (unsigned n = 1; n <= 32; ++n) expected.push_back(n);
    EXPECT_EQ(ComNumbersToProbe(), expected);
    // Mapped out of order to show that the result is sorted; 7 must not appear twice.
    MapComPort(99, "/tmp/b");
    MapComPort(40, "/tmp/a");
    MapComPort(7, "/tmp/c");
    expected.push_back(40);
    expected.push_back(99);
    EXPECT_EQ(ComNumbersToProbe(), expected);
}

// The first '=' splits, so a path may contain another. 4294967297 is 2^32 + 1, which would pass as
// 1 if it wrapped in 32 bits.
TEST(ParseComMappingTest, AcceptsNumberEqualsPathOnly) {
    const struct {
        const char* text;
        bool ok;
        unsigned number;
        const char* path;
    } cases[] = {
        {"1=/dev/ttyUSB0", true, 1, "/dev/ttyUSB0"},
        {"12=/tmp/pty link", true, 12, "/tmp/pty link"},
        {"99=/dev/x=y", true, 99, "/dev/x=y"},
        {"07=/dev/ttyS1", true, 7, "/dev/ttyS1"},
        {"0=/dev/ttyS0", false, 0, ""},
        {"100=/dev/ttyS0", false, 0, ""},
        {"4294967297=/dev/ttyS0", false, 0, ""},
        {"-1=/dev/ttyS0", false, 0, ""},
        {"+1=/dev/ttyS0", false, 0, ""},
        {" 1=/dev/ttyS0", false, 0, ""},
        {"1 =/dev/ttyS0", false, 0, ""},
        {"COM1=/dev/ttyS0", false, 0, ""},
        {"1=", false, 0, ""},
        {"=/dev/ttyS0", false, 0, ""},
        {"1", false, 0, ""},
        {"", false, 0, ""},
    };
    for (const auto& c : cases) {
        unsigned number = 0;
        std::string path;
        EXPECT_EQ(ParseComMapping(c.text, number, path), c.ok) << c.text;
        // After a refusal the outputs are left unchecked.
        if (c.ok) {
            EXPECT_EQ(number, c.number) << c.text;
            EXPECT_EQ(path, c.path) << c.text;
        }
    }
}

}  // namespace
