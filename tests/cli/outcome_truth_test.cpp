// What a run reports is what happened on the line: a loader's answer on a
// line whose clock runs a little fast is an answer, not a stale reply; an
// abort question answered No is no abort, and an Escape that cuts the erase
// or the programming is; a base-unit run's last box follows the slot
// colours; and the window, the terminal, a fleet child and the history tell
// the same story about one failure.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/TR02UpdateDlg.h"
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

class FastLineTest : public ::testing::TestWithParam<FastLineCase> {
protected:
    void TearDown() override
    {
        m_port.reset();
        m_dlg.reset();
        if (m_line) m_line->Stop();
        ResetComMap();
    }

    FakeWindow wnd;
    UpdateRun run;
    ComPortHandle m_port;
    ModuleTarget target;
    ProgramPaths paths;
    TempTree m_tree;
    std::shared_ptr<sim::LoaderDecoder> decoder = std::make_shared<sim::LoaderDecoder>();
    std::unique_ptr<sim::SerialSim> m_line;
    std::unique_ptr<CTR02UpdateDlg> m_dlg;
};

TEST_P(FastLineTest, LoadReportSoonAfterTheBlockConfirmsIt)
{
    const FastLineCase& c = GetParam();
    decoder->Config().loaderVersion = c.loader;
    decoder->Config().loadReportMs = 2;
    sim::ModuleConfig config;
    config.type = "TR42_";
    auto module = std::make_shared<sim::ModuleEmulator>(config);
    module->AddHandler(decoder);
    m_line = std::make_unique<sim::SerialSim>(module);
    ASSERT_TRUE(m_line->Start());
    m_line->SetProgramRateOffset(c.ppm);
    ResetComMap(true);
    MapComPort(1, m_line->SlavePath());
    m_dlg = std::make_unique<CTR02UpdateDlg>(wnd);
    wnd.Attach(*m_dlg);
    m_dlg->SetProgramDirectoryOverride(m_tree.Root());
    m_dlg->OnInitDialog();
    ASSERT_TRUE(OpenComPort(1, m_port));
    StepContext ctx{m_port.get(), *m_dlg, run, paths};
    ASSERT_TRUE(IdentifyModule(ctx, target));
    const Bytes image = Pattern(c.length);
    m_tree.MakeFile("MPEGDecoder/DEC.1_05", std::string(image.begin(), image.end()));
    m_tree.MakeDir("upd");
    ASSERT_EQ(chdir(m_tree.Path("upd").c_str()), 0);
    run.line3 = "..\\MPEGDecoder\\DEC.1_05\n";
    wnd.boxes.clear();

    EXPECT_EQ(RunImageSteps(ctx, target), StepEnd::Report);
    ASSERT_EQ(wnd.boxes.size(), 1u) << wnd.boxes.back().text;
    EXPECT_EQ(LastOutcome(run), StepOutcome::Programmed);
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

}  // namespace
