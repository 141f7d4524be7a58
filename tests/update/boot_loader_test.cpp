// The emulated boot loader on its own: what it answers, what it writes.
#include <gtest/gtest.h>

#include <string>

#include "sim/boot_loader.h"

namespace {

using sim::BootLoader;
using sim::BootLoaderConfig;
using sim::EraseKind;

// For records the loader must claim: a false return is reported with the record's text and the
// test goes on. An empty result means claimed but unanswered; tests of unclaimed records call
// HandleRecord directly.
std::string Handle(BootLoader& loader, const std::string& record)
{
    std::string reply;
    EXPECT_TRUE(loader.HandleRecord(record, reply)) << record;
    return reply;
}

// Gives a loader whose flash accepts data. The record is the erase request of EraseKind::C and its
// result goes unchecked, so with a config of another kind the flash would stay unerased and data
// records would get P.
BootLoader Erased(BootLoaderConfig config)
{
    BootLoader loader(config);
    std::string reply;
    loader.HandleRecord(":0204000301f8fe", reply);
    return loader;
}

// Tries all 16 pairs of loader family and request. A foreign request is still claimed, yet gets an
// empty reply and erases nothing.
TEST(BootLoader, AnswersOnlyTheEraseRequestOfItsFamily)
{
    struct Case {
        EraseKind kind;
        const char* request;
        const char* reply;
    } cases[] = {
        {EraseKind::A, ":0300000480000079", ":0300000480000079.\r\n"},
        {EraseKind::BCurrent, ":021000030100ea", "."},
        {EraseKind::BPrevious, ":0210000301d812", "."},
        {EraseKind::C, ":0204000301f8fe", "."},
    };
    for (const Case& family : cases) {
        for (const Case& request : cases) {
            BootLoaderConfig config;
            config.erase = family.kind;
            BootLoader loader(config);
            const std::string reply = Handle(loader, request.request);
            if (family.kind == request.kind) {
                EXPECT_EQ(reply, family.reply);
                EXPECT_EQ(loader.Erases(), 1u);
                // Flash reads 0x00 before the erase and 0xFF after it, so one byte shows whether
                // it happened.
                EXPECT_EQ(loader.Flash()[0x1234], 0xFF);
            } else {
                EXPECT_EQ(reply, "") << request.request;
                EXPECT_EQ(loader.Erases(), 0u);
                EXPECT_EQ(loader.Flash()[0x1234], 0x00);
            }
        }
    }
}

TEST(BootLoader, ResultLettersOfDataRecords)
{
    BootLoaderConfig standard;
    // Address 0x00C0 is 192, which with 64-byte pages is the start of page 3 (192 / 64).
    standard.failPages = {3};
    // The last address is 0x0FFF; four bytes from 0x0FFE would reach 0x1001, hence the A.
    standard.flashSize = 0x1000;
    struct Case {
        const char* record;
        bool extended;
        char result;
    } cases[] = {
        {":0400100001020304E2", false, '.'},
        {":0400100001020304e2", false, '.'},  // digits of either case
        {":0400100001020304E3", false, 'C'},  // checksum
        {":04001000010203", false, 'C'},      // cut short
        {":0400C0000102030432", false, 'P'},  // page 3 fails
        {":040FFE0001020304E5", false, 'A'},  // runs past the end of flash
        {":10003800000102030405060708090A0B0C0D0E0F40", false, '.'},  // crosses a page: fine in the standard protocol
        {":10003800000102030405060708090A0B0C0D0E0F40", true, 'A'},   // refused in the extended protocol
        {":080038000001020304050607A4", true, '.'},
    };
    for (const Case& c : cases) {
        BootLoaderConfig config = standard;
        config.extended = c.extended;
        // Each case needs a new loader, because several records share addresses and a second write
        // there would get P.
        BootLoader loader = Erased(config);
        const std::string reply = Handle(loader, c.record);
        // The extended protocol echoes the record before the letter and ends with CR LF; the
        // standard one sends the letter alone.
        const std::string expected = c.extended ? std::string(c.record) + c.result + "\r\n" : std::string(1, c.result);
        EXPECT_EQ(reply, expected) << c.record;
    }
}

TEST(BootLoader, WritesOnlyErasedFlash)
{
    BootLoaderConfig config;
    BootLoader fresh(config);
    EXPECT_EQ(Handle(fresh, ":0400100001020304E2"), "P");

    BootLoader loader = Erased(config);
    EXPECT_EQ(Handle(loader, ":0400100001020304E2"), ".");
    EXPECT_EQ(loader.Flash()[0x10], 0x01);
    EXPECT_EQ(loader.Flash()[0x13], 0x04);
    EXPECT_TRUE(loader.Written()[0x13]);
    EXPECT_FALSE(loader.Written()[0x14]);
    EXPECT_EQ(Handle(loader, ":0400100001020304E2"), "P");  // twice onto the same bytes
}

TEST(BootLoader, InjectedFaultsCountDataRecords)
{
    BootLoaderConfig config;
    // Counts from 1 and data records only: if the erase in Erased counted, the first record below
    // would already get X.
    config.letterAtRecord = 2;
    config.letter = 'X';
    BootLoader lettered = Erased(config);
    EXPECT_EQ(Handle(lettered, ":0100000011EE"), ".");
    EXPECT_EQ(Handle(lettered, ":0100010022DC"), "X");

    config = {};
    // Record 1 is still answered; the next one is claimed but gets no reply.
    config.silentAfterRecord = 1;
    BootLoader silent = Erased(config);
    EXPECT_EQ(Handle(silent, ":0100000011EE"), ".");
    EXPECT_EQ(Handle(silent, ":0100010022DC"), "");
}

TEST(BootLoader, ClosingExchangeRestartsWithTheNewVersion)
{
    BootLoaderConfig config;
    config.newSoftware = {1, 0x06};
    BootLoader standard = Erased(config);
    EXPECT_EQ(Handle(standard, ":00000001ff"), "");
    EXPECT_TRUE(standard.Restarted());
    EXPECT_EQ(standard.SoftwareAfterRestart(), (std::array<uint8_t, 2>{1, 0x06}));

    config.extended = true;
    BootLoader extended = Erased(config);
    std::string reply;
    // In the extended variant the end record text is the boot-loader version query: not the boot loader's.
    EXPECT_FALSE(extended.HandleRecord(":00000001FF", reply));
    EXPECT_EQ(Handle(extended, ":0200000280007c"), ":0200000280007c.\r\n");
    EXPECT_FALSE(extended.Restarted());
    // The record before this one is only acknowledged; this second one causes the restart.
    EXPECT_EQ(Handle(extended, ":00000008f8"), ":00000008f8.\r\n");
    EXPECT_TRUE(extended.Restarted());

    // The config is still extended here: both closing records are claimed, but they get no answer
    // and cause no restart.
    config.silentClosing = true;
    BootLoader silent = Erased(config);
    EXPECT_EQ(Handle(silent, ":0200000280007c"), "");
    EXPECT_EQ(Handle(silent, ":00000008f8"), "");
    EXPECT_FALSE(silent.Restarted());
}

// Neither record is claimed, and an unclaimed record leaves no trace in Received().
TEST(BootLoader, LeavesOtherRecordsToTheModule)
{
    BootLoader loader(BootLoaderConfig{});
    std::string reply;
    EXPECT_FALSE(loader.HandleRecord(":0100000501f9", reply));
    EXPECT_FALSE(loader.HandleRecord(":020000030000fb", reply));
    EXPECT_TRUE(loader.Received().empty());
}

}  // namespace
