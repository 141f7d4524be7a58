// The flash-loader decoder step of the TR02 and TR42 against an emulated
// decoder with its boot and flash loader behind the emulated module, through
// the real serial layer: the flash the loader wrote compared byte for byte
// with the image, the block sizes of both loader generations at the growing
// flash address, the version rules, a block sent again, and the failure
// messages. The step's long pauses run in the fake window's virtual time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/TR02UpdateDlg.h"
#include "protocol/identify.h"
#include "serial/serial_port.h"
#include "serial/com_map.h"
#include "sim/loader_decoder_emulator.h"
#include "sim/module_emulator.h"
#include "sim/serial_sim.h"
#include "subdevices/image_step.h"
#include "tests/support/run_record.h"
#include "tests/support/fake_window.h"
#include "tests/support/temp_tree.h"
#include "workflows/identify_module.h"
#include "workflows/update_run.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Writes = std::vector<std::pair<uint32_t, uint32_t>>;

constexpr uint32_t kBase = 0x2C020000;
const std::string kCa = "Remove CA module if present !";

Bytes Pattern(size_t length)
{
    Bytes bytes(length);
    for (size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<uint8_t>((i * 37 + 11) ^ (i >> 8));
    }
    return bytes;
}

class LoaderDecoderStepTest : public ::testing::Test {
protected:
    // A module of `type` showing software `major`.`minor` (minor as BCD),
    // identified, its device text as the identification made it.
    void Start(const std::string& type, uint8_t major = 1, uint8_t minor = 0x05, char speedCode = '0')
    {
        sim::ModuleConfig config;
        config.type = type;
        config.softwareMajor = major;
        config.softwareMinor = minor;
        config.speedCode = speedCode;
        m_module = std::make_shared<sim::ModuleEmulator>(config);
        m_module->AddHandler(decoder);
        m_line = std::make_unique<sim::SerialSim>(m_module);
        ASSERT_TRUE(m_line->Start());
        ResetComMap(true);
        MapComPort(1, m_line->SlavePath());
        m_dlg = std::make_unique<CTR02UpdateDlg>(wnd);
        wnd.Attach(*m_dlg);
        m_dlg->SetProgramDirectoryOverride(m_tree.Root());
        m_dlg->OnInitDialog();
        ASSERT_TRUE(OpenComPort(1, m_port));
        ASSERT_TRUE(IdentifyModule(Ctx(), target));
        m_tree.MakeDir("upd");
        ASSERT_EQ(chdir(m_tree.Path("upd").c_str()), 0);
        wnd.sleeps.clear();
        wnd.boxes.clear();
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
    void Image(const std::string& name, const Bytes& bytes)
    {
        m_tree.MakeFile("MPEGDecoder/" + name, std::string(bytes.begin(), bytes.end()));
        run.line3 = "..\\MPEGDecoder\\" + name + "\n";
    }
    // The steps on the fixture's port and module, the dialog as their window.
    StepContext& Ctx()
    {
        if (!m_ctx) {
            m_ctx.emplace(StepContext{m_port.get(), *m_dlg, run, paths});
        }
        return *m_ctx;
    }
    StepEnd Run() { return RunImageSteps(Ctx(), target); }
    template <class F>
    auto Locked(F&& f)
    {
        return m_line->Locked([&] { return f(); });
    }
    std::vector<std::string> Boxes() const
    {
        std::vector<std::string> texts;
        for (const FakeBox& box : wnd.boxes) {
            texts.push_back(box.text);
        }
        return texts;
    }
    size_t Sleeps(unsigned ms) const
    {
        return static_cast<size_t>(std::count(wnd.sleeps.begin(), wnd.sleeps.end(), ms));
    }

    FakeWindow wnd;
    UpdateRun run;
    ComPortHandle m_port;
    ModuleTarget target;
    ProgramPaths paths;
    std::optional<StepContext> m_ctx;
    TempTree m_tree;
    std::shared_ptr<sim::LoaderDecoder> decoder = std::make_shared<sim::LoaderDecoder>();
    std::shared_ptr<sim::ModuleEmulator> m_module;
    std::unique_ptr<sim::SerialSim> m_line;
    std::unique_ptr<CTR02UpdateDlg> m_dlg;
};

struct GenerationCase {
    const char* name;
    const char* loader;
    size_t length;
    std::vector<uint32_t> blocks;
    Writes writes;
};

class LoaderGenerationTest : public LoaderDecoderStepTest, public ::testing::WithParamInterface<GenerationCase> {};

// Each loader generation gets its own block size; every block is written
// where the previous one ended, and the flash holds the image exactly.
TEST_P(LoaderGenerationTest, ImageReachesTheFlashInBlocksOfTheLoaderGeneration)
{
    const GenerationCase& c = GetParam();
    decoder->Config().loaderVersion = c.loader;
    Start("TR42_");
    const Bytes image = Pattern(c.length);
    Image("DEC.1_05", image);
    run.restartPending = 1;
    EXPECT_EQ(Run(), StepEnd::Report);
    EXPECT_EQ(Boxes(), std::vector<std::string>{kCa});
    EXPECT_EQ(wnd.beeps, 1);
    EXPECT_EQ(LastOutcome(run), StepOutcome::Unverified);  // the decoder stays in its loader
    EXPECT_EQ(Sleeps(35), 100u);  // the restart wait before the decoder is reached
    Locked([&] {
        EXPECT_EQ(decoder->VersionRequests(), 1u);
        EXPECT_EQ(decoder->ErasedSize(), c.length);
        EXPECT_EQ(decoder->LoadHeaders(), c.blocks);
        EXPECT_EQ(decoder->Writes(), c.writes);
        EXPECT_TRUE(decoder->Flash() == image);
        return 0;
    });
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, LoaderGenerationTest,
    ::testing::Values(GenerationCase{"Newer4065", "1.05", 4065, {4064, 1}, {{kBase, 4064}, {kBase + 4064, 1}}},
                      GenerationCase{"Newer4063", "1.05", 4063, {4063}, {{kBase, 4063}}},
                      // The older loader takes up to 32768 bytes in one block.
                      GenerationCase{"Older5000", "0.85", 5000, {5000}, {{kBase, 5000}}}),
    [](const ::testing::TestParamInfo<GenerationCase>& p) { return std::string(p.param.name); });

// A TR02 from 2.22 to 2.29 keeps its decoder when the decoder says it holds
// the file's version, without the beep and the CA warning; a decoder of
// another version is updated like any. Below or above, the image goes in
// without a restart wait, beginning with the beep and the CA warning.
TEST_F(LoaderDecoderStepTest, Tr02VersionRule)
{
    struct Case {
        uint8_t minor;
        const char* decoder;
        bool updates;
    };
    for (const Case c : {Case{0x21, "MPEG-DEC V1_04", true}, Case{0x22, "MPEG-DEC V1_05", false},
                         Case{0x29, "MPEG-DEC V1_05", false}, Case{0x25, "MPEG-DEC V1_04", true},
                         Case{0x30, "MPEG-DEC V1_04", true}}) {
        SCOPED_TRACE(c.minor);
        TearDown();
        decoder = std::make_shared<sim::LoaderDecoder>();
        decoder->Config().version = c.decoder;
        wnd.beeps = 0;
        run = UpdateRun{};
        Start("TR02_", 2, c.minor);
        const Bytes image = Pattern(300);
        Image("DEC.1_05", image);
        run.restartPending = 1;
        EXPECT_EQ(Run(), StepEnd::Report);
        EXPECT_EQ(LastOutcome(run), c.updates ? StepOutcome::Unverified : StepOutcome::AlreadyCurrent);
        EXPECT_EQ(Sleeps(35), 0u);
        EXPECT_EQ(wnd.beeps, c.updates ? 1 : 0);
        EXPECT_EQ(Boxes(), c.updates ? std::vector<std::string>{kCa} : std::vector<std::string>{});
        Locked([&] {
            EXPECT_EQ(decoder->VersionRequests(), 1u);
            EXPECT_EQ(decoder->Flash() == image, c.updates);
            return 0;
        });
    }
}

// A plain TR02 whose line Connect raised to 38400 baud comes back from its
// controller update at 19200: the step identifies it there, so the rule for
// 2.22 to 2.29 judges the version it now runs. A module that does not answer
// tells nothing: no rule is applied, the run stops with error 21. Without a
// controller update the module still runs at the raised speed, and is asked
// there.
TEST_F(LoaderDecoderStepTest, Tr02IsIdentifiedAtTheSpeedItRestartsAt)
{
    struct Case {
        const char* name;
        int restartPending;
        bool restarts;  // the controller update made it restart at 19200 with 2.30
        bool silent;
        StepEnd end;
        std::vector<std::string> boxes;
        bool decoderUpdated;
        StepOutcome outcome;
        int code;
    };
    const Case cases[] = {
        {"RestartedWith230", 1, true, false, StepEnd::Report, {kCa}, true, StepOutcome::Unverified, 0},
        {"SilentAfterRestart", 1, true, true, StepEnd::Stop,
         {"Cannot get software version of module !\nError Code: 21"}, false, StepOutcome::Failed, 21},
        // 2.25 needs no new decoder, but this one says 1_04: it is updated.
        {"NoControllerUpdate", 0, false, false, StepEnd::Report, {kCa}, true, StepOutcome::Unverified, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        decoder = std::make_shared<sim::LoaderDecoder>();
        run = UpdateRun{};
        Start("TR02_", 2, 0x25, '1');
        ASSERT_TRUE(SetHighSpeed(m_port.get(), "TR02_"));
        ASSERT_EQ(ComBaudRate(m_port.get()), 38400u);
        if (c.restarts) {
            Locked([&] {
                m_module->SetBaud(19200);
                m_module->Config().softwareMinor = 0x30;
                return 0;
            });
        }
        m_line->SetSilent(c.silent);
        const Bytes image = Pattern(300);
        Image("DEC.1_05", image);
        run.restartPending = c.restartPending;
        EXPECT_EQ(Run(), c.end);
        EXPECT_EQ(Boxes(), c.boxes);
        ASSERT_FALSE(run.steps.empty());
        EXPECT_EQ(run.steps.back().outcome, c.outcome);
        EXPECT_EQ(run.steps.back().code, c.code);
        Locked([&] {
            EXPECT_EQ(decoder->Flash() == image, c.decoderUpdated);
            return 0;
        });
    }
}

// The decoder already runs the image's version: nothing is loaded.
TEST_F(LoaderDecoderStepTest, SameVersionIsNotLoaded)
{
    decoder->Config().version = "MPEG-DEC V1_05";
    Start("TR42_");
    Image("DEC.1_05", Pattern(300));
    run.Record("controller", StepOutcome::Failed);
    wnd.answers.push_back(BoxAnswer::Yes);  // go on after the failed controller step
    EXPECT_EQ(Run(), StepEnd::Report);
    EXPECT_EQ(LastOutcome(run), StepOutcome::AlreadyCurrent); EXPECT_EQ(SerialVerdict(run), VerdictKind::Failed);
    ASSERT_EQ(Boxes().size(), 2u);
    EXPECT_EQ(Boxes()[1], kCa);
    Locked([&] {
        EXPECT_EQ(decoder->VersionRequests(), 1u);
        EXPECT_EQ(decoder->BootRequests(), 0u);
        EXPECT_TRUE(decoder->Flash().empty());
        return 0;
    });
}

// A folder, a FIFO or an empty file in the image's place: the step's message
// and a failed step before the decoder is asked to boot or erase.
TEST_F(LoaderDecoderStepTest, ImageThatIsNoFileIsRefusedBeforeTheDecoderBoots)
{
    Start("TR42_");
    Image("DEC.1_06", Pattern(300));
    for (const TempTree::NotAFile kind : kNotAFileKinds) {
        SCOPED_TRACE(NotAFileName(kind));
        m_tree.MakeInstead("MPEGDecoder/DEC.1_06", kind);
        wnd.boxes.clear();
        run.steps.clear();
        EXPECT_EQ(Run(), StepEnd::Report);
        EXPECT_EQ(Boxes(), (std::vector<std::string>{kCa, "Could not open data file (MPEG) !!!"}));
        EXPECT_EQ(LastOutcome(run), StepOutcome::Failed);
        Locked([&] {
            EXPECT_EQ(decoder->BootRequests(), 0u);
            EXPECT_EQ(decoder->ErasedSize(), 0u);
            return 0;
        });
    }
}

// After a failed controller step, anything but Yes leaves the decoder alone.
TEST_F(LoaderDecoderStepTest, NoAfterAFailedControllerStepSendsNothing)
{
    Start("TR42_");
    Image("DEC.1_05", Pattern(300));
    run.Record("controller", StepOutcome::Failed);
    EXPECT_EQ(Run(), StepEnd::Report);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0], "The Flash-Update of " + target.m_strDevice +
                              " is failed! \n Do you want to start MPEG-Update nevertheless?");
    EXPECT_EQ(LastOutcome(run), StepOutcome::Declined); EXPECT_EQ(SerialVerdict(run), VerdictKind::Failed);
    Locked([&] {
        EXPECT_EQ(decoder->VersionRequests(), 0u);
        EXPECT_EQ(decoder->BootRequests(), 0u);
        return 0;
    });
}

