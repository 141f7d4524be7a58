// The FPGA step over the controller against the emulated module and its FPGA,
// through the real serial layer: the image the FPGA receives, the CRC it
// judges with its own computation, the messages of every failure, and the
// restart wait in the fake window's virtual time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/TR02UpdateDlg.h"
#include "protocol/flash_commands.h"
#include "protocol/identify.h"
#include "serial/com_map.h"
#include "sim/fpga_emulator.h"
#include "sim/module_emulator.h"
#include "sim/serial_sim.h"
#include "subdevices/image_step.h"
#include "tests/support/run_record.h"
#include "tests/support/fake_window.h"
#include "tests/support/pty.h"
#include "tests/support/temp_tree.h"
#include "workflows/identify_module.h"
#include "workflows/update_run.h"

namespace {

std::vector<uint8_t> ImageBytes(size_t length)
{
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<uint8_t>((i * 37 + 11) ^ (i >> 8));
    }
    return bytes;
}

bool Contains(const std::vector<uint8_t>& haystack, const std::vector<uint8_t>& needle)
{
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

size_t Count(const std::vector<unsigned>& values, unsigned value)
{
    return static_cast<size_t>(std::count(values.begin(), values.end(), value));
}

TEST(FpgaEmulator, CrcIsCcittFalse)
{
    const std::string digits = "123456789";
    EXPECT_EQ(sim::FpgaCrc16(reinterpret_cast<const uint8_t*>(digits.data()), digits.size()), 0x29B1);
}

// The fake window, with a look at every status text as it is set.
class StatusWatchingWindow : public FakeWindow {
public:
    void SetText(int id, const std::string& text) override
    {
        if (id == IDC_STATUS && onStatus && text != Text(IDC_STATUS)) {
            onStatus(text);
        }
        FakeWindow::SetText(id, text);
    }
    std::function<void(const std::string&)> onStatus;
};

// A TR42E with an FPGA, connected by the test; the test then runs the
// FPGA step as the serial run would after its controller step.
class FpgaStepTest : public ::testing::Test {
protected:
    void Start(size_t imageLength, const std::string& imageName = "FPGA$1_06.bin")
    {
        m_image = ImageBytes(imageLength);
        m_tree.MakeFile("TR42E_/TR42E1.06", "TR42E\n..\\MPEGDecoder\\" + imageName + "\n;\n:00000001FF\n");
        m_tree.MakeFile("MPEGDecoder/" + imageName, std::string(m_image.begin(), m_image.end()));

        sim::ModuleConfig config;
        config.type = "TR42E";
        config.softwareMajor = 1;
        config.softwareMinor = 0x05;
        config.speedCode = '1';
        m_module = std::make_shared<sim::ModuleEmulator>(config);
        m_fpga = std::make_shared<sim::FpgaHandler>(fpgaConfig);
        m_module->AddHandler(m_fpga);
        m_line = std::make_unique<sim::SerialSim>(m_module);
        ASSERT_TRUE(m_line->Start());
        ResetComMap(true);
        MapComPort(1, m_line->SlavePath());

        m_dlg = std::make_unique<CTR02UpdateDlg>(wnd);
        wnd.Attach(*m_dlg);
        m_dlg->SetProgramDirectoryOverride(m_tree.Root());
        m_dlg->OnInitDialog();
        // Connected as Connect leaves it: identified, the line at its high speed,
        // in the module's update folder.
        ASSERT_TRUE(OpenComPort(1, m_port));
        char type[16] = {};
        ASSERT_TRUE(GetModuleType(m_port.get(), type));
        ASSERT_TRUE(SetHighSpeed(m_port.get(), type));
        ASSERT_TRUE(IdentifyModule(Ctx(), target));
        ASSERT_EQ(chdir(m_tree.Path("TR42E_").c_str()), 0);
        ASSERT_TRUE(wnd.boxes.empty()) << wnd.boxes[0].text;
        ASSERT_EQ(target.m_strDevice, "TR42E V1.05");
        run.line2 = "..\\MPEGDecoder\\" + imageName + "\n";
        m_line->ClearLog();
        wnd.sleeps.clear();
    }
    void TearDown() override
    {
        m_ctx.reset();
        m_port.reset();
        m_dlg.reset();
        if (m_line) {
            m_line->Stop();
        }
        ResetComMap();
    }
    template <class F>
    auto Fpga(F&& f)
    {
        return m_line->Locked([&] { return f(*m_fpga); });
    }
    std::vector<std::string> Boxes() const
    {
        std::vector<std::string> texts;
        for (const FakeBox& box : wnd.boxes) {
            texts.push_back(box.text);
        }
        return texts;
    }

    // The steps on the fixture's port and module, the dialog as their window.
    StepContext& Ctx()
    {
        if (!m_ctx) {
            m_ctx.emplace(StepContext{m_port.get(), *m_dlg, run, paths});
        }
        return *m_ctx;
    }
    StepEnd RunFpga() { return RunControllerFpgaStep(Ctx(), target).end; }

    sim::FpgaConfig fpgaConfig;
    StatusWatchingWindow wnd;
    UpdateRun run;
    ComPortHandle m_port;
    ModuleTarget target;
    ProgramPaths paths;
    std::optional<StepContext> m_ctx;
    TempTree m_tree;
    std::vector<uint8_t> m_image;
    std::shared_ptr<sim::ModuleEmulator> m_module;
    std::shared_ptr<sim::FpgaHandler> m_fpga;
    std::unique_ptr<sim::SerialSim> m_line;
    std::unique_ptr<CTR02UpdateDlg> m_dlg;
};

// 130 bytes: blocks of 64, 64 and 2, the progress counted on 2 blocks, and
// the CRC sent as 3A E2 00 00 h l, judged by the FPGA's own CRC.
TEST_F(FpgaStepTest, ImageGoesOutInBlocksAndTheFpgaAcceptsItsCrc)
{
    Start(130);
    EXPECT_EQ(RunFpga(), StepEnd::Continue);
    EXPECT_TRUE(wnd.boxes.empty()) << wnd.boxes[0].text;

    EXPECT_EQ(Fpga([](auto& f) { return f.Image(); }), m_image);
    EXPECT_EQ(Fpga([](auto& f) { return f.BlockSizes(); }), (std::vector<size_t>{64, 64, 2}));
    EXPECT_EQ(Fpga([](auto& f) { return f.Verdict(); }), 'O');
    const uint16_t crc = sim::FpgaCrc16(m_image.data(), m_image.size());
    EXPECT_TRUE(Contains(m_line->Received(), {0x3A, 0xE2, 0x00, 0x00, static_cast<uint8_t>(crc >> 8),
                                              static_cast<uint8_t>(crc & 0xFF)}));
    const std::vector<uint8_t> modeThenErase{':', '0', '1', '0', '0', '0', '0', '0', '3', '0', '6', 'f', '6', 0x3A, 0xE3};
    EXPECT_TRUE(Contains(m_line->Received(), modeThenErase));

    // Not pending before: this step makes the module restart, and waits for
    // it to read the FPGA's new version back; the restart is then over.
    EXPECT_EQ(run.restartPending, 0);
    EXPECT_EQ(LastOutcome(run), StepOutcome::Programmed);
    EXPECT_EQ(run.steps.back().reported, "10 60");
    const auto& progress = wnd.Control(IDC_PROGRESS).progressHistory;
    EXPECT_TRUE(Contains(std::vector<uint8_t>(progress.begin(), progress.end()), {0, 50, 100, 100, 0}));
    const auto& status = wnd.Control(IDC_STATUS).textHistory;
    const std::vector<std::string> expected{"compare FPGA version...", "set FPGA to update mode...", "erase FPGA ...",
                                            "programming FPGA flash...", "waiting for 'FPGA Data Okay' ...",
                                            "FPGA Update was successfull ..."};
    EXPECT_TRUE(std::search(status.begin(), status.end(), expected.begin(), expected.end()) != status.end());
    EXPECT_EQ(Count(wnd.sleeps, 50), 1u + 3u + 99u);  // before the erase, after each block, the restart wait
    EXPECT_EQ(Count(wnd.sleeps, 500), 1u);
}

// A length that is a multiple of 64 ends with a read of 0 bytes that sends nothing.
TEST_F(FpgaStepTest, MultipleOf64SendsNoEmptyBlock)
{
    Start(128);
    EXPECT_EQ(RunFpga(), StepEnd::Continue);
    EXPECT_EQ(Fpga([](auto& f) { return f.BlockSizes(); }), (std::vector<size_t>{64, 64}));
    EXPECT_EQ(Fpga([](auto& f) { return f.Image(); }), m_image);
    EXPECT_FALSE(Contains(m_line->Received(), {0x3A, 0xE1, 0x00}));
    EXPECT_EQ(Fpga([](auto& f) { return f.Verdict(); }), 'O');
}

TEST_F(FpgaStepTest, InstalledVersionSkipsTheImageAndClearsTheRestart)
{
    fpgaConfig.version = {0x10, 0x60};  // "10060": the file's 1_06
    Start(130);
    run.Record("controller", StepOutcome::Programmed);
    EXPECT_EQ(RunFpga(), StepEnd::Continue);
    EXPECT_TRUE(wnd.boxes.empty());
    EXPECT_EQ(run.restartPending, 0);
    EXPECT_EQ(LastOutcome(run), StepOutcome::AlreadyCurrent); EXPECT_EQ(SerialVerdict(run), VerdictKind::Updated);
    EXPECT_FALSE(Fpga([](auto& f) { return f.InUpdateMode(); }));
    EXPECT_EQ(Fpga([](auto& f) { return f.Erases(); }), 0u);
    const std::vector<uint8_t> sent = m_line->Received();
    EXPECT_EQ(std::string(sent.begin(), sent.end()), ":0100000509F1");
}

// An FPGA whose version cannot be read is programmed: an unknown version is
// never taken for the installed one.
TEST_F(FpgaStepTest, UnreadableVersionIsProgrammed)
{
    fpgaConfig.version = {0x10, 0x60};
    fpgaConfig.silentVersion = true;
    Start(70);
    EXPECT_EQ(RunFpga(), StepEnd::Continue);
    EXPECT_TRUE(wnd.boxes.empty());
    // Asked before and after: nothing tells which version now runs.
    EXPECT_EQ(Fpga([](auto& f) { return f.VersionQueries(); }), 2u);
    EXPECT_EQ(Fpga([](auto& f) { return f.Image(); }), m_image);
    EXPECT_EQ(LastOutcome(run), StepOutcome::Unverified);
}

TEST_F(FpgaStepTest, ForcedNameIsProgrammedWhateverTheVersion)
{
    fpgaConfig.version = {0x10, 0x60};
    Start(70, "UFPGA$1_06.bin");
    EXPECT_EQ(RunFpga(), StepEnd::Continue);
    // Not asked before programming; asked after it, for the read-back.
    EXPECT_EQ(Fpga([](auto& f) { return f.VersionQueries(); }), 1u);
    EXPECT_EQ(LastOutcome(run), StepOutcome::Programmed);
    EXPECT_EQ(Fpga([](auto& f) { return f.Image(); }), m_image);
}

struct FaultCase {
    const char* name;
    void (*fault)(sim::FpgaConfig&);
    const char* message;
    bool keepsInstalled;
};

class FpgaFaultTest : public FpgaStepTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FpgaFaultTest, ShowsItsMessageAndStops)
{
    GetParam().fault(fpgaConfig);
    Start(130);
    EXPECT_EQ(RunFpga(), StepEnd::Stop);
    EXPECT_EQ(Boxes(), std::vector<std::string>{GetParam().message});
    EXPECT_EQ(wnd.boxes[0].caption, "Error message");
    // Refused before its erase went through, the FPGA keeps what it had.
    if (GetParam().keepsInstalled) {
        EXPECT_EQ(Fpga([](auto& f) { return f.Flash(); }), fpgaConfig.installed);
    }
}

