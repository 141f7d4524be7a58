// What a run reports is what happened on the line: a loader's answer on a
// line whose clock runs a little fast is an answer, not a stale reply; an
// abort question answered No is no abort, and an Escape that cuts the erase
// or the programming is; a base-unit run's last box follows the slot
// colours; and the window, the terminal, a fleet child and the history tell
// the same story about one failure.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/TR02UpdateDlg.h"
#include "app/resource.h"
#include "app/update_history.h"
#include "common/json.h"
#include "tests/cli/process.h"
#include "tests/support/pty.h"
#include "cli/terminal_window.h"
#include "protocol/records.h"
#include "sim/boot_loader.h"
#include "workflows/controller_steps.h"
#include "workflows/verdict.h"
#include "serial/com_map.h"
#include "serial/serial_port.h"
#include "sim/loader_decoder_emulator.h"
#include "sim/module_emulator.h"
#include "sim/serial_sim.h"
#include "subdevices/image_step.h"
#include "tests/support/fake_window.h"
#include "tests/support/run_record.h"
#include "tests/support/temp_tree.h"
#include "workflows/identify_module.h"
#include "workflows/update_run.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Pattern(size_t length)
{
    Bytes bytes(length);
    for (size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<uint8_t>((i * 37 + 11) ^ (i >> 8));
    }
    return bytes;
}

// ---- a loader's answer on a line that runs fast -----------------------------------------

// The PC's UART runs a little fast (a USB adapter at 57600 sends at 57692
// baud, 1600 ppm): a block leaves the port sooner than the nominal rate
// says, and a loader that reports it 2 ms after its last byte answers
// before the nominal line time is over. That report is the block's own.
struct FastLineCase {
    const char* name;
    const char* loader;  // 0.85: 32768-byte blocks; 1.05: 4064-byte blocks
    size_t length;       // one block of the loader generation
    long ppm;            // how fast the program's UART runs
};

// A TR42 with its flash-loader decoder behind the emulated module, identified,
// the decoder image in the tree; the step runs with the dialog as its window.
class LoaderRun {
protected:
    void StartLoader(const Bytes& image, long ppm = 0)
    {
        sim::ModuleConfig config;
        config.type = "TR42_";
        auto module = std::make_shared<sim::ModuleEmulator>(config);
        module->AddHandler(decoder);
        m_line = std::make_unique<sim::SerialSim>(module);
        ASSERT_TRUE(m_line->Start());
        m_line->SetProgramRateOffset(ppm);
        ResetComMap(true);
        MapComPort(1, m_line->SlavePath());
        m_dlg = std::make_unique<CTR02UpdateDlg>(wnd);
        wnd.Attach(*m_dlg);
        m_dlg->SetProgramDirectoryOverride(m_tree.Root());
        m_dlg->OnInitDialog();
        ASSERT_TRUE(OpenComPort(1, m_port));
        ASSERT_TRUE(IdentifyModule(Ctx(), target));
        m_tree.MakeFile("MPEGDecoder/DEC.1_05", std::string(image.begin(), image.end()));
        m_tree.MakeDir("upd");
        ASSERT_EQ(chdir(m_tree.Path("upd").c_str()), 0);
        run.line3 = "..\\MPEGDecoder\\DEC.1_05\n";
        wnd.boxes.clear();
    }
    void StopLoader()
    {
        m_ctx.reset();
        m_port.reset();
        m_dlg.reset();
        if (m_line) m_line->Stop();
        ResetComMap();
    }
    StepContext& Ctx()
    {
        if (!m_ctx) m_ctx.emplace(StepContext{m_port.get(), *m_dlg, run, paths});
        return *m_ctx;
    }

    FakeWindow wnd;
    UpdateRun run;
    ComPortHandle m_port;
    ModuleTarget target;
    ProgramPaths paths;
    TempTree m_tree;
    std::optional<StepContext> m_ctx;
    std::shared_ptr<sim::LoaderDecoder> decoder = std::make_shared<sim::LoaderDecoder>();
    std::unique_ptr<sim::SerialSim> m_line;
    std::unique_ptr<CTR02UpdateDlg> m_dlg;
};