// A block the loader did not confirm goes again from its start behind a
// header of its own, and the flash still holds the image exactly.
TEST_F(LoaderDecoderStepTest, UnconfirmedBlockIsSentAgainFromItsStart)
{
    decoder->Config().unansweredLoads = 1;  // silent once
    decoder->Config().rejectedLoads = 1;    // then a failure text
    Start("TR42_");
    const Bytes image = Pattern(4065);
    Image("DEC.1_05", image);
    EXPECT_EQ(Run(), StepEnd::Report);
    EXPECT_EQ(Boxes(), std::vector<std::string>{kCa});
    EXPECT_EQ(LastOutcome(run), StepOutcome::Unverified);  // the decoder stays in its loader
    Locked([&] {
        EXPECT_EQ(decoder->LoadHeaders(), (std::vector<uint32_t>{4064, 4064, 4064, 1}));
        EXPECT_EQ(decoder->Writes(), (Writes{{kBase, 4064}, {kBase + 4064, 1}}));
        EXPECT_TRUE(decoder->Flash() == image);
        return 0;
    });
}

// One byte of a block lost on the line leaves the loader waiting for it:
// the next bytes it hears complete the block. A retry that began with a
// new load header would have its first byte taken as the block's last and
// the header and block after it read as noise or frames. The step first
// makes the loader confirm that it waits for a frame (its greeting to a boot
// request), then sends the block again behind its header; the flash ends up
// holding the image exactly.
struct LostByteCase {
    const char* name;
    uint16_t block;  // the load header after which the byte is lost
    size_t offset;   // which byte of that block
    std::vector<uint32_t> headers;
};