// The FPGA's loader takes blocks of 1 to 64 bytes, and only into flash an
// accepted erase has cleared: anything else is answered 00 and not written.
TEST_F(FpgaStepTest, EmulatedFpgaTakesOnlyBlocksItsLoaderHolds)
{
    Start(130);
    ComPort* port = m_port.get();
    const std::vector<uint8_t> bytes(65, 0x5A);
    ASSERT_TRUE(SetFpgaUpdateMode(port));
    EXPECT_FALSE(SendSubdeviceBlock(port, bytes.data(), 64, 2000));  // not erased yet
    EXPECT_EQ(Fpga([](auto& f) { return f.Flash(); }), fpgaConfig.installed);
    ASSERT_TRUE(EraseSubdevice(port, '^'));
    EXPECT_FALSE(SendSubdeviceBlock(port, bytes.data(), 65, 2000));
    EXPECT_TRUE(SendSubdeviceBlock(port, bytes.data(), 64, 2000));
    EXPECT_EQ(Fpga([](auto& f) { return f.Flash(); }), std::vector<uint8_t>(64, 0x5A));
}

INSTANTIATE_TEST_SUITE_P(
    Table, FpgaFaultTest,
    ::testing::Values(FaultCase{"UpdateModeRefused", [](sim::FpgaConfig& c) { c.refuseUpdateMode = true; },
                                "could not set FPGA to update mode  !!!", true},
                      FaultCase{"EraseRefused", [](sim::FpgaConfig& c) { c.refuseErase = true; },
                                "FPGA returned error during flash-erase  !!!", true},
                      FaultCase{"SecondBlockRefused", [](sim::FpgaConfig& c) { c.refuseBlock = 2; },
                                "FPGA returned error during updateprocess  !!!", false},
                      FaultCase{"WrongVerdict", [](sim::FpgaConfig& c) { c.wrongVerdict = true; },
                                "FPGA returned Checksumerror  !!!", false}),
    [](const ::testing::TestParamInfo<FaultCase>& p) { return std::string(p.param.name); });

