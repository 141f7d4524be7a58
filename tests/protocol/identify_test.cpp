// Identification and connection commands against the emulated devices, over
// the real serial layer on a pseudo-terminal. Requests are asserted byte for
// byte as the emulator received them, with the line speed they crossed at.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "baseunit/slot_scan.h"
#include "tests/support/step_harness.h"
#include "app/TR02UpdateDlg.h"
#include "tests/support/dialog_setup.h"
#include "workflows/identify_module.h"
#include "protocol/identify.h"
#include "protocol/records.h"
#include "serial/com_map.h"
#include "serial/serial_port.h"
#include "serial/ui_hooks.h"
#include "sim/base_unit_emulator.h"
#include "sim/module_emulator.h"
#include "sim/serial_sim.h"
#include "tests/support/fake_window.h"

namespace {

using namespace std::chrono_literals;
using sim::ModuleConfig;

// Pauses are recorded; short ones also pass for real so that a reply still
// on its way lands before the purge that follows, as on a real line.
class LineHooks : public UiHooks {
public:
    // The full length is recorded but at most 20 ms really pass: a pause of 1000 is stored as 1000
    // and sleeps 20. Tests can thus assert the exact pauses without waiting for them.
    void Sleep(unsigned ms) override {
        pauses.push_back(ms);
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, 20u)));
    }
    void ShowErrorMessage(const std::string& text) override { errors.push_back(text); }
    std::vector<unsigned> pauses;
    std::vector<std::string> errors;
};

std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Each test talks to one emulated device through COM port 1, which is mapped to the simulator's
// pseudo-terminal. The fixture holds the simulator, the open port and the recording hooks, and a
// test compares what the device received with the expected requests.
class OnTheLine : public ::testing::Test {
protected:
    // The hooks are unregistered first because they point into this fixture, and the port is
    // closed before the simulator behind it stops. The port map and the protocol flag are global,
    // so they are reset for the next test. One test also calls this at the end of each loop round,
    // so a second run must do no harm.
    void TearDown() override {
        SetUiHooks(nullptr);
        m_port.reset();
        if (m_sim) m_sim->Stop();
        ResetComMap();
        g_extendedProtocol = false;
    }

    // The port handle is a parameter because the dialog tests open the line into the dialog's own
    // handle instead of m_port.
    void Serve(std::shared_ptr<sim::SimDevice> device, ComPortHandle& port) {
        m_sim = std::make_unique<sim::SerialSim>(std::move(device));
        ASSERT_TRUE(m_sim->Start());
        // The mapping must be in place before OpenComPort, which is given just the number 1.
        ResetComMap(true);
        MapComPort(1, m_sim->SlavePath());
        ASSERT_TRUE(OpenComPort(1, port));
        // Cleared after opening, so the log starts with the traffic of the code under test.
        m_sim->ClearLog();
    }
    // The hooks are installed once the line is open, so m_hooks holds no pauses from the set-up.
    // The returned pointer shares the emulator with the simulator; tests reach it through Locked
    // while the line is running.
    std::shared_ptr<sim::ModuleEmulator> ServeModule(ModuleConfig config) {
        auto module = std::make_shared<sim::ModuleEmulator>(std::move(config));
        Serve(module, m_port);
        SetUiHooks(&m_hooks);
        return module;
    }
    std::shared_ptr<sim::BaseUnitEmulator> ServeBaseUnit(sim::BaseUnitConfig config) {
        auto unit = std::make_shared<sim::BaseUnitEmulator>(std::move(config));
        Serve(unit, m_port);
        SetUiHooks(&m_hooks);
        return unit;
    }

    // Everything the device received so far, once `atLeast` bytes are in.
    std::string Received(size_t atLeast = 0) {
        // Waits for a minimum but returns the whole log, so surplus bytes make an equality check
        // fail. With the default of 0 there is nothing to wait for, which is why tests that expect
        // silence sleep first.
        EXPECT_TRUE(m_sim->WaitForReceived(atLeast, 2s));
        return Text(m_sim->Received());
    }
    // The speed at which the chunk holding `needle` crossed the line.
    unsigned BaudOf(const std::string& needle) {
        // A request may be spread over several chunks, so the chunks are joined and searched as
        // one text.
        std::string all;
        for (const auto& chunk : m_sim->Log()) {
            // The log holds both directions; replies from the device would break up the request
            // text.
            if (!chunk.fromProgram) continue;
            const size_t before = all.size();
            all += Text(chunk.bytes);
            const size_t at = all.find(needle);
            // The speed reported is that of the chunk in which the match ends. If a 13-character
            // request arrives as 5 and 8 characters, then before is 5 and at is 0 in the second
            // round, and 0 + 13 > 5 selects the second chunk.
            if (at != std::string::npos && at + needle.size() > before) return chunk.lineBaud;
        }
        // No line speed equals 0, so a request that was not sent fails the caller's comparison.
        return 0;
    }