class LostByteTest : public LoaderDecoderStepTest, public ::testing::WithParamInterface<LostByteCase> {};

TEST_P(LostByteTest, BlockIsSentAgainOnlyOnceTheLoaderWaitsForAHeader)
{
    const LostByteCase& c = GetParam();
    Start("TR42_");
    const Bytes header{0x03, 0x4D, static_cast<uint8_t>(c.block >> 8), static_cast<uint8_t>(c.block), 0x2E, 0x1C,
                       0x00, 0x00};
    auto blockStart = std::make_shared<size_t>(0);
    m_line->LoseByteWhen([header, blockStart, offset = c.offset](std::span<const uint8_t> got) {
        if (*blockStart == 0) {
            if (got.size() >= header.size() && std::equal(header.begin(), header.end(), got.end() - 8)) {
                *blockStart = got.size();
            }
            return false;
        }
        return got.size() == *blockStart + offset + 1;
    });
    const Bytes image = Pattern(4065);
    Image("DEC.1_05", image);
    EXPECT_EQ(Run(), StepEnd::Report);
    EXPECT_EQ(Boxes(), std::vector<std::string>{kCa});
    EXPECT_EQ(LastOutcome(run), StepOutcome::Unverified);  // the decoder stays in its loader
    EXPECT_TRUE(m_line->ByteLost());
    Locked([&] {
        EXPECT_EQ(decoder->LoadHeaders(), c.headers);
        EXPECT_EQ(decoder->Writes(), (Writes{{kBase, 4064}, {kBase + 4064, 1}}));
        EXPECT_TRUE(decoder->Flash() == image);
        return 0;
    });
}

