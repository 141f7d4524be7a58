// Runs that are refused or that stop before the programming, against
// emulated modules on a pseudo-terminal: a data file the module could not
// take is refused before anything is sent (directly attached and through a
// base unit), a closing request the boot loader refuses fails the controller
// step, and a run that stops early leaves the module at 19200 baud where the
// next Connect looks for it.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "baseunit/slot_update.h"
#include "protocol/identify.h"
#include "serial/com_map.h"
#include "serial/serial_port.h"
#include "sim/base_unit_emulator.h"
#include "sim/boot_loader.h"
#include "sim/module_emulator.h"
#include "sim/serial_sim.h"
#include "sim/slot_module.h"
#include "tests/support/step_harness.h"
#include "tests/support/temp_tree.h"
#include "workflows/serial_run.h"
#include "workflows/update_run.h"

namespace {

// Records written by hand; their checksums are right.
const std::string kData1 = ":0400000001020304F2\n";
// The bytes before the checksum add up to 0x2E, and D2 is the two's complement of that; the
// bad-checksum row alters this one digit to D3.
const std::string kData2 = ":0400100005060708D2\n";
const std::string kEnd = ":00000001FF\n";
const std::string kGoodRecords = kData1 + kData2 + kEnd;
// FILE is a placeholder that Named() swaps for the file's path or name. The rows that blame a line
// append their own "Line n" text to this.
const std::string kEnd41 = "Unexpected end of data file FILE !\nError Code: 41";
const std::string kNotThisType = "Data file not for this module type !\nError Code: 42";
const std::string kNoAnswer =
    "The module does not answer at 19200 baud !\nPlease switch the module off and on again\nbefore you press Connect.";

// Replaces the first FILE only. A text without the word, such as kNotThisType, comes back
// unchanged, so callers can pass any expected box through here.
std::string Named(std::string text, const std::string& file)
{
    const size_t at = text.find("FILE");
    if (at != std::string::npos) text.replace(at, 4, file);
    return text;
}

std::vector<std::string> Texts(const FakeWindow& wnd)
{
    std::vector<std::string> texts;
    for (const FakeBox& box : wnd.boxes) texts.push_back(box.text);
    return texts;
}

// A directly attached module with its boot loader, the port open as Connect
// leaves it (type query made, speed raised when the module allows it).
class DirectModule {
public:
    // A constructor cannot use the ASSERT_ macros, so a failed setup step is kept in `started`,
    // which each test has to assert before it goes on. `boot` is taken by value: a caller sets
    // just the reply letters it wants, and the protocol and erase kind are filled in here to agree
    // with the module.
    DirectModule(const std::string& type, bool extended, char speedCode, sim::BootLoaderConfig boot = {})
    {
        sim::ModuleConfig config;
        config.type = type;
        config.extended = extended;
        config.softwareMajor = 1;
        config.softwareMinor = 0x04;
        config.bootMajor = 2;
        // The same revision is given to EraseKindOfFamily and m_strHwRevision below, and it is the
        // second header line of the data files; change them together.
        config.hardwareRevision = 2;
        config.speedCode = speedCode;
        m_module = std::make_shared<sim::ModuleEmulator>(config);
        boot.extended = extended;
        boot.erase = sim::EraseKindOfFamily(type, 2);
        m_loader = std::make_shared<sim::BootLoaderHandler>(boot);
        m_module->AddHandler(m_loader);
        m_line = std::make_unique<sim::SerialSim>(m_module);
        started = m_line->Start();
        if (!started) return;
        ResetComMap(true);
        MapComPort(1, m_line->SlavePath());
        started = OpenComPort(1, h.port);
        char found[9] = {};
        // The && chain stops at the first failure, so nothing is sent over a port that did not
        // open. With speedCode '1' this leaves both ends at 38400 baud.
        started = started && GetModuleType(h.port.get(), found) && SetHighSpeed(h.port.get(), found);
        module.m_strModuleType = type;
        module.m_strHwRevision = "2";
        module.m_strDevice = type + " V1.04";
        module.g_extendedProtocol = extended;
        // The type query and the speed change have already gone over the line. Dropping them from
        // the log lets BytesReceived() count just what the run under test sends.
        m_line->ClearLog();
    }
    ~DirectModule()
    {
        // Members are destroyed in reverse order of declaration, so the port inside h would
        // outlive m_line if left alone. It is closed by hand while the line is still running.
        h.port.reset();
        if (m_line) m_line->Stop();
        ResetComMap();
    }

