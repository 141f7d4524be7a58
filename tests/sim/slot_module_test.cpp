// The base unit with emulated slot modules: the forwarding envelope and the
// relayed slot byte, each family's replies, a whole slot programming run for
// a standard and an extended module, and the faults. The requests are written
// out byte for byte here, not built with the program's tables.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/identify.h"
#include "protocol/transact.h"
#include "serial/com_map.h"
#include "serial/serial_port.h"
#include "sim/base_unit_emulator.h"
#include "sim/demo_tree.h"
#include "sim/slot_demo_tree.h"
#include "tests/support/pty.h"

// POSIX leaves the declaration of environ to the program; the last test hands it to posix_spawn so
// that the child runs with the same environment.
extern char** environ;

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// Appends each piece that is sent, so a reply that leaves in one call and the same reply sent byte
// by byte compare equal.
class CaptureLine : public sim::SimLine {
public:
    void Send(const uint8_t* bytes, size_t count) override { out.insert(out.end(), bytes, bytes + count); }
    Bytes out;
};

Bytes Of(const std::string& text) { return Bytes(text.begin(), text.end()); }
Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// The zeros have to come from resize, since a string made from a literal ends at its first zero
// byte. "2.21" padded to 17 is four characters and 13 zeros; a text longer than size would be cut.
Bytes Padded(const std::string& text, size_t size) {
    Bytes b = Of(text);
    b.resize(size, 0);
    return b;
}

// 00, slot, command, n + 2, r, wait / unit, payload.
Bytes Frame(uint8_t slot, char command, unsigned r, unsigned waitMs, const Bytes& payload) {
    // The wait byte counts 10 s steps for 'S' and 100 ms steps for the other commands: 30000 ms is
    // 3 under 'S', 1000 ms is 10 under 'P'. The division rounds down, so 30 ms is sent as 0, and
    // outside 'S' the byte holds at most 25500 ms.
    const unsigned unit = command == 'S' ? 10000 : 100;
    // The count byte covers r and the wait byte as well as the payload, hence the + 2. Slot 1,
    // 'P', r 17, 1000 ms and 15 20 00 give 00 01 50 05 11 0A 15 20 00. r is the number of bytes
    // wanted from the module; the relayed slot byte comes on top of it.
    Bytes frame = {0x00, slot, static_cast<uint8_t>(command), static_cast<uint8_t>(payload.size() + 2),
                   static_cast<uint8_t>(r), static_cast<uint8_t>(waitMs / unit)};
    return Cat(frame, payload);
}

// Each call has a line of its own, read as soon as Receive returns. The result is therefore the
// answer to this one request, and an empty result means that nothing was sent during the call.
Bytes Exchange(sim::BaseUnitEmulator& unit, const Bytes& request) {
    CaptureLine line;
    unit.Receive(request.data(), request.size(), line);
    return line.out;
}

// Comparing the hex text instead of the bytes makes a failed expectation print both replies in
// readable form.
std::string Show(const Bytes& bytes) {
    std::string text;
    for (uint8_t b : bytes) {
        // Two hex digits, the space and the terminating zero fill the four characters exactly.
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X ", b);
        text += hex;
    }
    return text;
}

// The id must be one that SlotModuleOf knows, because the config is used right after the check.
// The three times are cut to 20 ms to keep the tests quick; a test about waiting sets a longer
// time on the config it gets back.
sim::SlotModuleConfig Module(uint8_t id) {
    auto config = sim::SlotModuleOf(id);
    EXPECT_TRUE(config.has_value()) << int(id);
    config->eraseTime = 20ms;
    config->subdeviceEraseTime = 20ms;
    config->checksumTime = 20ms;
    return *config;
}

// One request and its expected answer. The reply includes the relayed slot byte at its end, so a
// reply of just that byte is something else than an empty one.
struct Case {
    uint8_t slot;
    char command;
    unsigned r;
    unsigned waitMs;
    Bytes payload;
    Bytes reply;  // empty: no answer at all
    const char* what;
};