INSTANTIATE_TEST_SUITE_P(Line, LostByteTest,
                         ::testing::Values(LostByteCase{"FirstBlockMiddle", 4064, 100, {4064, 4064, 1}},
                                           LostByteCase{"FirstBlockLast", 4064, 4063, {4064, 4064, 1}},
                                           LostByteCase{"OnlyByteOfLastBlock", 1, 0, {4064, 1, 1}}),
                         [](const ::testing::TestParamInfo<LostByteCase>& p) { return std::string(p.param.name); });

// A load report that arrives before the block can have left the port answers
// something else (here one the loader had left over): the block is not taken
// as loaded, and goes again once the loader has confirmed it waits.
TEST_F(LoaderDecoderStepTest, ReportBeforeTheBlockIsThroughIsNoConfirmation)
{
    decoder->Config().strayLoadReports = 1;
    Start("TR42_");
    const Bytes image = Pattern(4065);
    Image("DEC.1_05", image);
    EXPECT_EQ(Run(), StepEnd::Report);
    EXPECT_EQ(Boxes(), std::vector<std::string>{kCa});
    EXPECT_EQ(LastOutcome(run), StepOutcome::Unverified);  // the decoder stays in its loader
    Locked([&] {
        EXPECT_EQ(decoder->LoadHeaders(), (std::vector<uint32_t>{4064, 4064, 1}));
        EXPECT_EQ(decoder->Writes(), (Writes{{kBase, 4064}, {kBase + 4064, 1}}));
        EXPECT_TRUE(decoder->Flash() == image);
        return 0;
    });
}