TEST_F(FpgaStepTest, MissingImageFile)
{
    Start(130);
    run.line2 = "..\\MPEGDecoder\\FPGA$1_07.bin\n";
    EXPECT_EQ(RunFpga(), StepEnd::Stop);
    EXPECT_EQ(Boxes(), std::vector<std::string>{"Could not open FPGA-update-file !!!"});
    EXPECT_FALSE(Fpga([](auto& f) { return f.InUpdateMode(); }));
}

// A folder, a FIFO or an empty file where the image should be: refused with
// the step's own message before the FPGA is asked for its update mode, so
// nothing is erased (an empty image used to erase the FPGA and pass the CRC
// over nothing).
TEST_F(FpgaStepTest, ImageThatIsNoFileIsRefusedBeforeTheFpgaIsTouched)
{
    Start(130, "FPGA$1_07.bin");
    const int restartPending = run.restartPending;
    for (const TempTree::NotAFile kind : kNotAFileKinds) {
        SCOPED_TRACE(NotAFileName(kind));
        m_tree.MakeInstead("MPEGDecoder/FPGA$1_07.bin", kind);
        wnd.boxes.clear();
        run.steps.clear();
        run.restartPending = restartPending;
        EXPECT_EQ(RunFpga(), StepEnd::Stop);
        EXPECT_EQ(LastOutcome(run), StepOutcome::Failed);
        EXPECT_EQ(Boxes(), std::vector<std::string>{"Could not open FPGA-update-file !!!"});
        EXPECT_FALSE(Fpga([](auto& f) { return f.InUpdateMode(); }));
        EXPECT_EQ(Fpga([](auto& f) { return f.Erases(); }), 0u);
        EXPECT_EQ(Fpga([](auto& f) { return f.Programmed(); }), 0u);
    }
}