class FastLineTest : public LoaderRun, public ::testing::TestWithParam<FastLineCase> {
protected:
    void TearDown() override { StopLoader(); }
};

TEST_P(FastLineTest, LoadReportSoonAfterTheBlockConfirmsIt)
{
    const FastLineCase& c = GetParam();
    decoder->Config().loaderVersion = c.loader;
    decoder->Config().loadReportMs = 2;
    const Bytes image = Pattern(c.length);
    StartLoader(image, c.ppm);
    StepContext& ctx = Ctx();

    EXPECT_EQ(RunImageSteps(ctx, target), StepEnd::Report);
    ASSERT_EQ(wnd.boxes.size(), 1u) << wnd.boxes.back().text;
    // Loaded; the loader cannot be asked the application's version after it.
    EXPECT_EQ(LastOutcome(run), StepOutcome::Unverified);
    m_line->Locked([&] {
        // One header: the block was taken as loaded the first time.
        EXPECT_EQ(decoder->LoadHeaders(), std::vector<uint32_t>{static_cast<uint32_t>(c.length)});
        EXPECT_TRUE(decoder->Flash() == image);
        return 0;
    });
}

INSTANTIATE_TEST_SUITE_P(Line, FastLineTest,
                         ::testing::Values(FastLineCase{"OlderLoaderAdapterClock", "0.85", 32768, 1600},
                                           FastLineCase{"NewerLoaderLineOnePointFivePercentFast", "1.05", 4064,
                                                        15000}),
                         [](const ::testing::TestParamInfo<FastLineCase>& p) { return std::string(p.param.name); });

// ---- aborts -----------------------------------------------------------------------------

// Escape in the restart wait before the decoder brings up the abort question.
// No goes on: the decoder is loaded and the run is an update like any other
// (not verified: the loader cannot be asked the version after it). Yes ends
// the step as aborted.
class AbortQuestionTest : public LoaderRun, public ::testing::Test {
protected:
    void TearDown() override { StopLoader(); }
};

TEST_F(AbortQuestionTest, OnlyAYesAborts)
{
    struct Case {
        BoxAnswer answer;
        StepOutcome outcome;
        VerdictKind verdict;
    } cases[] = {
        {BoxAnswer::No, StepOutcome::Unverified, VerdictKind::UpdatedUnverified},
        {BoxAnswer::Yes, StepOutcome::Aborted, VerdictKind::Aborted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer == BoxAnswer::Yes ? "Yes" : "No");
        StopLoader();
        run = UpdateRun{};
        wnd.answers.clear();
        decoder = std::make_shared<sim::LoaderDecoder>();
        const Bytes image = Pattern(300);
        StartLoader(image);
        run.restartPending = 1;
        wnd.answers = {c.answer};
        const int from = wnd.escapeQueries;
        wnd.escapeScript = [from](int query) { return query == from + 1; };
        RunImageSteps(Ctx(), target);
        wnd.escapeScript = nullptr;
        ASSERT_FALSE(wnd.boxes.empty());
        EXPECT_EQ(wnd.boxes[0].text, "Do you wish to abbort the " + target.m_strDevice + " MPEG-Update ?");
        EXPECT_EQ(LastOutcome(run), c.outcome);
        EXPECT_EQ(ComputeVerdict(run, RunMode::Serial).kind, c.verdict);
        EXPECT_EQ(run.interrupted, c.answer == BoxAnswer::Yes);
    }
}