    // The emulator's state is read under the line's lock, because the line serves the module while
    // the test runs.
    unsigned EraseRequests() { return m_line->Locked([this] { return m_loader->Loader().EraseRequests(); }); }
    unsigned ModuleBaud() { return m_line->Locked([this] { return m_module->Baud(); }); }
    size_t BytesReceived() const { return m_line->Received().size(); }
    // To be called after construction: opening the module and raising its speed need its answers.
    void FallSilent() { m_line->Locked([this] { m_module->SetSleeping(true); }); }

    bool started = false;
    StepHarness h;
    ModuleTarget module;

private:
    std::shared_ptr<sim::ModuleEmulator> m_module;
    std::shared_ptr<sim::BootLoaderHandler> m_loader;
    std::unique_ptr<sim::SerialSim> m_line;
};

// ---- A data file read whole before the module is touched -------------------------------

struct FileCase {
    const char* name;
    std::string records;   // what follows the header "TR02T\n2\n;\n"
    // The first box the run shows; later ones are not compared.
    std::string firstBox;  // FILE stands for the file's path
    int code;
    // Puts the mark before the type line of the header. A mark before the first record is written
    // into `records` instead.
    bool byteOrderMark = false;
};

const std::vector<FileCase> kFileCases = {
    // A cut or merged file: its end record stands after a third of its records.
    {"RecordsAfterTheEndRecord", kData1 + kEnd + kData2 + kEnd, kEnd41 + "\nLine 6: records after the end record", 41},
    {"HeaderAndEndRecordOnly", kEnd, kEnd41 + "\nLine 4: no data record before the end record", 41},
    {"NoEndRecord", kData1 + kData2, kEnd41, 41},
    {"BadRecordChecksum", kData1 + ":0400100005060708D3\n" + kEnd,
     kEnd41 + "\nLine 5: record checksum D3, the record's bytes need D2", 41},
    {"UnknownRecordType", kData1 + ":0400100705060708CB\n" + kEnd, kEnd41 + "\nLine 5: unknown record type 07", 41},
    {"LineThatIsNoRecord", kData1 + "0400100005060708D2\n" + kEnd,
     kEnd41 + "\nLine 5: not a record: does not begin with ':'", 41},
    {"ByteOrderMarkBeforeTheRecords", "\xEF\xBB\xBF" + kGoodRecords,
     kEnd41 + "\nLine 4: byte-order mark before the record", 41},
    {"ByteOrderMarkBeforeTheType", kGoodRecords, kNotThisType, 42, true},
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in place
// of the struct's raw bytes.
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

// Both tests below run over the same rows, which holds the direct path and the base unit path to
// the same message and code for the same fault.
class WholeFileTest : public ::testing::TestWithParam<FileCase> {};

TEST_P(WholeFileTest, SerialRunStopsWithItsBoxBeforeAnyErase)
{
    const FileCase& c = GetParam();
    for (const bool extended : {false, true}) {
        SCOPED_TRACE(extended ? "extended" : "legacy");
        TempTree tree;
        // The std::string around the header is needed: the conditional yields a plain char
        // pointer, and two of those cannot be added.
        tree.MakeFile("TR02T_2/TR02T1.05", (c.byteOrderMark ? "\xEF\xBB\xBF" : "") + std::string("TR02T\n2\n;\n") + c.records);
        DirectModule m("TR02T", extended, '0');
        ASSERT_TRUE(m.started);
        m.module.m_szUpdateFile = tree.Path("TR02T_2/TR02T1.05");
        StepContext ctx = m.h.Ctx();

        // The module's 0x104 is older than the file's 0x105, so the version gives no reason to
        // stop and the file's content decides.
        EXPECT_EQ(RunSerialUpdate(ctx, m.module, 0x104, 0x105, SerialRunOptions{}), SerialRunEnd::EndWithoutReport);

        ASSERT_FALSE(m.h.wnd.boxes.empty());
        EXPECT_EQ(m.h.wnd.boxes[0].text, Named(c.firstBox, m.module.m_szUpdateFile));
        ASSERT_EQ(m.h.run.steps.size(), 1u);
        // NotStarted rather than Failed: the module still has its old program, and the step keeps
        // the code that the box showed.
        EXPECT_EQ(m.h.run.steps[0].outcome, StepOutcome::NotStarted);
        EXPECT_EQ(m.h.run.steps[0].code, c.code);
        EXPECT_EQ(m.EraseRequests(), 0u);
        // Stricter than the erase count above, since even a harmless query to the module would
        // show here.
        EXPECT_EQ(m.BytesReceived(), 0u) << "the module was touched";
        EXPECT_FALSE(m.h.run.dataFile.IsOpen());
    }
}

// The same files through a base unit: the slot is not even switched to its boot loader.
TEST_P(WholeFileTest, SlotIsRefusedBeforeItIsSwitchedToItsBootLoader)
{
    const FileCase& c = GetParam();
    TempTree tree;
    tree.MakeFile("TQ424_/TQ424_1.05",
                  (c.byteOrderMark ? "\xEF\xBB\xBF" : "") + std::string("TQ424\n2\n;\n") + c.records);
    sim::BaseUnitConfig config;
    config.slotCount = 8;
    // The seated module and the row below must carry the same id, 0x53, and the software bytes
    // {0x01, 0x00} match the row's "Ver.: 1.00".
    std::optional<sim::SlotModuleConfig> seated = sim::SlotModuleOf(0x53);
    ASSERT_TRUE(seated.has_value());
    seated->software = {0x01, 0x00};
    config.Seat(1, *seated);
    auto unit = std::make_shared<sim::BaseUnitEmulator>(config);
    sim::SerialSim line(unit);
    ASSERT_TRUE(line.Start());
    ResetComMap(true);
    MapComPort(1, line.SlavePath());
    StepHarness h;
    ASSERT_TRUE(OpenComPort(1, h.port));
    // The row's directory is relative, so it is this root that leads to the file made in the tree
    // above.
    h.paths.m_szProgramDir = tree.Root();
    BaseUnitTarget target;
    target.m_nSlotCount = 8;
    // The emulator's seats count from 1 while rows and UpdateSlot count from 0: seat 1 is row 0.
    SlotRow& row = target.rows[0];
    row.id = 0x53;
    row.m_strSlotType = "TQ424";
    row.m_strSlotVersion = "Ver.: 1.00";
    row.m_szSlotDir = ".\\TQ424_";
    row.m_szSlotFile = "TQ424_1.05";
    row.ticked = true;
    StepContext ctx = h.Ctx();

    const std::optional<SlotStepResult> done = UpdateSlot(ctx, target, 0);

    ASSERT_TRUE(done.has_value());
    EXPECT_EQ(done->result.outcome, StepOutcome::NotStarted);
    EXPECT_EQ(done->result.code, c.code);
    ASSERT_FALSE(h.wnd.boxes.empty());
    // On this path the box names the file as the row does, without the directory that the direct
    // run shows.
    EXPECT_EQ(h.wnd.boxes[0].text, Named(c.firstBox, "TQ424_1.05"));
    EXPECT_TRUE(line.Received().empty()) << "the slot was touched";
    // The port is closed before its line stops, the same order as in ~DirectModule.
    h.port.reset();
    line.Stop();
    ResetComMap();
}

INSTANTIATE_TEST_SUITE_P(Files, WholeFileTest, ::testing::ValuesIn(kFileCases),
                         [](const ::testing::TestParamInfo<FileCase>& p) { return std::string(p.param.name); });

// ---- The closing exchange of the extended boot loader -----------------------------------

struct ClosingCase {
    const char* name;
    // 0 keeps the loader's normal acknowledgement; another value is the letter it answers with
    // instead.
    char checksumLetter;
    char resetLetter;
    // Empty means that the run succeeds; the expected outcome, code and success box are all
    // derived from this.
    std::vector<std::string> boxes;
};

void PrintTo(const ClosingCase& c, std::ostream* os) { *os << c.name; }

class ClosingTest : public ::testing::TestWithParam<ClosingCase> {};

TEST_P(ClosingTest, RefusalFailsTheControllerStepWithItsBox)
{
    const ClosingCase& c = GetParam();
    TempTree tree;
    tree.MakeFile("TR02T_2/TR02T1.05", "TR02T\n2\n;\n" + kGoodRecords);
    sim::BootLoaderConfig boot;
    boot.checksumLetter = c.checksumLetter;
    boot.resetLetter = c.resetLetter;
    DirectModule m("TR02T", true, '0', boot);
    ASSERT_TRUE(m.started);
    m.module.m_szUpdateFile = tree.Path("TR02T_2/TR02T1.05");
    StepContext ctx = m.h.Ctx();

    // The run ends with a report even when a closing request is refused. The refusal therefore has
    // to show in the step's outcome and in the verdict, not in the return value.
    EXPECT_EQ(RunSerialUpdate(ctx, m.module, 0x104, 0x105, SerialRunOptions{}), SerialRunEnd::Report);

    EXPECT_EQ(Texts(m.h.wnd), c.boxes);
    ASSERT_EQ(m.h.run.steps.size(), 1u);
    EXPECT_EQ(m.h.run.steps[0].step, "controller");
    EXPECT_EQ(m.h.run.steps[0].outcome, c.boxes.empty() ? StepOutcome::Programmed : StepOutcome::Failed);
    // Both refusals give code 60, so just the box text tells which request was refused.
    EXPECT_EQ(m.h.run.steps[0].code, c.boxes.empty() ? 0 : 60);
    EXPECT_EQ(ComputeVerdict(m.h.run, RunMode::Serial).successBox, c.boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Closing, ClosingTest,
    ::testing::Values(ClosingCase{"BothAcknowledged", 0, 0, {}},
                      ClosingCase{"ChecksumRefused", 'C', 0,
                                  {"Could not send WriteApplChecksum to controller !\nError Code: 60"}},
                      ClosingCase{"ResetRefused", 0, '?', {"Could not send Reset to controller !\nError Code: 60"}}),
    [](const ::testing::TestParamInfo<ClosingCase>& p) { return std::string(p.param.name); });

// ---- A run that stops before the programming ----------------------------------------------

enum class Stop { Declined, HeaderRefused, EraseRefused };

// `stop` picks what the test changes: the installed version for Declined, the type in the file's
// header for HeaderRefused, the loader's erase reply for EraseRefused.
struct SpeedCase {
    const char* name;
    Stop stop;
    bool moduleSilent;  // the module no longer answers when the run stops
};

void PrintTo(const SpeedCase& c, std::ostream* os) { *os << c.name; }

class SpeedAfterStopTest : public ::testing::TestWithParam<SpeedCase> {};

TEST_P(SpeedAfterStopTest, ModuleIsBackAt19200ForTheNextConnect)
{
    const SpeedCase& c = GetParam();
    for (const bool extended : {false, true}) {
        SCOPED_TRACE(extended ? "extended" : "legacy");
        TempTree tree;
        // The file keeps its TR02T path and name; only the type on its first line belongs to
        // another module.
        const std::string type = c.stop == Stop::HeaderRefused ? "TR49M" : "TR02T";
        tree.MakeFile("TR02T_2/TR02T1.05", type + "\n2\n;\n" + kGoodRecords);
        sim::BootLoaderConfig boot;
        if (c.stop == Stop::EraseRefused) boot.eraseLetter = 'C';
        // Speed code '1' lets the speed be raised. At '0' there would be no higher speed to come
        // back from, and the test would prove nothing.
        DirectModule m("TR02T", extended, '1', boot);
        ASSERT_TRUE(m.started);
        ASSERT_EQ(ComBaudRate(m.h.port.get()), 38400u) << "Connect raised the speed";
        m.module.m_szUpdateFile = tree.Path("TR02T_2/TR02T1.05");
        m.h.wnd.answers = {BoxAnswer::No};  // the version question, where one comes
        if (c.moduleSilent) m.FallSilent();
        StepContext ctx = m.h.Ctx();
        // With 0x105 installed and 0x105 in the file the run asks before it goes on, and the
        // queued No ends it. With 0x104 the run gets as far as the header or the erase.
        const int current = c.stop == Stop::Declined ? 0x105 : 0x104;

        EXPECT_EQ(RunSerialUpdate(ctx, m.module, current, 0x105, SerialRunOptions{}), SerialRunEnd::EndWithoutReport);

        const std::vector<std::string> boxes = Texts(m.h.wnd);
        if (c.moduleSilent) {
            ASSERT_FALSE(boxes.empty());
            EXPECT_EQ(boxes.back(), kNoAnswer);
            // A silent module cannot be brought back by the run, so the speed checks below do not
            // apply; the loop goes on with the other protocol.
            continue;
        }
        // The empty() test comes first because back() on an empty vector is undefined.
        EXPECT_TRUE(boxes.empty() || boxes.back() != kNoAnswer);
        EXPECT_EQ(ComBaudRate(m.h.port.get()), 19200u);
        // Port and module are checked separately: if just one of them had returned to 19200, they
        // could no longer understand each other.
        EXPECT_EQ(m.ModuleBaud(), 19200u);
        // The next Connect starts at 19200 and finds the module there.
        char found[9] = {};
        EXPECT_TRUE(GetModuleType(m.h.port.get(), found));
        EXPECT_EQ(std::string(found, 4), "TR02");
        EXPECT_EQ(m.ModuleBaud(), 19200u);
    }
}

INSTANTIATE_TEST_SUITE_P(Stops, SpeedAfterStopTest,
                         ::testing::Values(SpeedCase{"VersionQuestionDeclined", Stop::Declined, false},
                                           SpeedCase{"HeaderRefused", Stop::HeaderRefused, false},
                                           SpeedCase{"EraseRefused", Stop::EraseRefused, false},
                                           SpeedCase{"SilentModuleGetsTheSwitchOffBox", Stop::HeaderRefused, true}),
                         [](const ::testing::TestParamInfo<SpeedCase>& p) { return std::string(p.param.name); });

}  // namespace