TEST_F(FpgaStepTest, TrailingBytesAfterEveryAnswerDoNotDisturbTheTransfer)
{
    fpgaConfig.trailingBytes = true;
    Start(200);
    EXPECT_EQ(RunFpga(), StepEnd::Continue);
    EXPECT_TRUE(wnd.boxes.empty()) << wnd.boxes[0].text;
    EXPECT_EQ(Fpga([](auto& f) { return f.Image(); }), m_image);
}

// ---- The opening ------------------------------------------------------------

TEST_F(FpgaStepTest, FailedControllerStepAsksFirst)
{
    Start(130);
    run.Record("controller", StepOutcome::Failed);
    EXPECT_EQ(RunFpga(), StepEnd::Report);
    ASSERT_EQ(wnd.boxes.size(), 1u);
    EXPECT_EQ(wnd.boxes[0].text,
              "The Flash-Update of TR42E V1.05 is failed! \n Do you want to start FPGA-Update nevertheless?");
    EXPECT_EQ(wnd.boxes[0].caption, "Question");
    EXPECT_TRUE(m_line->Received().empty());

    wnd.answers = {BoxAnswer::Yes};
    EXPECT_EQ(RunFpga(), StepEnd::Continue);
    EXPECT_EQ(Fpga([](auto& f) { return f.Image(); }), m_image);
    EXPECT_EQ(SerialVerdict(run), VerdictKind::Failed) << "a programmed FPGA does not undo the failed controller step";
}