// All rows run in table order against one unit, so a module keeps what earlier rows did to it. The
// check after the loop relies on this: the first request that slot 2 receives is the type query in
// the third row.
TEST(SlotModules, EachFamilyAnswersItsRequestsFollowedByTheSlotByte) {
    sim::BaseUnitConfig config;
    // Slots 1 and 8 hold the same type, but only this one has a sub-device version. Its version
    // text is therefore "2.21 v1.05", where slot 8 gives "2.21" alone.
    auto tq424 = Module(0x53);
    tq424.subdeviceVersion = "v1.05";
    config.Seat(1, tq424);
    config.Seat(2, Module(0x6C));
    auto probed = Module(0x6D);
    probed.hardwareRevision = 3;
    // A probe-only module answers requests, but its slot reads 00 in the unit's list of ids.
    config.Seat(3, probed, /*probeOnly=*/true);
    config.Seat(4, Module(0x56));
    config.Seat(5, Module(0x52));
    // The array counts from 0, so index 5 is slot 6. The unit reports an id there although no
    // module is present to answer.
    config.slotIds[5] = 0x41;  // nothing seated
    auto silent = Module(0x5E);
    silent.silent = true;
    config.Seat(7, silent);
    config.Seat(8, Module(0x53));
    // Index 7 is slot 8: its replies end in 09 instead of 08.
    config.relayedSlotByte[7] = 0x09;
    sim::BaseUnitEmulator unit(config);

    // Eight ids in slot order and a closing 00. Slot 3 reads 00 because it is probe-only, slot 6
    // shows the bare id 41, and the silent module in slot 7 is still listed.
    EXPECT_EQ(Exchange(unit, {0x00, 0x00, 0x30}), (Bytes{0x53, 0x6C, 0x00, 0x56, 0x52, 0x41, 0x5E, 0x53, 0x00}));

    // Literals such as "\x03" "2.21" are split because a hex escape takes in every hex digit that
    // follows, here the 2 of the version. In the row with the legacy type query to slot 2, the
    // expected ":0100" is the start of the request itself, cut to r = 5 bytes.
    const Case cases[] = {
        {1, 'P', 17, 1000, {0x15, 0x20, 0x00}, Cat(Padded("2.21 v1.05", 17), {1}), "TQ424 version, text from byte 0"},
        {1, 'P', 16, 4000, {0x14, 0x03}, {}, "not a request of its family"},
        {2, 'T', 7, 1000, Of(":050000090000000010E2"), Cat(Of("TQ70_\r\n"), {2}), "extended type, no echo on the bus"},
        {2, 'T', 6, 1000, Of(":050000090000000011e1"), Cat(Of("0221\r\n"), {2}), "extended software version"},
        {2, 'P', 5, 1000, Of(":0100000501f9"), Cat(Of(":0100"), {2}), "legacy type query to an extended module"},
        {2, 'P', 16, 4000, {0x14, 0x02}, Cat(Padded("MPEG", 16), {2}), "decoder line"},
        {2, 'P', 16, 4000, {0x14, 0x03}, Cat(Padded("\x03" "2.21", 16), {2}), "controller line, text from byte 1"},
        {3, 'T', 2, 30, Of("UU"), Cat(Of("UU"), {3}), "line synchronisation"},
        {3, 'P', 5, 1000, Of(":0100000501f9"), Cat(Of("TQ49M"), {3}), "probe: legacy type"},
        {3, 'P', 1, 1000, Of(":0100000503f7"), {0x03, 3}, "probe: hardware revision"},
        {3, 'P', 2, 1000, Of(":0100000502f8"), {0x02, 0x21, 3}, "software version of a probed module"},
        {3, 'P', 16, 4000, {0x14, 0x03}, Cat(Padded("\x03" "2.21", 16), {3}), "TQ49M version from byte 1"},
        {4, 'P', 16, 4000, {0x14, 0x03}, Cat(Padded("\x14\x03" "2.21", 16), {4}), "TQ49_ version from byte 2"},
        {5, 'P', 2, 1000, {0x15, 0x11, 0x00}, {2, 21, 5}, "TQ19_ version as two numbers"},
        {6, 'P', 5, 1000, Of(":0100000501f9"), {}, "empty slot"},
        {7, 'P', 16, 4000, {0x14, 0x04}, {}, "silent module"},
        {7, 'P', 0, 2000, Of(":00000001FF"), {}, "silent module, not even the slot byte"},
        {8, 'P', 17, 1000, {0x15, 0x20, 0x00}, Cat(Padded("2.21", 17), {0x09}), "wrong slot byte relayed"},
        {9, 'P', 5, 1000, Of(":0100000501f9"), {}, "nothing seated in slot 9"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Show(Exchange(unit, Frame(c.slot, c.command, c.r, c.waitMs, c.payload))), Show(c.reply)) << c.what;
    }
    // The module got exactly the payload, with the unit's command letter.
    const auto& requests = unit.Module(2)->Requests();
    // Has to be an ASSERT: front() on an empty list is undefined, so the test must end here if
    // nothing was recorded.
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front().command, 'T');
    EXPECT_EQ(requests.front().payload, Of(":050000090000000010E2"));
}