// A loader that never confirms it waits for a header (it swallows every boot
// request) gets no second header: the step stops with its block message.
TEST_F(LoaderDecoderStepTest, NoConfirmedStateNoRetry)
{
    Start("TR42_");
    const Bytes image = Pattern(4065);
    Image("DEC.1_05", image);
    // Every load is left unanswered, and once the first block is in, the
    // loader greets no more: each of its answers after that is cut off.
    decoder->Config().unansweredLoads = 3;
    m_line->SetReplyFilter([this](std::vector<uint8_t>& out) {
        if (!decoder->LoadHeaders().empty()) {
            out.clear();
        }
    });
    EXPECT_EQ(Run(), StepEnd::Stop);
    EXPECT_EQ(Boxes(), (std::vector<std::string>{
                           kCa, "Could send data block to mpeg decoder !!!\nPlease contact service personal."}));
    EXPECT_EQ(LastOutcome(run), StepOutcome::Failed);
    Locked([&] {
        EXPECT_EQ(decoder->LoadHeaders(), std::vector<uint32_t>{4064});
        EXPECT_TRUE(decoder->Writes().empty());
        return 0;
    });
}

// The flash write of the older loader (32768-byte blocks) may take seconds;
// its reply gets 1000 polls. The newer loader's reply gets 100, and a write
// as slow as that is a failure there. A poll of the reply reader is a 1 ms
// pause and a read of up to 10 bytes that gives up after 11 ms, so 100 polls
// of a silent line last about 1.2 s and 1000 about 12 s.
TEST_F(LoaderDecoderStepTest, WriteReplyLimitFollowsTheLoaderGeneration)
{
    struct Case {
        const char* loader;
        StepEnd end;
        std::vector<std::string> boxes;
    };
    // Far beyond 100 polls (they would have to last 25 ms each), well inside 1000.
    constexpr unsigned kSlowWriteMs = 2500;
    const Case cases[] = {
        {"0.85", StepEnd::Report, {kCa}},
        {"1.05", StepEnd::Stop,
         {kCa, "Could not write data block to mpeg decoder !!!\nPlease contact service personal."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.loader);
        TearDown();
        decoder = std::make_shared<sim::LoaderDecoder>();
        decoder->Config().loaderVersion = c.loader;
        decoder->Config().writeMs = kSlowWriteMs;
        run = UpdateRun{};
        Start("TR42_");
        const Bytes image = Pattern(300);
        Image("DEC.1_05", image);
        EXPECT_EQ(Run(), c.end);
        EXPECT_EQ(Boxes(), c.boxes);
        Locked([&] {
            EXPECT_EQ(decoder->LoadHeaders(), std::vector<uint32_t>{300});
            if (c.end == StepEnd::Report) {
                EXPECT_EQ(decoder->Writes(), (Writes{{kBase, 300}}));
                EXPECT_TRUE(decoder->Flash() == image);
            }
            return 0;
        });
    }
}

struct FaultCase {
    const char* name;
    std::function<void(sim::LoaderDecoderConfig&)> fault;
    std::string message;
    size_t writes;  // flash writes the loader accepted before the stop
    unsigned boots = 2;  // boot requests: one at 9600 baud, then one per attempt at 57600
};

class LoaderFaultTest : public LoaderDecoderStepTest, public ::testing::WithParamInterface<FaultCase> {};

// Every loader failure shows its message and stops the run: no report, so
// no success box for a decoder left without its image.
TEST_P(LoaderFaultTest, StopsWithItsMessage)
{
    const FaultCase& c = GetParam();
    c.fault(decoder->Config());
    Start("TR42_");
    Image("DEC.1_05", Pattern(4065));
    EXPECT_EQ(Run(), StepEnd::Stop);
    EXPECT_EQ(Boxes(), (std::vector<std::string>{kCa, c.message}));
    Locked([&] {
        EXPECT_EQ(decoder->Writes().size(), c.writes);
        EXPECT_EQ(decoder->BootRequests(), c.boots);
        return 0;
    });
}

INSTANTIATE_TEST_SUITE_P(
    Faults, LoaderFaultTest,
    ::testing::Values(
        FaultCase{"BootSilent", [](sim::LoaderDecoderConfig& f) { f.silentBoot = true; },
                  "Could not set mpeg decoder to boot mode !!!", 0, 4},
        FaultCase{"BootGreetingWrong", [](sim::LoaderDecoderConfig& f) { f.wrongGreeting = true; },
                  "Aknowledge error while setting mpeg decoder to boot mode !!!", 0},
        FaultCase{"EraseRefused", [](sim::LoaderDecoderConfig& f) { f.refuseErase = true; },
                  "Could not erase the mpeg decoder flash !!!\n Please contact service personal.", 0},
        FaultCase{"BlockNeverConfirmed", [](sim::LoaderDecoderConfig& f) { f.rejectedLoads = 3; },
                  "Could send data block to mpeg decoder !!!\nPlease contact service personal.", 0},
        FaultCase{"SecondWriteRefused", [](sim::LoaderDecoderConfig& f) { f.refuseWrite = 2; },
                  "Could not write data block to mpeg decoder !!!\nPlease contact service personal.", 1}),
    [](const ::testing::TestParamInfo<FaultCase>& p) { return std::string(p.param.name); });

}  // namespace