TEST_F(FpgaStepTest, NoImageLineGivesWayToTheNextStep)
{
    Start(130);
    for (const char* line : {";\n", "ab\n", ""}) {
        run.line2 = line;
        EXPECT_EQ(RunFpga(), StepEnd::Continue) << line;
    }
    EXPECT_TRUE(m_line->Received().empty());
    EXPECT_EQ(run.restartPending, 0);
}

// After the controller programming the module restarts at its base speed: the
// step waits 99 steps of 50 ms, identifies it and raises the speed again.
TEST_F(FpgaStepTest, PendingRestartIsAwaitedThenTheSpeedRaised)
{
    Start(130);
    m_line->Locked([&] { m_module->SetBaud(19200); return 0; });  // the restart after the controller programming
    run.restartPending = 106;
    EXPECT_EQ(RunFpga(), StepEnd::Continue);
    EXPECT_TRUE(wnd.boxes.empty()) << wnd.boxes[0].text;
    EXPECT_GE(Count(wnd.sleeps, 50), 99u);
    const auto& progress = wnd.Control(IDC_PROGRESS).progressHistory;
    ASSERT_GE(progress.size(), 100u);
    EXPECT_EQ(progress[50], 50);
    EXPECT_EQ(progress[51], 52);
    EXPECT_EQ(progress[99], 100);
    EXPECT_EQ(run.restartPending, 0);  // the FPGA's own restart was awaited for its read-back
    EXPECT_EQ(Fpga([](auto& f) { return f.Image(); }), m_image);
    // The image's frames crossed at the raised speed (the read-back after the
    // FPGA's restart asks at 19200).
    bool fast = false;
    for (const sim::LineChunk& chunk : m_line->Log()) {
        if (chunk.fromProgram && chunk.bytes.size() > 1 && chunk.bytes[0] == 0x3A && chunk.bytes[1] == 0xE1) {
            fast = chunk.lineBaud == 38400;
        }
    }
    EXPECT_TRUE(fast);
}

// The module does not take the high speed after its restart: the box asks to
// reconnect, and the step goes on at 19200 baud when the module answers then.
class FpgaHighSpeedTest : public FpgaStepTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FpgaHighSpeedTest, RefusedAfterTheRestart)
{
    const bool answersAgain = GetParam();
    Start(130);
    run.restartPending = 106;
    m_line->Locked([&] { m_module->SetBaud(19200); return 0; });
    wnd.onStatus = [&](const std::string& text) {
        if (text == "set baudrate to HISpeed...") {
            m_line->SetSilent(true);
        }
    };
    wnd.onBox = [&](const FakeBox&) { m_line->SetSilent(!answersAgain); };
    const StepEnd end = RunFpga();
    const std::string hiSpeed =
        "Could not set baudrate of module to HiSpeed!\nError Please reconnect updateplug (reset module), then "
        "press 'OK'!";
    if (answersAgain) {
        EXPECT_EQ(end, StepEnd::Continue);
        EXPECT_EQ(Boxes(), std::vector<std::string>{hiSpeed});
        EXPECT_EQ(Fpga([](auto& f) { return f.Image(); }), m_image);
    } else {
        EXPECT_EQ(end, StepEnd::Stop);
        EXPECT_EQ(Boxes(), (std::vector<std::string>{hiSpeed, "Could not connect to module !\nError Code: 20"}));
    }
}