// The switch takes two requests, 15 01 01 for service mode and then the EF request, whose command
// letter and length depend on the family. Each row gets a fresh unit, so a module that has
// switched can't influence the next row.
TEST(SlotModules, BootSwitchByFamily) {
    struct Switch {
        uint8_t id;
        bool refuse;
        bool serviceFirst;
        char command;
        Bytes second;
        Bytes reply;
        const char* what;
    };
    const Switch cases[] = {
        {0x53, false, true, 'Q', {0x15, 0xEF, 0x00}, {0xEF, 1}, "TQ424"},
        {0x6D, false, true, 'Q', {0x15, 0xEF, 0x00}, {0xEF, 1}, "TQ49M"},
        {0x6C, false, true, 'P', {0x15, 0xEF, 0x00}, {0xEF, 1}, "TQ70_"},
        {0x56, false, true, 'Q', {0x15, 0xEF}, {0x15, 1}, "TQ49_ short switch"},
        {0x56, false, true, 'Q', {0x15, 0xEF, 0x00}, {}, "TQ49_ ignores the long form"},
        {0x53, false, false, 'Q', {0x15, 0xEF, 0x00}, {}, "no service mode first"},
        {0x53, true, true, 'Q', {0x15, 0xEF, 0x00}, {}, "refuses the switch"},
    };
    for (const Switch& c : cases) {
        sim::BaseUnitConfig config;
        auto module = Module(c.id);
        module.refuseBoot = c.refuse;
        config.Seat(1, module);
        sim::BaseUnitEmulator unit(config);
        if (c.serviceFirst) {
            // The service mode request is the same for each family here and is answered by 01 and
            // the slot byte. The row that leaves it out shows that the EF request alone is
            // ignored.
            EXPECT_EQ(Exchange(unit, Frame(1, 'P', 1, 1000, {0x15, 0x01, 0x01})), (Bytes{0x01, 1})) << c.what;
        }
        EXPECT_EQ(Show(Exchange(unit, Frame(1, c.command, 1, 8000, c.second))), Show(c.reply)) << c.what;
        // The state has to agree with the answer: a module that stays quiet must also still be
        // outside its boot loader.
        EXPECT_EQ(unit.Module(1)->InBootLoader(), !c.reply.empty()) << c.what;
    }
}

unsigned HexOf(const std::string& digits);

// The data bytes of an update file's type 00 records, as address -> byte.
std::map<unsigned, uint8_t> DataOf(const std::string& file) {
    // Addresses are the 16-bit ones in the records; an address record's base is not added. That
    // suits a comparison with Flash(), which the tests index by the same offsets. An address that
    // occurs twice keeps its last byte.
    std::map<unsigned, uint8_t> data;
    std::istringstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        // Eleven characters make a record without data: colon, count, address, type and checksum.
        // The length test comes first so that substr(7, 2) stays inside the line. Header lines and
        // records of other types are passed over.
        if (line.size() < 11 || line[0] != ':' || line.substr(7, 2) != "00") continue;
        const unsigned n = HexOf(line.substr(1, 2));
        const unsigned address = HexOf(line.substr(3, 4));
        for (unsigned i = 0; i < n; ++i) {
            // Data starts at column 9 with two digits a byte. In ":0800400008090A0B0C0D0E0F5C" n
            // is 8 and the address 0x0040, so 08 goes to 0x40 and 0F to 0x47; the final 5C is the
            // checksum and is not read.
            data[address + i] = static_cast<uint8_t>(std::stoul(line.substr(9 + 2 * i, 2), nullptr, 16));
        }
    }
    return data;
}

unsigned HexOf(const std::string& digits) { return static_cast<unsigned>(std::stoul(digits, nullptr, 16)); }