    LineHooks m_hooks;
    std::unique_ptr<sim::SerialSim> m_sim;
    // Declared after m_sim, so the port is also closed first when the members are destroyed.
    ComPortHandle m_port;
};

const std::string kSync = "UU";
// Requests are hex records: length, address, type, data, checksum. The checksum brings the byte
// sum to zero modulo 256: here 01 + 05 + 01 = 07, and 100 - 07 = f9 in hex.
const std::string kTypeLegacy = ":0100000501f9";
// Extended requests of this kind end with CR LF. The checksum works as above: 05 + 09 + 10 = 1E,
// which leaves E2. Letter case counts, because the tests compare the bytes exactly.
const std::string kTypeExtended = ":050000090000000010E2\r\n";
const std::string kWake1("\x15\x01\x01", 3);
// The explicit length keeps the final zero byte, at which a plain C-string constructor would stop.
const std::string kWake2("\x15\xEF\x00", 3);

// ---- GetModuleType ------------------------------------------------------------

struct TypeCase {
    // Becomes part of the test name, so it must be unique and free of blanks and punctuation.
    const char* name;
    ModuleConfig config;
    // What GetModuleType must report, which can differ from the configured type: PN95 is padded to
    // PN95_, and TQ13A is read as TQ13x.
    const char* type;
    bool extended;
    std::string line;  // every byte the module received
};

class GetModuleTypeTest : public OnTheLine, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(GetModuleTypeTest, TypeVariantAndRequests) {
    const TypeCase& c = GetParam();
    ServeModule(c.config);
    g_extendedProtocol = !c.extended;  // must be decided afresh
    // The dots reveal a missing terminator: a five-character type without one would be followed by
    // leftover dots.
    char type[9] = "........";
    ASSERT_TRUE(GetModuleType(m_port.get(), type));
    EXPECT_STREQ(type, c.type);
    EXPECT_EQ(g_extendedProtocol, c.extended);
    EXPECT_EQ(Received(c.line.size()), c.line);
    // The 1000 ms pause belongs to the wake-up path, so its absence shows that the first query was
    // answered.
    EXPECT_EQ(std::count(m_hooks.pauses.begin(), m_hooks.pauses.end(), 1000u), 0) << "no wake-up";
    // A value that cannot pass the check below unless ComInputCount overwrites it.
    unsigned waiting = 99;
    ASSERT_TRUE(ComInputCount(m_port.get(), waiting));
    EXPECT_EQ(waiting, 0u) << "the rest of every text reply is purged";
}

ModuleConfig Legacy(const char* type) {
    ModuleConfig config;
    config.type = type;
    return config;
}
ModuleConfig Extended(const char* type, std::string trailing = {}) {
    ModuleConfig config;
    config.type = type;
    config.extended = true;
    config.trailing = std::move(trailing);
    return config;
}
// What some firmware prints after a text reply.
const std::string kTrailing = "\r\nREADY\r\n>";