INSTANTIATE_TEST_SUITE_P(Module, FpgaHighSpeedTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "AnswersAgain" : "Gone"; });

TEST_F(FpgaStepTest, EscapeDuringTheRestartWait)
{
    Start(130);
    run.restartPending = 106;
    wnd.escapeQueries = 0;
    wnd.escapeAfterQueries = 10;
    wnd.answers = {BoxAnswer::No};
    m_line->Locked([&] { m_module->SetBaud(19200); return 0; });
    EXPECT_EQ(RunFpga(), StepEnd::Continue);
    ASSERT_EQ(wnd.boxes.size(), 1u);
    EXPECT_EQ(wnd.boxes[0].text, "Do you wish to abbort the TR42E V1.05 FPGA-Update ?");

    wnd.boxes.clear();
    wnd.escapeQueries = 0;
    wnd.answers = {BoxAnswer::Yes};
    m_line->ClearLog();
    run.restartPending = 106;
    EXPECT_EQ(RunFpga(), StepEnd::Stop);
    ASSERT_EQ(wnd.boxes.size(), 1u);
    EXPECT_EQ(wnd.boxes[0].text, "Do you wish to abbort the TR42E V1.05 FPGA-Update ?");
    EXPECT_TRUE(m_line->Received().empty()) << "nothing is sent after the abort";
}

TEST_F(FpgaStepTest, ModuleSilentAfterTheRestart)
{
    Start(130);
    run.restartPending = 106;
    m_line->SetSilent(true);
    EXPECT_EQ(RunFpga(), StepEnd::Stop);
    EXPECT_EQ(Boxes(), std::vector<std::string>{"Cannot get software version of module !\nError Code: 21"});
}

}  // namespace

namespace {

// Each manner of restart wait: its pauses, its progress and whether the
// module is identified afterwards (the line is back at 19200 baud for that).
TEST_F(FpgaStepTest, RestartWaitsOfEveryStepKind)
{
    struct Case {
        RestartWait wait;
        unsigned stepMs;
        size_t steps;
        int lastPosition;
        bool identifies;
    };
    const Case cases[] = {
        {RestartWait::Controller, 50, 99, 100, true},
        {RestartWait::Subdevice220, 220, 100, 100, false},
        {RestartWait::Subdevice120, 120, 100, 100, false},
        {RestartWait::Loader, 35, 100, 100, true},
    };
    Start(130);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stepMs);
        m_line->Locked([&] { m_module->SetBaud(19200); return 0; });
        m_line->ClearLog();
        wnd.sleeps.clear();
        target.m_strDevice = "before";
        EXPECT_EQ(WaitForControllerRestart(Ctx(), target, c.wait, "abort?").end, StepEnd::Continue);
        // The identification may pause on its own after the wait.
        ASSERT_GE(wnd.sleeps.size(), c.steps);
        EXPECT_EQ(std::vector<unsigned>(wnd.sleeps.begin(), wnd.sleeps.begin() + static_cast<long>(c.steps)),
                  std::vector<unsigned>(c.steps, c.stepMs));
        EXPECT_EQ(Count(wnd.sleeps, c.stepMs), c.steps);
        EXPECT_EQ(wnd.Control(IDC_PROGRESS).progressPos, c.lastPosition);
        EXPECT_EQ(wnd.Text(IDC_STATUS), "waiting for controller reset...");
        EXPECT_EQ(target.m_strDevice, c.identifies ? "TR42E V1.05" : "before");
        EXPECT_EQ(m_line->Received().empty(), !c.identifies);
    }
    EXPECT_TRUE(wnd.boxes.empty());
}

}  // namespace