// A newline at the end of the file adds no empty line, so lines.back() is the last record.
std::vector<std::string> LinesOf(const std::string& file) {
    std::vector<std::string> lines;
    std::istringstream in(file);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// The steps depend on each other: service mode, boot switch, erase, data records, end record. Only
// after the end record does the module run its application again and answer the version request.
TEST(SlotModules, StandardModuleIsProgrammedThroughTheUnitAndRestartsWithTheNewVersion) {
    sim::BaseUnitConfig config;
    auto module = Module(0x53);
    // Lets the module take its version from the image written to flash, so the 2.30 read at the
    // end proves that the image arrived and was picked up by the restart.
    module.boot.versionInFlash = sim::DemoFirmwareVersion;
    config.Seat(4, module);
    sim::BaseUnitEmulator unit(config);
    const Bytes ok = {'.', 4};

    EXPECT_EQ(Exchange(unit, Frame(4, 'P', 1, 1000, {0x15, 0x01, 0x01})), (Bytes{0x01, 4}));
    EXPECT_EQ(Exchange(unit, Frame(4, 'Q', 1, 8000, {0x15, 0xEF, 0x00})), (Bytes{0xEF, 4}));
    EXPECT_EQ(Exchange(unit, Frame(4, 'P', 17, 1000, {0x15, 0x20, 0x00})), Bytes{}) << "no application in the boot loader";
    EXPECT_EQ(Exchange(unit, Frame(4, 'Q', 1, 1000, Of(":020000030000fb"))), ok);
    // This is the erase, hence the wait of 13 s, sent as 130 steps of 100 ms. It has to come
    // before the data records.
    EXPECT_EQ(Exchange(unit, Frame(4, 'Q', 1, 13000, Of(":021000030100ea"))), ok);

    const std::string file = sim::SlotDemoUpdateFile(module, {0x02, 0x30}, 1000);
    const auto lines = LinesOf(file);
    // 63 data records hold the 1000 bytes: 62 of 16 make 992, and the last one carries the
    // remaining 8.
    ASSERT_EQ(lines.size(), 3u + 1u + 63u + 1u + 1u);  // header, address, data, start, end
    // Starts behind the three header lines and leaves out the last line. The end record is sent
    // separately because it gets no '.' in reply. ASSERT stops at the first refused record instead
    // of reporting all that follow.
    for (size_t i = 3; i + 1 < lines.size(); ++i) {
        ASSERT_EQ(Exchange(unit, Frame(4, 'Q', 1, 2000, Of(lines[i]))), ok) << lines[i];
    }
    // With r = 0 nothing is expected from the module, so the slot byte comes alone. This record
    // also triggers the restart checked next.
    EXPECT_EQ(Exchange(unit, Frame(4, 'P', 0, 2000, Of(lines.back()))), Bytes{4}) << "only the slot byte";

    EXPECT_EQ(unit.Module(4)->Restarts(), 1u);
    EXPECT_EQ(Exchange(unit, Frame(4, 'P', 17, 1000, {0x15, 0x20, 0x00})), Cat(Padded("2.30", 17), {4}));
    const auto& flash = unit.Module(4)->Flash();
    const auto data = DataOf(file);
    ASSERT_EQ(data.size(), 1000u);
    for (const auto& [address, byte] : data) {
        ASSERT_EQ(flash[address], byte) << address;
    }
    // Address 1000 is the first one behind the image, which covers 0 to 999.
    EXPECT_EQ(flash[1000], 0xFF) << "erased beyond the image";
}

// Replies to 'T' end in CR LF, so a result letter needs r = 3. The boot switch itself goes out as
// 'P' for this family.
TEST(SlotModules, ExtendedModuleRefusesARecordAcrossAPageAndTakesItsTwoHalves) {
    sim::BaseUnitConfig config;
    auto module = Module(0x6C);
    // The few bytes written here make no real image, so the version to report after the restart is
    // set directly: 02 40 is read back as "0240".
    module.boot.newSoftware = {0x02, 0x40};
    config.Seat(2, module);
    sim::BaseUnitEmulator unit(config);
    const Bytes ok = Cat(Of(".\r\n"), {2});

    EXPECT_EQ(Exchange(unit, Frame(2, 'P', 1, 1000, {0x15, 0x01, 0x01})), (Bytes{0x01, 2}));
    EXPECT_EQ(Exchange(unit, Frame(2, 'P', 1, 8000, {0x15, 0xEF, 0x00})), (Bytes{0xEF, 2}));
    // Line synchronisation after the switch and before the first record; the module sends the two
    // characters back.
    EXPECT_EQ(Exchange(unit, Frame(2, 'T', 2, 100, Of("UU"))), Cat(Of("UU"), {2}));
    EXPECT_EQ(Exchange(unit, Frame(2, 'T', 3, 1000, Of(":02000002880173"))), ok);
    EXPECT_EQ(Exchange(unit, Frame(2, 'T', 3, 13000, Of(":0300000480000079"))), ok);
    // 16 bytes at 0x0038 cross into the page at 0x0040.
    const std::string whole = ":10003800000102030405060708090A0B0C0D0E0F40";
    // The checksum is right: 10 + 38 + 78 for the data bytes + 40 gives 0x100. That leaves the
    // page boundary as the reason for the letter 'A'.
    EXPECT_EQ(Exchange(unit, Frame(2, 'T', 3, 2000, Of(whole))), Cat(Of("A\r\n"), {2}));
    // The halves meet at the boundary: eight bytes fill 0x38 to 0x3F, the next eight 0x40 to 0x47.
    // Each has its own count, address and checksum.
    EXPECT_EQ(Exchange(unit, Frame(2, 'T', 3, 2000, Of(":080038000001020304050607A4"))), ok);
    EXPECT_EQ(Exchange(unit, Frame(2, 'T', 3, 2000, Of(":0800400008090A0B0C0D0E0F5C"))), ok);
    EXPECT_EQ(Exchange(unit, Frame(2, 'T', 3, 2000, Of(":0200000280007c"))), ok);
    EXPECT_EQ(unit.Module(2)->Restarts(), 0u) << "restarts only at the reset";
    // Asks for one byte only, so the '.' comes without its CR LF.
    EXPECT_EQ(Exchange(unit, Frame(2, 'T', 1, 2000, Of(":00000008f8"))), (Bytes{'.', 2}));
    EXPECT_EQ(unit.Module(2)->Restarts(), 1u);

    const auto& flash = unit.Module(2)->Flash();
    // The data bytes equal their index, so a half written to the wrong place would show up as a
    // wrong value.
    for (unsigned i = 0; i < 16; ++i) EXPECT_EQ(flash[0x38 + i], i) << i;
    EXPECT_EQ(Exchange(unit, Frame(2, 'T', 6, 1000, Of(":050000090000000011e1"))), Cat(Of("0240\r\n"), {2}));
}

// Each block has its own unit and module, so counters such as the record or read count start from
// zero.
TEST(SlotModules, Faults) {
    // A result letter at the third data record; records before the erase are not taken.
    {
        sim::BaseUnitConfig config;
        auto module = Module(0x6D);
        // Counted from 1 and only over records that are taken. The one sent before the erase gets
        // no answer and does not count, so the letter falls on records[2].
        module.boot.letterAtRecord = 3;
        module.boot.letter = 'P';
        config.Seat(1, module);
        sim::BaseUnitEmulator unit(config);
        const std::string record = ":10000000000102030405060708090A0B0C0D0E0F78";
        EXPECT_EQ(Exchange(unit, Frame(1, 'Q', 1, 2000, Of(record))), Bytes{}) << "not in the boot loader";
        EXPECT_EQ(Exchange(unit, Frame(1, 'Q', 1, 13000, Of(":021000030100ea"))), (Bytes{'.', 1}));
        const std::string records[] = {":10000000000102030405060708090A0B0C0D0E0F78",
                                       ":10001000000102030405060708090A0B0C0D0E0F68",
                                       ":10002000000102030405060708090A0B0C0D0E0F58"};
        EXPECT_EQ(Exchange(unit, Frame(1, 'Q', 1, 2000, Of(records[0]))), (Bytes{'.', 1}));
        EXPECT_EQ(Exchange(unit, Frame(1, 'Q', 1, 2000, Of(records[1]))), (Bytes{'.', 1}));
        EXPECT_EQ(Exchange(unit, Frame(1, 'Q', 1, 2000, Of(records[2]))), (Bytes{'P', 1}));
    }
    // Unreadable for the first two version reads.
    {
        sim::BaseUnitConfig config;
        auto module = Module(0x53);
        // The same request is sent three times: the first two get nothing, not even the slot byte,
        // and the third gets the version.
        module.unreadableReads = 2;
        config.Seat(3, module);
        sim::BaseUnitEmulator unit(config);
        const Bytes read = Frame(3, 'P', 17, 1000, {0x15, 0x20, 0x00});
        EXPECT_EQ(Exchange(unit, read), Bytes{});
        EXPECT_EQ(Exchange(unit, read), Bytes{});
        EXPECT_EQ(Exchange(unit, read), Cat(Padded("2.21", 17), {3}));
    }
    // An erase that takes longer than the unit's wait is not relayed.
    {
        sim::BaseUnitConfig config;
        auto module = Module(0x53);
        // The first request waits 200 ms, less than the 250 ms the erase takes, and so gets no
        // answer at all; the second waits 13 s and gets it.
        module.eraseTime = 250ms;
        config.Seat(1, module);
        // These bytes follow the slot byte of an answer. When the module's reply is not relayed
        // they are missing too.
        config.trailing = {'\r', '\n'};
        sim::BaseUnitEmulator unit(config);
        EXPECT_EQ(Exchange(unit, Frame(1, 'Q', 1, 200, Of(":021000030100ea"))), Bytes{});
        EXPECT_EQ(Exchange(unit, Frame(1, 'Q', 1, 13000, Of(":021000030100ea"))), (Bytes{'.', 1, '\r', '\n'}));
    }
    // Paced replies leave the unit byte by byte, as from a UART.
    {
        sim::BaseUnitConfig config;
        config.Seat(2, Module(0x53));
        config.paceReplies = true;
        config.baud = 115200;
        sim::BaseUnitEmulator unit(config);
        // Counts the calls besides capturing the bytes, because the captured bytes alone look the
        // same whether paced or not.
        struct CountingLine : CaptureLine {
            void Send(const uint8_t* bytes, size_t count) override {
                ++sends;
                CaptureLine::Send(bytes, count);
            }
            unsigned sends = 0;
        } line;
        const Bytes request = Frame(2, 'P', 17, 1000, {0x15, 0x20, 0x00});
        unit.Receive(request.data(), request.size(), line);
        EXPECT_EQ(line.out, Cat(Padded("2.21", 17), {2}));
        // 17 bytes of text and the slot byte, each in a call of its own.
        EXPECT_EQ(line.sends, 18u);
    }
}

// The same checksum request goes to two unit versions under both command letters. The version
// decides whether the module's verdict, the unit's own acknowledgement or nothing comes back.
TEST(SlotModules, ChecksumVerdictDependsOnTheBaseUnitVersion) {
    // 3A E2 and then the value with its high byte first, 0x12345678.
    const Bytes checksum = {0x3A, 0xE2, 0x12, 0x34, 0x56, 0x78};
    struct Row {
        uint8_t minor;
        char command;
        Bytes reply;
    };
    const Row rows[] = {
        {0x22, 'S', {'O', 2}},
        {0x22, 'P', {'O', 2}},
        {0x21, 'S', {}},            // unknown to the old unit
        {0x21, 'P', {0xE2, 2}},     // acknowledged by the unit itself, no verdict
    };
    for (const Row& row : rows) {
        sim::BaseUnitConfig config;
        config.version = {0x02, row.minor, 0x00};
        auto module = Module(0x53);
        // 30000 ms under 'S' is the wait byte 3. Taken as 100 ms steps that would be 300 ms, too
        // short for this module, so an answer proves the 10 s step. Under 'P' the 300 steps don't
        // fit a byte and 44 is sent, which is 4.4 s and still long enough.
        module.checksumTime = 350ms;  // beyond 3 units of 100 ms: S must count in 10 s
        // No image is loaded in this test, so the verdict is set instead of being computed from
        // data.
        module.checksumVerdict = 'O';
        config.Seat(2, module);
        sim::BaseUnitEmulator unit(config);
        EXPECT_EQ(Show(Exchange(unit, Frame(2, row.command, 1, 30000, checksum))), Show(row.reply))
            << "2." << std::hex << int(row.minor) << " " << row.command;
        if (!row.reply.empty()) {
            // Also holds for the row answered by E2: the unit acknowledges by itself, yet the
            // value still reaches the module.
            EXPECT_EQ(unit.Module(2)->SubdeviceChecksum(), std::optional<uint32_t>(0x12345678u));
        }
    }
}

// Order of the run: service mode, mode command, the frames in before, the image, then the
// checksum. The module's verdict takes the place of an acknowledgement on the last one.
TEST(SlotModules, SubdeviceImageIsCheckedByItsFamilysChecksum) {
    // "123456789": CRC-32 with the register from all ones and no final
    // inversion 0x340BC6D9 (the complement of the usual 0xCBF43926); CRC-16
    // 0x1021 from 0xFFFF 0x29B1.
    const Bytes image = {0x3A, 0xE1, 9, '1', '2', '3', '4', '5', '6', '7', '8', '9'};
    const auto checksum = [](uint32_t v) {
        return Bytes{0x3A, 0xE2, uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    };
    struct Row {
        uint8_t id;
        std::vector<Bytes> before;  // after the mode command
        uint32_t value;
        uint8_t verdict;
    };
    // A block of four bytes that holds the image length 9, high byte first.
    const Bytes length = {0x3A, 0xE1, 4, 0, 0, 0, 9};
    // Twenty filler bytes. They are not part of the checksum: the expected value is that of the
    // nine digits alone.
    const Bytes header = Cat({0x3A, 0xE1, 20}, Bytes(20, 0xAA));
    // For 0x53 the usual CRC-32 is a wrong value and must give 'E', which pins down the missing
    // final inversion. 0x29B2 is one above the right CRC-16 and shows that the other check can
    // fail as well.
    const Row rows[] = {
        {0x53, {length, header}, 0x340BC6D9u, 'O'},
        {0x53, {length, header}, 0xCBF43926u, 'E'},
        {0x5E, {{0x3A, 0xE3}}, 0x29B1u, 'O'},
        {0x6C, {}, 0x29B1u, 'O'},
        {0x6C, {}, 0x29B2u, 'E'},
    };
    for (const Row& row : rows) {
        sim::BaseUnitConfig config;
        config.Seat(1, Module(row.id));
        sim::BaseUnitEmulator unit(config);
        // The third byte of the mode command differs by family: 02 for 0x6C, 00 for the other two.
        const uint8_t second = row.id == 0x6C ? 0x02 : 0x00;
        EXPECT_EQ(Exchange(unit, Frame(1, 'P', 1, 1000, {0x15, 0x01, 0x01})), (Bytes{0x01, 1}));
        EXPECT_EQ(Exchange(unit, Frame(1, 'P', 1, 23000, {0x15, 0xE0, second})), (Bytes{0xE0, 1}));
        for (const Bytes& frame : row.before) {
            // The acknowledgement repeats the second byte of the frame: E1 for a data block, E3
            // for the short frame that 0x5E gets.
            EXPECT_EQ(Exchange(unit, Frame(1, 'P', 1, 23000, frame)), (Bytes{frame[1], 1}));
        }
        EXPECT_EQ(Exchange(unit, Frame(1, 'P', 1, 2000, image)), (Bytes{0xE1, 1}));
        EXPECT_EQ(Exchange(unit, Frame(1, 'S', 1, 30000, checksum(row.value))), (Bytes{row.verdict, 1}))
            << std::hex << int(row.id) << " " << row.value;
    }
}

TEST(SlotDemoTree, FoldersByTypeAndRecordsAcrossPagesForExtendedModules) {
    sim::BaseUnitConfig config;
    config.Seat(1, Module(0x53));
    config.Seat(2, Module(0x6C));
    config.Seat(3, Module(0x6D));
    auto probed = Module(0x6D);
    probed.hardwareRevision = 3;
    config.Seat(4, probed, true);
    config.Seat(5, Module(0x52));  // not updatable: no folder
    // The process id keeps test runs at the same time out of each other's folder.
    const auto root = std::filesystem::temp_directory_path() / ("trtq-slot-tree-" + std::to_string(::getpid()));
    std::string error;
    ASSERT_TRUE(sim::WriteBaseUnitDemoTree(root.string(), config, error)) << error;
    // A set, because a directory is listed in no fixed order.
    std::set<std::string> dirs;
    for (const auto& entry : std::filesystem::directory_iterator(root)) dirs.insert(entry.path().filename().string());
    // Slots 3 and 4 hold the same type with different hardware revisions and so get two folders.
    // Being probe-only does not keep slot 4 out of the tree.
    EXPECT_EQ(dirs, (std::set<std::string>{"MPEGDecoder", "TQ424_", "TQ70__", "TQ49M_2", "TQ49M_3"}));
    EXPECT_TRUE(std::filesystem::exists(root / "TQ70__" / "TQ70_2.21"));
    std::filesystem::remove_all(root);

    unsigned crossing = 0;
    for (const auto& line : LinesOf(sim::SlotDemoUpdateFile(*config.modules[1], {0x02, 0x30}))) {
        // Passes over header lines. An empty line is no problem either, since line[0] is then the
        // terminating zero.
        if (line[0] != ':') continue;
        unsigned sum = 0;
        // Adds up all bytes of the record, the checksum among them, which must give 0 modulo 256.
        // For ":00000008f8" that is 08 + F8 = 0x100.
        for (size_t i = 1; i + 1 < line.size(); i += 2) sum += HexOf(line.substr(i, 2));
        EXPECT_EQ(sum & 0xFF, 0u) << line;
        const unsigned n = HexOf(line.substr(1, 2));
        const unsigned address = HexOf(line.substr(3, 4));
        // Pages are 64 bytes. 16 bytes at 0x38 start at offset 56 and reach 72, so they cross; at
        // 0x30 they end at 64 exactly and do not.
        if (line.substr(7, 2) == "00" && address % 64 + n > 64) ++crossing;
    }
    // Enough crossing records make sure that whoever programs such a file has to split some, as
    // the halves above are.
    EXPECT_GT(crossing, 10u);
}

// A module with a sub-device version gets data files naming the next image
// version in header line 3, and the image in the MPEGDecoder folder.
TEST(SlotDemoTree, SubdeviceImageOfTheNextVersion) {
    // One hundredth is added with a carry, 1.99 to 2.00, and a leading letter is kept in its own
    // case. Text without a version number gives an empty string.
    EXPECT_EQ(sim::SlotDemoNextSubdeviceVersion("v1.04"), "v1.05");
    EXPECT_EQ(sim::SlotDemoNextSubdeviceVersion("V1.99"), "V2.00");
    EXPECT_EQ(sim::SlotDemoNextSubdeviceVersion("1.05"), "1.06");
    EXPECT_EQ(sim::SlotDemoNextSubdeviceVersion("?.??"), "");
    EXPECT_EQ(sim::SlotDemoNextSubdeviceVersion(""), "");

    sim::BaseUnitConfig config;
    auto fpga = Module(0x5E);
    fpga.subdeviceVersion = "v1.04";
    auto decoder = Module(0x53);
    decoder.subdeviceVersion = "v1.09";
    config.Seat(1, fpga);
    config.Seat(2, decoder);
    config.Seat(3, Module(0x6C));  // no sub-device version: no image
    const auto root = std::filesystem::temp_directory_path() / ("trtq-slot-images-" + std::to_string(::getpid()));
    std::string error;
    ASSERT_TRUE(sim::WriteBaseUnitDemoTree(root.string(), config, error)) << error;
    // The file name holds the next version with an underscore for the point: v1.04 becomes 1_05,
    // and v1.09 below becomes 1_10.
    EXPECT_EQ(std::filesystem::file_size(root / "MPEGDecoder" / "TQ48$1_05.bin"), 1000u);
    EXPECT_EQ(std::filesystem::file_size(root / "MPEGDecoder" / "TQ424$1_10.bin"), 1020u) << "20-byte header";
    std::filesystem::remove_all(root);
    EXPECT_EQ(LinesOf(sim::SlotDemoUpdateFile(fpga, {0x02, 0x30})).at(2), "..\\MPEGDecoder\\TQ48$1_05.bin");
    // Without a sub-device version the line stays in place as a bare ";", so the header keeps its
    // three lines.
    EXPECT_EQ(LinesOf(sim::SlotDemoUpdateFile(*config.modules[2], {0x02, 0x30})).at(2), ";");
}

// Runs the simulator as a process of its own and talks to it through the program's port code.
// Results are kept in flags and checked only at the end, so that a failure can't leave the child
// or its folder behind.
TEST(TrtqSimBase, SeatsModulesFromTheCommandLine) {
    const auto dir = std::filesystem::temp_directory_path() / ("trtq-sim-base-" + std::to_string(::getpid()));
    const std::string link = (dir / "ttyCOM1").string();
    const std::string binary = std::string(TRTQ_BINARY_DIR) + "/trtq-sim";
    std::vector<std::string> args = {binary, "--quiet", "--link", link, "base", "--slots", "8", "--slot", "2=6c:sw=1.05",
                                     "--slot", "3=6d:probe:rev=3", "--slot", "5=41", "--tree", (dir / "tree").string()};
    std::vector<char*> argv;
    // argv points into the strings of args, so args must stay unchanged until the spawn;
    // posix_spawn needs the closing null.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // Must end the test on failure: pid would still be -1, and kill with -1 signals every process
    // the caller may signal.
    ASSERT_EQ(posix_spawn(&pid, binary.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    const bool linked = WaitUntil([&] { return std::filesystem::exists(link); }, 10000);

    uint8_t ids[9] = {};
    bool gotIds = false;
    bool gotVersion = false;
    uint8_t reply[16 + 5] = {};
    if (linked) {
        ResetComMap(true);
        MapComPort(1, link);
        ComPortHandle port;
        if (OpenComPort(1, port)) {
            gotIds = GetBaseUnitSlots(port.get(), ids);
            const Bytes request = Frame(2, 'P', 16, 4000, {0x14, 0x03});
            // 17 bytes are the 16 asked for by r and the slot byte.
            gotVersion = Transact(port.get(), request.data(), static_cast<unsigned>(request.size()), reply, 17, 5001);
        }
        ResetComMap();
    }
    ::kill(pid, SIGTERM);
    // Reaps the child. The tree is looked at and removed only after it has ended, when it can no
    // longer write there.
    int status = 0;
    ::waitpid(pid, &status, 0);
    const bool tree = std::filesystem::exists(dir / "tree" / "TQ70__" / "TQ70_1.05") &&
                      std::filesystem::exists(dir / "tree" / "TQ49M_3");
    std::filesystem::remove_all(dir);

    ASSERT_TRUE(linked);
    EXPECT_TRUE(gotIds);
    // Slot 3 reads 00 as it is probe-only, slot 5 shows the bare id 41, and the other unused slots
    // are 00.
    EXPECT_EQ(Bytes(ids, ids + 9), (Bytes{0x00, 0x6C, 0x00, 0x00, 0x41, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_TRUE(gotVersion);
    EXPECT_EQ(Show(Bytes(reply, reply + 17)), Show(Cat(Padded("\x03" "1.05", 16), {2})));
    EXPECT_TRUE(tree);
    // On SIGTERM the simulator has to end by itself with status 0; death by the signal would fail
    // WIFEXITED.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