// Every module is first asked in the legacy form. An extended module gets the second query as
// well, and its type comes from that answer.
INSTANTIATE_TEST_SUITE_P(
    Modules, GetModuleTypeTest,
    ::testing::Values(TypeCase{"LegacyTR49M", Legacy("TR49M"), "TR49M", false, kSync + kTypeLegacy},
                      TypeCase{"ExtendedTR02T", Extended("TR02T"), "TR02T", true, kSync + kTypeLegacy + kTypeExtended},
                      TypeCase{"ExtendedWithTrailingText", Extended("TR02T", kTrailing), "TR02T", true,
                               kSync + kTypeLegacy + kTypeExtended},
                      TypeCase{"FourCharacterPN95", Legacy("PN95"), "PN95_", false, kSync + kTypeLegacy},
                      TypeCase{"LegacyTQ13A", Legacy("TQ13A"), "TQ13x", false, kSync + kTypeLegacy}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// A base unit goes through the same type query as a module and ends up with the same TQ13x
// reading.
TEST_F(OnTheLine, BaseUnitAnsweringTQ13AIsTQ13x) {
    ServeBaseUnit({});
    char type[9] = {};
    ASSERT_TRUE(GetModuleType(m_port.get(), type));
    EXPECT_STREQ(type, "TQ13x");
    EXPECT_FALSE(g_extendedProtocol);
}

// After the unanswered query at 19200, the first wake-up goes out at 2400. When that too stays
// unanswered the attempt ends, and the port must be back at 19200 although the call fails, since
// later calls rely on that speed.
TEST_F(OnTheLine, SilentPortTriesTheWakeUpOnceAndReturnsTo19200) {
    ServeModule(Legacy("TR49M"));
    m_sim->SetSilent(true);
    char type[9] = {};
    EXPECT_FALSE(GetModuleType(m_port.get(), type));
    EXPECT_EQ(Received(), kSync + kTypeLegacy + kWake1);  // wake-up 2 is never sent
    EXPECT_EQ(BaudOf(kTypeLegacy), 19200u);
    EXPECT_EQ(BaudOf(kWake1), 2400u);
    EXPECT_EQ(m_hooks.pauses, (std::vector<unsigned>{10, 1000}));
    EXPECT_EQ(m_sim->LineBaud(), 19200u);
}

// Both wake-up strings go out at 2400; then the port returns to 19200 and the sync and type query
// are repeated from the start. The recorded pauses pin the order: 10 before the first query, 1000
// and 2000 around the wake-up, and the short ones of the second attempt.
TEST_F(OnTheLine, SleepingModuleAnswersAfterTheWakeUp) {
    ModuleConfig config = Legacy("TR47_");
    config.sleeping = true;
    ServeModule(config);
    char type[9] = {};
    ASSERT_TRUE(GetModuleType(m_port.get(), type));
    EXPECT_STREQ(type, "TR47_");
    const std::string expected = kSync + kTypeLegacy + kWake1 + kWake2 + kSync + kTypeLegacy;
    EXPECT_EQ(Received(expected.size()), expected);
    EXPECT_EQ(BaudOf(kWake1), 2400u);
    EXPECT_EQ(BaudOf(kWake2), 2400u);
    EXPECT_EQ(m_hooks.pauses, (std::vector<unsigned>{10, 1000, 2000, 10, 10}));
    EXPECT_EQ(m_sim->LineBaud(), 19200u);
}

// The counterpart of the LegacyTQ13A case: the same module that reads TQ13x when awake reads TQ13A
// once it had to be woken. Merging the two query paths would change this result.
TEST_F(OnTheLine, TQ13ARuleIsNotAppliedAfterTheWakeUp) {
    ModuleConfig config = Legacy("TQ13A");
    config.sleeping = true;
    ServeModule(config);
    char type[9] = {};
    ASSERT_TRUE(GetModuleType(m_port.get(), type));
    EXPECT_STREQ(type, "TQ13A");
}

// The repeated query after the wake-up must also detect the variant, otherwise the type would not
// be read and the flag would stay legacy.
TEST_F(OnTheLine, ExtendedModuleWokenUpIsReadInItsVariant) {
    ModuleConfig config = Extended("TR02T");
    config.sleeping = true;
    ServeModule(config);
    char type[9] = {};
    ASSERT_TRUE(GetModuleType(m_port.get(), type));
    EXPECT_STREQ(type, "TR02T");
    EXPECT_TRUE(g_extendedProtocol);
}

// The flag may be left set only when the extended reply has been read in full. After a failure it
// must be false, or later calls would choose the extended requests.
TEST_F(OnTheLine, ExtendedTypeReplyTooShortFailsAndStaysLegacy) {
    ServeModule(Extended("TR02T"));
    // Every transmission is cut to 20 bytes: the legacy query still shows
    // ":0100", the 29-byte extended reply never completes.
    m_sim->SetReplyLimit(20);
    char type[9] = {};
    EXPECT_FALSE(GetModuleType(m_port.get(), type));
    EXPECT_FALSE(g_extendedProtocol);
}

// ---- Alive check and versions ---------------------------------------------------

TEST_F(OnTheLine, SyncModuleLegacyChecksAliveAndExtendedSendsNothing) {
    ServeModule(Legacy("TR49M"));
    EXPECT_TRUE(SyncModule(m_port.get()));
    // The alive check is a record of 15 characters with its checksum from 02 + 03 = 05, giving fb.
    // One full stop in reply is enough, so it is sent once.
    EXPECT_EQ(Received(15), ":020000030000fb");

    // Anything but the full stop is no acknowledgement: five checks, then false.
    m_sim->ClearLog();
    m_sim->SetReplyFilter([](std::vector<uint8_t>& reply) {
        if (reply == std::vector<uint8_t>{'.'}) reply = {','};
    });
    EXPECT_FALSE(CheckModuleAlive(m_port.get()));
    EXPECT_FALSE(SyncModule(m_port.get()));
    // CheckModuleAlive sends the record once and SyncModule repeats it five times before giving
    // up, which makes six.
    std::string six;
    for (int i = 0; i < 6; ++i) six += ":020000030000fb";
    EXPECT_EQ(Received(six.size()), six);

    m_sim->ClearLog();
    // Setting the flag is enough, though the module served is a legacy one: SyncModule decides by
    // the flag and succeeds without using the line.
    g_extendedProtocol = true;
    EXPECT_TRUE(SyncModule(m_port.get()));
    // Gives a stray request time to arrive before the log is found empty.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(Received(), "");
}

struct VersionCase {
    const char* name;
    bool extended;
    std::string trailing;  // after each text reply
    // In the order in which the test calls the three queries.
    std::string softwareRequest, bootRequest, hardwareRequest;
};

class VersionQueries : public OnTheLine, public ::testing::WithParamInterface<VersionCase> {};

// The three queries run back to back on one line. A remainder left by one reply would be read as
// the start of the next, so correct later values also prove the purging in between.
TEST_P(VersionQueries, ValuesFromTheirPositions) {
    const VersionCase& c = GetParam();
    ModuleConfig config = Legacy("TR44_");
    config.extended = c.extended;
    config.trailing = c.trailing;
    // All the version bytes differ, so a swapped major and minor or a reply read from the wrong
    // position cannot pass. AF and C4 also exercise the hex letters.
    config.softwareMajor = 0x10;
    config.softwareMinor = 0xAF;
    config.bootMajor = 2;
    config.bootMinor = 0x31;
    config.hardwareRevision = 0xC4;
    ServeModule(config);
    // Set by hand because these queries pick their request by the flag and GetModuleType is not
    // called here.
    g_extendedProtocol = c.extended;
    uint8_t software[2] = {}, boot[2] = {}, hardware[1] = {};
    ASSERT_TRUE(GetSoftwareVersion(m_port.get(), software));
    ASSERT_TRUE(GetBootloaderVersion(m_port.get(), boot));
    ASSERT_TRUE(GetHardwareRevision(m_port.get(), hardware));
    EXPECT_EQ(software[0], 0x10);
    EXPECT_EQ(software[1], 0xAF);
    EXPECT_EQ(boot[0], 2);
    EXPECT_EQ(boot[1], 0x31);
    EXPECT_EQ(hardware[0], 0xC4);
    const std::string expected = c.softwareRequest + c.bootRequest + c.hardwareRequest;
    EXPECT_EQ(Received(expected.size()), expected);
    unsigned waiting = 99;
    ASSERT_TRUE(ComInputCount(m_port.get(), waiting));
    EXPECT_EQ(waiting, 0u) << "the rest of every reply is purged or never sent";
}

// In the extended variant the boot-loader query is the odd one out: it is the short record
// :00000001ff and has no CR LF, unlike the other two.
INSTANTIATE_TEST_SUITE_P(
    Variants, VersionQueries,
    ::testing::Values(VersionCase{"Legacy", false, "", ":0100000502f8", ":0100000500fa", ":0100000503f7"},
                      VersionCase{"Extended", true, "", ":050000090000000011e1\r\n", ":00000001ff",
                                  ":050000090000000012e0\r\n"},
                      VersionCase{"ExtendedWithTrailingText", true, kTrailing, ":050000090000000011e1\r\n",
                                  ":00000001ff", ":050000090000000012e0\r\n"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// The arguments are checked before anything is sent. Each call passes one null, for the port or
// for the buffer or type, and must return false with the line left untouched.
TEST_F(OnTheLine, NullPortOrBufferFailsWithoutSending) {
    ServeModule(Legacy("TR49M"));
    char type[9] = {};
    uint8_t bytes[9] = {};
    uint8_t count = 0;
    ComPort* port = m_port.get();
    EXPECT_FALSE(GetModuleType(nullptr, type));
    EXPECT_FALSE(GetModuleType(port, nullptr));
    EXPECT_FALSE(GetSoftwareVersion(port, nullptr));
    EXPECT_FALSE(GetBootloaderVersion(nullptr, bytes));
    EXPECT_FALSE(GetHardwareRevision(port, nullptr));
    EXPECT_FALSE(CheckModuleAlive(nullptr));
    EXPECT_FALSE(SyncModule(nullptr));
    EXPECT_FALSE(SetHighSpeed(nullptr, "TR49M"));
    EXPECT_FALSE(SetHighSpeed(port, nullptr));
    EXPECT_FALSE(GetBaseUnitVersion(port, nullptr));
    EXPECT_FALSE(GetBaseUnitSlots(nullptr, bytes));
    EXPECT_FALSE(SelectSlot(nullptr, 0));
    EXPECT_FALSE(GetBaseUnitSlotCount(nullptr, count));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(Received(), "");
}

// ---- SetHighSpeed --------------------------------------------------------------

struct SpeedCase {
    const char* name;
    bool extended;
    // Below 2 the module is not asked for its speed at all, and the line stays at 19200.
    uint8_t bootMajor;
    // The digit the module reports as its highest speed: 0 stands for 19200, 1 for 38400, 2 for
    // 57600 and 3 for 115200 in the legacy cases.
    char code;
    std::string switchRequest;  // empty: none is sent
    unsigned pause;             // after the switch request
    unsigned finalBaud;
};

class SetHighSpeedTest : public OnTheLine, public ::testing::WithParamInterface<SpeedCase> {};

// The requests must come in a fixed order: boot-loader version, speed query from version 2 on,
// switch request, then a fresh identification. That last step also runs when no switch was made,
// so success means that the module really answers at the final speed.
TEST_P(SetHighSpeedTest, NegotiatesAndVerifiesAtTheNewSpeed) {
    const SpeedCase& c = GetParam();
    ModuleConfig config = Legacy("TR49M");
    config.extended = c.extended;
    config.bootMajor = c.bootMajor;
    config.speedCode = c.code;
    auto module = ServeModule(config);
    g_extendedProtocol = c.extended;

    ASSERT_TRUE(SetHighSpeed(m_port.get(), "TR49M"));
    EXPECT_EQ(m_sim->LineBaud(), c.finalBaud);
    // Checks the module's end of the line as well; a port that changed alone would satisfy the
    // line check above.
    EXPECT_EQ(m_sim->Locked([&] { return module->Baud(); }), c.finalBaud);
    EXPECT_EQ(g_extendedProtocol, c.extended);
    EXPECT_TRUE(m_hooks.errors.empty());

    std::string expected = c.extended ? ":00000001ff" : ":0100000500fa";
    if (c.bootMajor >= 2) expected += c.extended ? ":05000009000000008171\r\n" : ":0100000508f2";
    // The re-identification decides the variant anew, so an extended module receives both type
    // queries again.
    expected += c.switchRequest + kSync + kTypeLegacy + (c.extended ? kTypeExtended : "");
    EXPECT_EQ(Received(expected.size()), expected);
    if (!c.switchRequest.empty()) {
        EXPECT_EQ(BaudOf(c.switchRequest), 19200u);  // sent before the change
        EXPECT_NE(std::find(m_hooks.pauses.begin(), m_hooks.pauses.end(), c.pause), m_hooks.pauses.end());
    }
    EXPECT_EQ(BaudOf(kTypeLegacy), c.finalBaud);  // re-identified at the new speed
}

// The switch request carries the code as its last data byte. Extended modules are limited to
// 57600: code 3 produces the same request as code 2, while a legacy module with code 3 goes to
// 115200.
INSTANTIATE_TEST_SUITE_P(
    Modules, SetHighSpeedTest,
    ::testing::Values(
        SpeedCase{"BootLoader1NoSpeedQuery", false, 1, '3', "", 0, 19200},
        SpeedCase{"LegacyCode0StaysAt19200", false, 2, '0', "", 0, 19200},
        SpeedCase{"LegacyCode1To38400", false, 2, '1', ":020000030401f6", 250, 38400},
        SpeedCase{"LegacyCode2To57600", false, 3, '2', ":020000030402f5", 250, 57600},
        SpeedCase{"LegacyCode3To115200", false, 2, '3', ":020000030403f4", 250, 115200},
        SpeedCase{"ExtendedCode1To38400", true, 2, '1', ":0200000281017A\r\n", 450, 38400},
        SpeedCase{"ExtendedCode2To57600", true, 2, '2', ":02000002810279\r\n", 450, 57600},
        SpeedCase{"ExtendedCode3To57600Only", true, 2, '3', ":02000002810279\r\n", 450, 57600},
        SpeedCase{"ExtendedBootLoader1", true, 1, '2', "", 0, 19200}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// A module that refuses the switch it was asked for.
class RefuseSwitch : public sim::ModuleHandler {
public:
    bool OnRecord(sim::ModuleEmulator&, const sim::SimRecord& record, sim::SimLine& line) override {
        // Matches the legacy switch with data 04 and a code other than 0. Code 0 is the fall-back
        // to 19200 and is let through, so the module can still be asked back.
        if (record.type == 0x03 && record.data.size() == 2 && record.data[0] == 0x04 && record.data[1] != 0) {
            line.SendByte('?');
            return true;
        }
        // The same rule for the extended switch, whose data starts with 81. The refusal has to be
        // wrapped as an extended reply to be read as one.
        if (record.type == 0x02 && record.data.size() == 2 && record.data[0] == 0x81 && record.data[1] != 0) {
            line.Send(sim::ModuleEmulator::ExtendedReply(record, "?"));
            return true;
        }
        return false;
    }
};

// A refused switch is not a failure: the call returns true as long as the module can be identified
// at 19200.
TEST_F(OnTheLine, UnacknowledgedSwitchFallsBackTo19200) {
    ModuleConfig config = Legacy("TR49M");
    config.speedCode = '2';
    auto module = ServeModule(config);
    // The handler is added under the simulator's lock because the line is already being served.
    m_sim->Locked([&] { module->AddHandler(std::make_shared<RefuseSwitch>()); });

    EXPECT_TRUE(SetHighSpeed(m_port.get(), "TR49M"));
    // The port follows to 57600 anyway, asks the module back at that speed
    // (which it, still at 19200, cannot read) and identifies it at 19200.
    const std::string expected = ":0100000500fa:0100000508f2:020000030402f5:020000030400f7" + kSync + kTypeLegacy;
    EXPECT_EQ(Received(expected.size()), expected);
    EXPECT_EQ(BaudOf(":020000030400f7"), 57600u);
    EXPECT_EQ(BaudOf(kTypeLegacy), 19200u);
    EXPECT_EQ(m_sim->LineBaud(), 19200u);
}

// Fall-back request, pause and identification must all follow the extended variant. The reported
// code 3 is first reduced to 2, hence the fall-back at 57600.
TEST_F(OnTheLine, UnacknowledgedExtendedSwitchFallsBackInTheExtendedVariant) {
    ModuleConfig config = Extended("TR02T");
    config.bootMajor = 2;
    config.speedCode = '3';
    auto module = ServeModule(config);
    m_sim->Locked([&] { module->AddHandler(std::make_shared<RefuseSwitch>()); });
    g_extendedProtocol = true;

    EXPECT_TRUE(SetHighSpeed(m_port.get(), "TR02T"));
    const std::string expected = ":00000001ff:05000009000000008171\r\n:02000002810279\r\n:0200000281007B\r\n" +
                                 kSync + kTypeLegacy + kTypeExtended;
    EXPECT_EQ(Received(expected.size()), expected);
    EXPECT_EQ(BaudOf(":0200000281007B\r\n"), 57600u);
    EXPECT_EQ(BaudOf(kTypeExtended), 19200u);
    EXPECT_EQ(m_sim->LineBaud(), 19200u);
    // One pause of 450 follows the switch and one the fall-back; a 250 would mean that the legacy
    // branch was taken.
    EXPECT_EQ(std::count(m_hooks.pauses.begin(), m_hooks.pauses.end(), 450u), 2);
    EXPECT_EQ(std::count(m_hooks.pauses.begin(), m_hooks.pauses.end(), 250u), 0);
    EXPECT_TRUE(g_extendedProtocol);
    EXPECT_TRUE(m_hooks.errors.empty());
}

// A module that reports one speed and switches to another.
class SwitchToWrongSpeed : public sim::ModuleHandler {
public:
    bool OnRecord(sim::ModuleEmulator& module, const sim::SimRecord& record, sim::SimLine& line) override {
        if (record.type == 0x03 && record.data.size() == 2 && record.data[0] == 0x04 && record.data[1] == 2) {
            // The full stop goes out before the speed changes, so the program receives a valid
            // acknowledgement and moves its port to 57600.
            line.SendByte('.');
            module.SetBaud(38400);
            return true;
        }
        return false;
    }
};

// The port goes to 57600 while the module sits at 38400, so the fall-back request cannot be read
// and the identification fails. In contrast to a refused switch the result is false, but the port
// must still end at 19200.
TEST_F(OnTheLine, WrongSpeedSwitchFailsAsOnACable) {
    ModuleConfig config = Legacy("TR49M");
    config.speedCode = '2';
    auto module = ServeModule(config);
    m_sim->Locked([&] { module->AddHandler(std::make_shared<SwitchToWrongSpeed>()); });
    EXPECT_FALSE(SetHighSpeed(m_port.get(), "TR49M"));
    EXPECT_EQ(m_sim->LineBaud(), 19200u);
    // Nothing the module sent after the switch made sense to the program.
    EXPECT_NE(Received().find(":020000030400f7"), std::string::npos);
}

// Before a terminal process ends: a module left above 19200 is asked back with
// the fall-back request of its variant, sent at the raised speed; a port at
// 19200 sends nothing.
TEST_F(OnTheLine, RestoreDefaultSpeedAsksTheModuleBackTo19200) {
    const struct {
        const char* name;
        bool extended;
        char code;
        std::string request;  // empty: nothing is sent
        unsigned raised;
        // The pause that must follow the fall-back request; for a line that was not raised it is
        // not looked at.
        unsigned pause;
    } cases[] = {
        {"legacy 115200", false, '3', ":020000030400f7", 115200, 250},
        {"extended 57600", true, '2', ":0200000281007B\r\n", 57600, 450},
        {"not raised", false, '0', "", 19200, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModuleConfig config = c.extended ? Extended("TR02T") : Legacy("TR49M");
        // From boot loader 2 on the module is asked for its speed; with an older one the line
        // would not rise and there would be nothing to restore.
        config.bootMajor = 2;
        config.speedCode = c.code;
        auto module = ServeModule(config);
        char type[9] = {};
        // Sets the variant flag, which both SetHighSpeed and RestoreDefaultSpeed depend on.
        ASSERT_TRUE(GetModuleType(m_port.get(), type));
        ASSERT_TRUE(SetHighSpeed(m_port.get(), type));
        ASSERT_EQ(m_sim->LineBaud(), c.raised);
        // Drops the traffic and pauses of the raise, so the checks below see those of the restore
        // alone.
        m_sim->ClearLog();
        m_hooks.pauses.clear();

        // A port already at 19200 also counts as success, with no request sent.
        EXPECT_TRUE(RestoreDefaultSpeed(m_port.get()));
        EXPECT_EQ(m_sim->LineBaud(), 19200u);
        EXPECT_EQ(m_sim->Locked([&] { return module->Baud(); }), 19200u);
        if (c.request.empty()) {
            EXPECT_EQ(Received(), "");
        } else {
            EXPECT_EQ(Received(c.request.size()), c.request);
            EXPECT_EQ(BaudOf(c.request), c.raised);
            EXPECT_NE(std::find(m_hooks.pauses.begin(), m_hooks.pauses.end(), c.pause), m_hooks.pauses.end());
        }
        // The module answers at 19200 again.
        EXPECT_TRUE(GetModuleType(m_port.get(), type));
        // Closes this round's port and simulator and clears the globals before the next module is
        // served on the same COM number.
        TearDown();
    }
}

// ---- Base unit ---------------------------------------------------------------

TEST_F(OnTheLine, BaseUnitVersionAndSlotTable) {
    sim::BaseUnitConfig config;
    config.version = {2, 0x22, 7};
    // Zero and non-zero bytes are mixed to show that zeros arrive as data and that each entry
    // keeps its place.
    config.slotIds = {0x53, 0x00, 0x5E, 0x67, 0, 0, 0x41, 0, 0x6D};
    ServeBaseUnit(config);
    std::array<uint8_t, 3> version{};
    std::array<uint8_t, 9> ids{};
    ASSERT_TRUE(GetBaseUnitVersion(m_port.get(), version.data()));
    ASSERT_TRUE(GetBaseUnitSlots(m_port.get(), ids.data()));
    EXPECT_EQ(version, config.version);
    EXPECT_EQ(ids, config.slotIds);
    // Each query is three raw bytes with no checksum: 00 00 B0 for the version, then 00 00 30 for
    // the slot table.
    EXPECT_EQ(m_sim->Received(), (std::vector<uint8_t>{0x00, 0x00, 0xB0, 0x00, 0x00, 0x30}));
    EXPECT_EQ(m_hooks.pauses, (std::vector<unsigned>{50}));
}

// The slot number is the fourth byte after 00 00 A1. Slot 9 is sent although the unit has 8, so
// the refusal comes from the unit and not from a range check in SelectSlot.
TEST_F(OnTheLine, SelectSlotAnswers) {
    sim::BaseUnitConfig config;
    config.slotCount = 8;
    auto unit = ServeBaseUnit(config);
    EXPECT_TRUE(SelectSlot(m_port.get(), 3));
    EXPECT_EQ(m_sim->Locked([&] { return unit->SelectedSlot(); }), 3u);
    EXPECT_FALSE(SelectSlot(m_port.get(), 9));  // 0x95: no such slot
    EXPECT_TRUE(SelectSlot(m_port.get(), 0));
    EXPECT_EQ(m_sim->Received(), (std::vector<uint8_t>{0, 0, 0xA1, 3, 0, 0, 0xA1, 9, 0, 0, 0xA1, 0}));
}

struct SlotCountCase {
    unsigned slots;
    uint8_t stored;
    // False for an eight-slot unit even though its count is stored, so false alone does not mean
    // that the count is unusable.
    bool result;
};

// The count is found by trying to select slot 9: a refusal means eight slots, otherwise nine. Slot
// 0 is selected afterwards in both cases, so the probe does not leave slot 9 active.
TEST_F(OnTheLine, SlotCountOfEightAndNineSlotUnits) {
    for (const SlotCountCase c : {SlotCountCase{8, 8, false}, SlotCountCase{9, 9, true}}) {
        sim::BaseUnitConfig config;
        config.slotCount = c.slots;
        auto unit = ServeBaseUnit(config);
        uint8_t count = 0;
        EXPECT_EQ(GetBaseUnitSlotCount(m_port.get(), count), c.result) << c.slots;
        EXPECT_EQ(count, c.stored);
        EXPECT_EQ(m_sim->Received(), (std::vector<uint8_t>{0, 0, 0xA1, 9, 0, 0, 0xA1, 0}));
        EXPECT_EQ(m_sim->Locked([&] { return unit->SelectedSlot(); }), 0u);
        // The port is closed before its simulator stops, and both are gone before the next unit is
        // served.
        m_port.reset();
        m_sim->Stop();
    }
}

// Only the exact byte 95 (hex) means eight slots. With 94 in its place the unit is taken to have
// nine, although it has eight.
TEST_F(OnTheLine, SlotCountAnswerOtherThan0x95IsNine) {
    sim::BaseUnitConfig config;
    config.slotCount = 8;
    ServeBaseUnit(config);
    m_sim->SetReplyFilter([](std::vector<uint8_t>& reply) {
        if (reply == std::vector<uint8_t>{0x95}) reply = {0x94};
    });
    uint8_t count = 0;
    EXPECT_TRUE(GetBaseUnitSlotCount(m_port.get(), count));
    EXPECT_EQ(count, 9);
}

// ---- The dialog's display operations -----------------------------------------------

class DialogOnTheLine : public OnTheLine {
protected:
    void ServeToDialog(ModuleConfig config) {
        ComPortHandle opened;
        Serve(std::make_shared<sim::ModuleEmulator>(std::move(config)), opened);
        m_dlg.AdoptPort(std::move(opened), 0);
    }
    FakeWindow m_wnd;
    CTR02UpdateDlg m_dlg{m_wnd};
};

struct DeviceCase {
    const char* type;
    bool extended;
    uint8_t major, minor;
    const char* device;
};

TEST_F(DialogOnTheLine, IdentifyModuleShowsTypeAndVersion) {
    const DeviceCase cases[] = {
        {"TR424", false, 2, 5, "TR42/44 V2.05"},
        {"TR49M", false, 0x10, 0x0A, "TR49M V10.0a"},
        {"TR02T", true, 3, 0x0A, "TR02T V3.0a"},
        {"TQ424", true, 1, 0x22, "TQ42/44 V1.22"},
        {"PN95", false, 0, 0xFF, "PN95_ V0.ff"},
    };
    for (const auto& c : cases) {
        ModuleConfig config = Legacy(c.type);
        config.extended = c.extended;
        config.softwareMajor = c.major;
        config.softwareMinor = c.minor;
        ServeToDialog(config);
        // Connect identifies the type (and so the variant) first.
        char type[9] = {};
        ASSERT_TRUE(GetModuleType(m_dlg.Port(), type));
        m_sim->ClearLog();
        ASSERT_TRUE(IdentifyAgain(m_dlg)) << c.type;
        if (c.extended) EXPECT_EQ(Received(2).substr(0, 2), "UU") << "no alive check in the extended variant";
        else EXPECT_EQ(Received(15).substr(0, 15), ":020000030000fb");
        EXPECT_EQ(m_dlg.Module().m_strDevice, c.device);
        EXPECT_EQ(m_wnd.Text(IDC_DEVICE), c.device);
        m_dlg.AdoptPort(nullptr, -1);
        m_sim->Stop();
    }
}

TEST_F(DialogOnTheLine, IdentifyModuleFailureLeavesTheDeviceField) {
    ServeToDialog(Legacy("TR49M"));
    m_sim->SetReplyFilter([](std::vector<uint8_t>& reply) {
        if (reply == std::vector<uint8_t>{'.'}) reply = {'?'};  // never alive
    });
    EditModule(m_dlg, [&](ModuleTarget& m) { m.m_strDevice = "before"; });
    EXPECT_FALSE(IdentifyAgain(m_dlg));
    EXPECT_EQ(m_dlg.Module().m_strDevice, "before");
}

TEST_F(DialogOnTheLine, IdentifyModuleNeedsTheBootLoaderVersion) {
    ServeToDialog(Legacy("TR49M"));
    m_sim->SetReplyFilter([](std::vector<uint8_t>& reply) {
        if (reply.size() == 2 && reply[0] == 2) reply.clear();  // the boot-loader version 2.00 never comes
    });
    EXPECT_FALSE(IdentifyAgain(m_dlg));
    EXPECT_EQ(m_dlg.Module().m_strDevice, "");
}

TEST(ShowBaseUnitIdentity, NameAndVersion) {
    struct Case {
        std::array<uint8_t, 3> version;
        uint8_t slots;
        const char* device;
        bool result;
    };
    const Case cases[] = {
        {{1, 0x20, 0}, 9, "TQ13_   V1.20", false},
        {{1, 0x05, 0}, 8, "TQ13_   V1.05", false},
        {{2, 0x22, 0}, 9, "TQ13B   V2.22", true},
        {{2, 0x21, 0}, 8, "TQ13A   V2.21", true},
        {{0x10, 0x0A, 0}, 8, "TQ13A   V10.0a", true},
    };
    for (const auto& c : cases) {
        StepHarness h;
        StepContext ctx = h.Ctx();
        BaseUnitTarget unit;
        unit.m_nSlotCount = c.slots;
        unit.m_baseVersion = c.version;
        EXPECT_EQ(ShowBaseUnitIdentity(ctx, unit), c.result) << c.device;
        EXPECT_EQ(unit.m_strDevice, c.device);
        EXPECT_EQ(h.wnd.Text(IDC_DEVICE), c.device);
    }
}

}  // namespace