// The terminal counts Ctrl-C as the window counts Escape: a press alone
// is no abort (the question it brings up decides); an ending signal is.
TEST(AbortCounting, TerminalCountsOnlyEndingSignalsByItself)
{
    std::ostringstream err;
    bool pressed = false;
    int signal = 0;
    TerminalWindow wnd(TerminalIo{err, nullptr, false, false, [&] { return pressed; }, [&] { return signal; }},
                       std::nullopt);
    pressed = true;
    EXPECT_TRUE(wnd.EscapePressed());
    pressed = false;
    EXPECT_FALSE(wnd.Interrupted());
    signal = SIGTERM;
    EXPECT_TRUE(wnd.EscapePressed());
    EXPECT_TRUE(wnd.Interrupted());
}

// One record line of `count` bytes at `address` (its checksum computed here).
std::string RecordLine(uint16_t address, uint8_t count, uint8_t seed)
{
    std::ostringstream line;
    line << std::uppercase << std::hex;
    unsigned sum = count + (address >> 8) + (address & 0xFF);
    auto two = [&](unsigned v) { line << ((v >> 4) & 0xF) << (v & 0xF); };
    line << ':';
    two(count);
    two(address >> 8);
    two(address & 0xFF);
    two(0);
    for (unsigned i = 0; i < count; ++i) {
        const unsigned b = (seed * 31 + i * 7) & 0xFF;
        sum += b;
        two(b);
    }
    two((0x100 - (sum & 0xFF)) & 0xFF);
    return line.str();
}

// Escape during the erase or the programming cuts a transaction that cannot
// be taken up again: the module may be erased. The step is an abort, and its
// box says what became of the module.
struct CutCase {
    const char* name;
    const char* after;     // Escape is down once this is on the line
    const char* firstLine; // the box's first line, the Part's own
};

class CutByEscapeTest : public ::testing::TestWithParam<CutCase> {
protected:
    void TearDown() override
    {
        m_port.reset();
        if (m_line) m_line->Stop();
        ResetComMap();
    }
    FakeWindow wnd;
    CTR02UpdateDlg dlg{wnd};
    UpdateRun run;
    ProgramPaths paths;
    ComPortHandle m_port;
    TempTree m_tree;
    std::unique_ptr<sim::SerialSim> m_line;
};

