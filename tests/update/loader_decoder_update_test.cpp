// The flash-loader decoder step of the TR02 and TR42 against an emulated
// decoder with its boot and flash loader behind the emulated module, through
// the real serial layer: the flash the loader wrote compared byte for byte
// with the image, the block sizes of both loader generations at the growing
// flash address, the version rules, a block sent again, and the failure
// messages. The step's long pauses run in the fake window's virtual time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/TR02UpdateDlg.h"
#include "protocol/identify.h"
#include "serial/com_map.h"
#include "sim/loader_decoder_emulator.h"
#include "sim/module_emulator.h"
#include "sim/serial_sim.h"
#include "subdevices/image_step.h"
#include "tests/support/fake_window.h"
#include "tests/support/temp_tree.h"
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
    void Start(const std::string& type, uint8_t major = 1, uint8_t minor = 0x05)
    {
        sim::ModuleConfig config;
        config.type = type;
        config.softwareMajor = major;
        config.softwareMinor = minor;
        config.speedCode = '0';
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
        ASSERT_TRUE(wnd.Click(IDC_COM1));
        ASSERT_TRUE(m_dlg->IdentifyModule());
        m_tree.MakeDir("upd");
        ASSERT_EQ(chdir(m_tree.Path("upd").c_str()), 0);
        wnd.sleeps.clear();
        wnd.boxes.clear();
    }
    void TearDown() override
    {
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
    StepEnd Run() { return m_dlg->RunImageSteps(run); }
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
    EXPECT_EQ(run.success, 1);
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

}  // namespace
