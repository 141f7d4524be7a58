/*
 * Checks the colon-led hex records, the hex digit helpers, two running CRCs and the protocol flag
 * against fixed values. Record building and validation are also checked against each other, since
 * what BuildRecord makes must pass IsValidRecord. The CRC tests pass one call's result to the next
 * as its start value. The flag test changes a global and puts it back.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "protocol/records.h"

namespace {

struct RecordCase {
    const char* text;
    bool valid;
};

// All bytes including the checksum must add up to 0 in the low eight bits: 01+00+00+05+08 is 0E,
// and F2 brings it to 100. Hex digits may be in either case and a trailing CR LF is accepted.
TEST(Records, ChecksumValidity) {
    const RecordCase cases[] = {
        {":020000030000fb", true},
        {":0200000281017A", true},
        {":0200000281017A\r\n", true},
        {":050000090000000010E2", true},
        {":050000090000000010e2\r\n", true},
        {":0100000501f9", true},
        {":0100000508F2", true},
        {":00000001ff", true},
        {":00000001FF", true},
        {":0100000501f8", false},   // checksum off by one
        {":020000030000fa", false},
        {"0100000501f9", false},    // no start mark
        {":0100000501f", false},    // odd digit count
        {":0200000501f9", false},   // length field disagrees with the data
        {":01000005g1f9", false},   // not a digit
        {":", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsValidRecord(c.text), c.valid) << c.text;
    }
}

struct BuildCase {
    uint8_t type;
    uint16_t address;
    std::vector<uint8_t> data;
    const char* expected;
};

// The checksum is the negated low byte of the sum. For the ABCD row 02+AB+CD+DE+AD is 305, and 100
// - 05 gives FB.
TEST(Records, BuildUsesUpperCaseAndTwosComplementChecksum) {
    const BuildCase cases[] = {
        {0x05, 0x0000, {0x08}, ":0100000508F2"},
        {0x05, 0x0000, {0x01}, ":0100000501F9"},
        {0x03, 0x0000, {0x04, 0x03}, ":020000030403F4"},
        {0x02, 0x0000, {0x81, 0x01}, ":0200000281017A"},
        {0x01, 0x0000, {}, ":00000001FF"},
        {0x00, 0xABCD, {0xDE, 0xAD}, ":02ABCD00DEADFB"},
        {0x00, 0x0000, {}, ":0000000000"},  // sum 0 gives checksum 00, not 100
    };
    for (const auto& c : cases) {
        // An empty vector may return a null data pointer, so the rows without data also need
        // BuildRecord to cope with null and size 0.
        const std::string built = BuildRecord(c.type, c.address, c.data.data(), c.data.size());
        EXPECT_EQ(built, c.expected);
        EXPECT_TRUE(IsValidRecord(built)) << built;
    }
}

// The length field is one byte, so 255 is the limit. The full line is the colon plus two digits
// for each of 5 + 255 bytes, 521 characters.
TEST(Records, BuildRefusesDataThatTheLengthFieldCannotHold) {
    std::vector<uint8_t> data(256, 0x11);
    EXPECT_EQ(BuildRecord(0x00, 0, data.data(), data.size()), "");
    const std::string full = BuildRecord(0x00, 0, data.data(), 255);
    EXPECT_EQ(full.size(), 1u + 2u * (5u + 255u));
    EXPECT_TRUE(IsValidRecord(full));
}

TEST(HexDigits, NibbleToHexCharUsesLowFourBitsUpperCase) {
    const std::string expected = "0123456789ABCDEF";
    for (unsigned v = 0; v < 16; ++v) {
        EXPECT_EQ(NibbleToHexChar(v), expected[v]);
        EXPECT_EQ(NibbleToHexChar(v + 0x30), expected[v]);  // high bits ignored
    }
}

TEST(HexDigits, HexCharToNibbleReadsBothCases) {
    const struct {
        char c;
        unsigned value;
    } cases[] = {
        {'0', 0}, {'9', 9}, {'A', 10}, {'a', 10}, {'C', 12}, {'c', 12}, {'F', 15}, {'f', 15},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HexCharToNibble(c.c), c.value) << c.c;
    }
}

// Crc32Update neither sets the start value nor inverts the result; the caller does both, with all
// ones going in and ~ on the way out.
TEST(Crc, CheckValues) {
    const auto* digits = reinterpret_cast<const uint8_t*>("123456789");
    EXPECT_EQ(~Crc32Update(9, digits, 0xFFFFFFFFu), 0xCBF43926u);
    EXPECT_EQ(Crc16Update(9, digits, 0x0000), 0x31C3);
    EXPECT_EQ(Crc16Update(9, digits, 0xFFFF), 0x29B1);
    // No bytes: the running value passes through unchanged.
    EXPECT_EQ(Crc32Update(0, digits, 0x12345678u), 0x12345678u);
    EXPECT_EQ(Crc16Update(0, digits, 0xBEEF), 0xBEEF);
}

TEST(Crc, RunningValueCanBeFedInPieces) {
    const std::string text = "The quick brown fox jumps over the lazy dog";
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    // Splitting at 0 and at the full size makes one of the two chained calls empty, which must not
    // disturb the running value.
    for (size_t split : {size_t{0}, size_t{1}, size_t{7}, text.size()}) {
        const uint32_t c32 = Crc32Update(text.size() - split, bytes + split, Crc32Update(split, bytes, 0xFFFFFFFFu));
        EXPECT_EQ(~c32, 0x414FA339u) << split;  // standard CRC-32 of the pangram
        const uint16_t c16 = Crc16Update(text.size() - split, bytes + split, Crc16Update(split, bytes, 0));
        EXPECT_EQ(c16, 0xF0C8) << split;  // CRC-16/XMODEM of the pangram
    }
}

TEST(ProtocolVariant, FlagIsReadThroughIsExtendedProtocol) {
    // The flag is global to the test program, so the old value is restored for whatever test runs
    // next.
    const bool saved = g_extendedProtocol;
    g_extendedProtocol = true;
    EXPECT_TRUE(IsExtendedProtocol());
    g_extendedProtocol = false;
    EXPECT_FALSE(IsExtendedProtocol());
    g_extendedProtocol = saved;
}

}  // namespace