TEST_P(CutByEscapeTest, IsAnAbortThatSaysTheModuleMayBeErased)
{
    const CutCase& c = GetParam();
    wnd.Attach(dlg);
    sim::ModuleConfig module;
    module.type = "TR02T";
    auto emulator = std::make_shared<sim::ModuleEmulator>(module);
    sim::BootLoaderConfig boot;
    boot.erase = sim::EraseKind::C;
    boot.eraseTime = std::chrono::milliseconds(300);
    emulator->AddHandler(std::make_shared<sim::BootLoaderHandler>(boot));
    m_line = std::make_unique<sim::SerialSim>(emulator);
    ASSERT_TRUE(m_line->Start());
    ResetComMap(true);
    MapComPort(1, m_line->SlavePath());
    ASSERT_TRUE(OpenComPort(1, m_port));
    g_extendedProtocol = false;
    std::string records;
    for (uint8_t k = 0; k < 6; ++k) records += RecordLine(static_cast<uint16_t>(k * 16), 16, k) + "\n";
    records += ":00000001FF\n";
    m_tree.MakeFile("records", records);
    ASSERT_TRUE(run.dataFile.Open(m_tree.Path("records")));
    ModuleTarget target;
    target.m_strDevice = "TR02T V1.04";
    target.m_szUpdateFile = "TR02T1.05";
    const std::string after = c.after;
    wnd.escapeScript = [&](int) {
        const auto bytes = m_line->Received();
        return std::string(bytes.begin(), bytes.end()).find(after) != std::string::npos;
    };
    StepContext ctx{m_port.get(), dlg, run, paths};
    const FlashProgramming done = ProgramControllerFlash(ctx, target);
    wnd.escapeScript = nullptr;
    EXPECT_EQ(done.result.outcome, StepOutcome::Aborted);
    EXPECT_EQ(done.result.code, 0);
    EXPECT_TRUE(done.aborted) << "the run stops there";
    ASSERT_EQ(wnd.boxes.size(), 1u) << wnd.boxes.back().text;
    EXPECT_EQ(wnd.boxes[0].text, std::string(c.firstLine) +
                                     "\nThe update was aborted: the module may be erased\nand must be updated again !"
                                     "\nCorrect function of module is no longer guaranteed !");
    RecordStep(run, "controller", done.result);
    const RunVerdict v = ComputeVerdict(run, RunMode::Serial);
    EXPECT_EQ(v.kind, VerdictKind::Aborted);
    EXPECT_EQ(v.result, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, CutByEscapeTest,
    ::testing::Values(CutCase{"Erase", ":0204000301f8fe", "Could not erase flash !"},
                      CutCase{"Programming", ":10002000", "Time out while controller flash programming !"}),
    [](const ::testing::TestParamInfo<CutCase>& p) { return std::string(p.param.name); });

// ---- the base unit's last box follows the colours --------------------------------------

// Red slots (failed, aborted) bring the failure box; a run that updated some
// slots and left others grey (declined, not started) is an update that names
// them; a run that updated none has neither box.
TEST(BaseUnitEnding, LastBoxFollowsTheSlotColours)
{
    using O = StepOutcome;
    struct Slot {
        int slot;
        O outcome;
        int code;
    };
    struct Case {
        const char* name;
        std::vector<Slot> slots;
        bool success;
        bool failure;
        int result;
        const char* text;
        const char* notUpdated;  // the summary's grey slots
        const char* declined;    // the terminal's verdict line
    } cases[] = {
        {"three updated, one declined",
         {{1, O::Programmed, 0}, {2, O::Programmed, 0}, {8, O::Programmed, 0}, {9, O::Declined, 0}},
         true, false, 0, "updated", "slot 9 (declined)", "slot 9"},
        {"updated and not started",
         {{1, O::Programmed, 0}, {4, O::NotStarted, 40}},
         true, false, 0, "updated", "slot 4 (not started)", ""},
        {"declined only", {{3, O::Declined, 0}, {9, O::Declined, 0}}, false, false, 1, "declined",
         "slot 3 (declined), slot 9 (declined)", "slots 3, 9"},
        {"not started only", {{6, O::NotStarted, 42}}, false, false, 42, "failed", "slot 6 (not started)", ""},
        {"one red", {{1, O::Programmed, 0}, {2, O::Failed, 61}, {9, O::Declined, 0}}, false, true, 61, "failed",
         "slot 9 (declined)", "slot 9"},
        {"aborted is red", {{1, O::Declined, 0}, {2, O::Aborted, 0}}, false, true, 1, "aborted",
         "slot 1 (declined)", "slot 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateRun run;
        run.mode = RunMode::BaseUnit;
        for (const Slot& s : c.slots) run.Record("controller", s.outcome, s.code, s.slot);
        const RunVerdict v = ComputeVerdict(run, RunMode::BaseUnit);
        EXPECT_EQ(v.successBox, c.success);
        EXPECT_EQ(v.failureBox, c.failure);
        EXPECT_EQ(v.result, c.result);
        EXPECT_EQ(v.text, c.text);
        EXPECT_EQ(NotUpdatedSlots(v), c.notUpdated);
        EXPECT_EQ(DeclinedSlots(v), c.declined);
    }
    // Outside base-unit mode every run ends with one of the two boxes.
    UpdateRun declined;
    declined.Record("controller", O::Declined);
    EXPECT_TRUE(ComputeVerdict(declined, RunMode::Serial).failureBox);
}

// ---- against trtq-sim: the terminal, a fleet child, the window, the history -------------

namespace fs = std::filesystem;

std::string ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<HistoryEntry> HistoryOf(const fs::path& path)
{
    std::vector<HistoryEntry> entries;
    std::istringstream lines(ReadText(path));
    for (std::string line; std::getline(lines, line);) {
        std::string error;
        if (auto e = ParseHistoryLine(line, error)) entries.push_back(*e);
    }
    return entries;
}

class AgainstSim : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_dir = fs::temp_directory_path() / ("trtq-outcome-" + std::to_string(::getpid()) + "-" + info->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        m_link = (m_dir / "ttyCOM1").string();
        m_tree = (m_dir / "tree").string();
    }
    void TearDown() override
    {
        m_sim.reset();
        fs::remove_all(m_dir);
    }
    bool StartSim(const std::vector<std::string>& kind)
    {
        m_sim.reset();
        fs::remove(m_link);
        std::vector<std::string> args = {BuiltProgram("trtq-sim"), "--link", m_link, "--quiet"};
        args.insert(args.end(), kind.begin(), kind.end());
        args.insert(args.end(), {"--tree", m_tree});
        m_sim = std::make_unique<BackgroundProcess>(args, (m_dir / "sim.log").string());
        return WaitUntil([&] { return fs::exists(m_link) || !m_sim->Running(); }, 20000) && fs::exists(m_link);
    }
    std::string SimLog() const { return m_sim ? m_sim->Output() : std::string(); }

    fs::path m_dir;
    std::string m_link;
    std::string m_tree;
    std::unique_ptr<BackgroundProcess> m_sim;
};

// Slot 1 is offered its own version and the person declines it; slot 5 is
// updated. No slot is red: the success box, naming the grey slot, RESULT 0,
// and the verdict line names the declined slot.
TEST_F(AgainstSim, BaseUnitRunWithADeclinedSlotIsAnUpdate)
{
    // Every slot seated (an empty one costs the search half a minute); TQ19
    // and TQ85 modules cannot be updated.
    ASSERT_TRUE(StartSim({"base", "--slots", "8", "--erase-ms", "50", "--restart-ms", "50", "--slot", "1=53:sw=1.05",
                          "--slot", "2=52", "--slot", "3=52", "--slot", "4=52", "--slot", "5=63", "--slot", "6=42",
                          "--slot", "7=42", "--slot", "8=42"}))
        << SimLog();
    const fs::path history = m_dir / "history.jsonl";
    const ProcessResult r =
        RunProcess({VirtualTimeCli(), "update", "--base-unit", "--com", "1=" + m_link, "--port", "1", "--program-dir",
                    m_tree, "--slot", "1=TQ4241.05", "--no", "--history", history.string()});
    EXPECT_NE(r.out.find("Slot 1 TQ424: declined\n"), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.out.find("Slot 5 TQ40C: updated\n"), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.out.find("Verdict: updated (declined: slot 1)\nRESULT 0\n"), std::string::npos) << r.out << r.err;
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_NE(r.err.find("for 10 seconds.\n\nNot updated: slot 1 (declined)"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Could not update all the modules !"), std::string::npos) << r.err;
    const std::vector<HistoryEntry> entries = HistoryOf(history);
    ASSERT_EQ(entries.size(), 1u) << ReadText(history);
    EXPECT_EQ(entries[0].result, 0);
    EXPECT_EQ(entries[0].verdict, "updated");
}

// One failure (the module refuses the erase with a checksum letter) through
// the window (the test window with the window's history recorder), the
// terminal, a fleet child and their histories: all tell the same result and
// verdict.
TEST_F(AgainstSim, WindowTerminalFleetAndHistoryAgreeOnAFailure)
{
    const std::vector<std::string> module = {"module", "--type", "TR49M", "--software", "1.05", "--erase-letter", "C"};
    const fs::path windowHistory = m_dir / "window.jsonl";
    const fs::path terminalHistory = m_dir / "terminal.jsonl";
    const fs::path fleetHistory = m_dir / "fleet.jsonl";

    ASSERT_TRUE(StartSim(module)) << SimLog();
    std::optional<RunVerdict> window;
    {
        MapComPort(1, m_link);
        FakeWindow wnd;
        UpdateHistoryRecorder recorder(windowHistory.string(), "window", {});
        wnd.onBox = [&](const FakeBox& box) { recorder.BoxShown(box.text, box.caption, box.icon); };
        CTR02UpdateDlg dlg(wnd);
        dlg.SetUpdateRunObserver(&recorder);
        wnd.Attach(dlg);
        dlg.SetProgramDirectoryOverride(m_tree);
        dlg.OnInitDialog();
        ASSERT_TRUE(wnd.Click(IDC_COM1));
        ASSERT_TRUE(wnd.Click(IDC_CONNECT));
        ASSERT_EQ(wnd.Text(IDC_DEVICE), "TR49M V1.05");
        ASSERT_TRUE(wnd.Click(IDC_UPDATE));
        for (const FakeBox& b : wnd.boxes) {
            EXPECT_NE(b.text.rfind("The module was sucessfully updated.", 0), 0u);
        }
        window = dlg.LastVerdict();
        if (!wnd.ended) wnd.Click(IDC_EXIT);
        ResetComMap();
    }
    ASSERT_TRUE(window);
    EXPECT_NE(window->result, 0);

    ASSERT_TRUE(StartSim(module)) << SimLog();
    const ProcessResult terminal =
        RunProcess({VirtualTimeCli(), "update", "--com", "1=" + m_link, "--port", "1", "--program-dir", m_tree,
                    "--history", terminalHistory.string()});
    EXPECT_EQ(terminal.Result(), window->result) << terminal.out << terminal.err;
    EXPECT_NE(terminal.out.find("Verdict: " + window->text + "\n"), std::string::npos) << terminal.out;

    ASSERT_TRUE(StartSim(module)) << SimLog();
    const ProcessResult fleet = RunProcess({VirtualTimeCli(), "fleet", "--json", "--device", m_link, "--program-dir",
                                            m_tree, "--history", fleetHistory.string()});
    const auto doc = json::Parse(fleet.out);
    ASSERT_TRUE(doc) << fleet.out << fleet.err;
    const json::Value* targets = doc->Find("targets");
    ASSERT_TRUE(targets && targets->array.size() == 1u) << fleet.out;
    EXPECT_EQ(targets->array[0].IntOr("result", -1), window->result) << fleet.out;
    EXPECT_EQ(targets->array[0].StringOr("state"), "failed") << fleet.out;

    for (const fs::path& path : {windowHistory, terminalHistory, fleetHistory}) {
        SCOPED_TRACE(path.filename().string());
        const std::vector<HistoryEntry> entries = HistoryOf(path);
        ASSERT_EQ(entries.size(), 1u) << ReadText(path);
        EXPECT_EQ(entries[0].result, window->result);
        EXPECT_EQ(entries[0].verdict, window->text);
        EXPECT_FALSE(entries[0].verified);
    }
}

// An abort while the flash is erased or programmed, by each front end's own
// key: Escape in the window, Ctrl-C on the terminal, a stop of the fleet
// (its child ends on the signal). Each records an abort, with the same
// result, in its history.
TEST_F(AgainstSim, AnAbortWhileTheFlashIsWrittenIsAnAbortEverywhere)
{
    const std::vector<std::string> module = {"--pace", "module", "--type", "TR49M", "--software", "1.05",
                                             "--pace-records"};
    const std::string programming = "programming controller flash...";
    const fs::path windowHistory = m_dir / "window.jsonl";
    const fs::path terminalHistory = m_dir / "terminal.jsonl";
    const fs::path fleetHistory = m_dir / "fleet.jsonl";

    ASSERT_TRUE(StartSim(module)) << SimLog();
    std::optional<RunVerdict> window;
    {
        MapComPort(1, m_link);
        FakeWindow wnd;
        UpdateHistoryRecorder recorder(windowHistory.string(), "window", {});
        wnd.onBox = [&](const FakeBox& box) { recorder.BoxShown(box.text, box.caption, box.icon); };
        CTR02UpdateDlg dlg(wnd);
        dlg.SetUpdateRunObserver(&recorder);
        wnd.Attach(dlg);
        dlg.SetProgramDirectoryOverride(m_tree);
        dlg.OnInitDialog();
        ASSERT_TRUE(wnd.Click(IDC_COM1));
        ASSERT_TRUE(wnd.Click(IDC_CONNECT));
        ASSERT_EQ(wnd.Text(IDC_DEVICE), "TR49M V1.05");
        bool pressed = false;
        wnd.escapeScript = [&](int) {
            if (pressed || dlg.StatusText() != programming) return false;
            return pressed = true;
        };
        ASSERT_TRUE(wnd.Click(IDC_UPDATE));
        wnd.escapeScript = nullptr;
        EXPECT_TRUE(pressed);
        window = dlg.LastVerdict();
        if (!wnd.ended) wnd.Click(IDC_EXIT);
        ResetComMap();
    }
    ASSERT_TRUE(window);
    EXPECT_EQ(window->text, "aborted");

    // The front ends as a person runs them: a signal once the programming shows.
    auto interrupted = [&](const std::vector<std::string>& args, const std::string& log) {
        BackgroundProcess cli(args, (m_dir / log).string());
        EXPECT_TRUE(WaitUntil([&] { return cli.Output().find(programming) != std::string::npos || !cli.Running(); },
                              60000))
            << cli.Output();
        ::kill(cli.Pid(), SIGINT);
        cli.Wait(60000);
        return cli.Output();
    };
    ASSERT_TRUE(StartSim(module)) << SimLog();
    const std::string terminal =
        interrupted({VirtualTimeCli(), "update", "--com", "1=" + m_link, "--port", "1", "--program-dir", m_tree,
                     "--history", terminalHistory.string()},
                    "terminal.log");
    EXPECT_NE(terminal.find("Verdict: aborted\nRESULT " + std::to_string(window->result) + "\n"), std::string::npos)
        << terminal;

    ASSERT_TRUE(StartSim(module)) << SimLog();
    const std::string fleet = interrupted({VirtualTimeCli(), "fleet", "--device", m_link, "--program-dir", m_tree,
                                           "--history", fleetHistory.string()},
                                          "fleet.log");

    for (const fs::path& path : {windowHistory, terminalHistory, fleetHistory}) {
        SCOPED_TRACE(path.filename().string());
        const std::vector<HistoryEntry> entries = HistoryOf(path);
        ASSERT_EQ(entries.size(), 1u) << ReadText(path) << fleet;
        EXPECT_EQ(entries[0].result, window->result);
        EXPECT_EQ(entries[0].verdict, "aborted");
        EXPECT_FALSE(entries[0].verified);
    }
}

// Ctrl-C while a slot module is erased or programmed through the base unit:
// the slot is aborted (red), and its box says what became of the module.
TEST_F(AgainstSim, CtrlCWhileASlotIsWrittenAbortsThatSlot)
{
    ASSERT_TRUE(StartSim({"base", "--pace-line", "--slots", "8", "--erase-ms", "50", "--restart-ms", "50", "--slot",
                          "1=52", "--slot", "2=52", "--slot", "3=52", "--slot", "4=52", "--slot", "5=63", "--slot",
                          "6=42", "--slot", "7=42", "--slot", "8=42"}))
        << SimLog();
    BackgroundProcess cli({VirtualTimeCli(), "update", "--base-unit", "--com", "1=" + m_link, "--port", "1",
                           "--program-dir", m_tree, "--no-history"},
                          (m_dir / "cli.log").string());
    ASSERT_TRUE(WaitUntil(
        [&] { return cli.Output().find("erasing controller flash...") != std::string::npos || !cli.Running(); },
        60000))
        << cli.Output();
    ::kill(cli.Pid(), SIGINT);
    EXPECT_EQ(cli.Wait(60000), 1);
    const std::string out = cli.Output();
    EXPECT_NE(out.find("Slot 5 TQ40C: aborted\n"), std::string::npos) << out;
    EXPECT_NE(out.find("The update was aborted: the module may be erased\nand must be updated again !"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Verdict: aborted\nRESULT 1\n"), std::string::npos) << out;
}

}  // namespace
