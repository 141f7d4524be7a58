// A serial device that goes away in the middle of a workflow (a USB adapter
// pulled, a cable with its converter unplugged): the emulated module's line is
// hung up at each stage, as the kernel does to an unplugged adapter. The run
// must end as the failure of that stage ends it, at once instead of after
// every try of every request, release the port, say why, and let the
// technician plug the adapter in again and go on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include "app/TR02UpdateDlg.h"
#include "serial/com_map.h"
#include "sim/boot_loader.h"
#include "sim/fpga_emulator.h"
#include "sim/module_emulator.h"
#include "sim/serial_sim.h"
#include "tests/support/fake_window.h"
#include "tests/support/pty.h"
#include "tests/support/temp_tree.h"
#include "tests/update/hex_image.h"

namespace {

const char* const kFailure =
    "Could not update the module !\nCorrect function of module is no longer guaranteed !\nTry again to update, or "
    "contact your local dealer !";
const char* const kFpgaNevertheless =
    "The Flash-Update of TR42E V1.05 is failed! \n Do you want to start FPGA-Update nevertheless?";
const char* const kAnother = "Do you wish to update another TR42E ?";

size_t Occurrences(const std::vector<uint8_t>& haystack, const std::string& text)
{
    const std::vector<uint8_t> needle(text.begin(), text.end());
    size_t count = 0;
    auto it = haystack.begin();
    while ((it = std::search(it, haystack.end(), needle.begin(), needle.end())) != haystack.end()) {
        ++count;
        ++it;
    }
    return count;
}

// Descriptors of this process that refer to a pseudo-terminal (the
// emulators' masters, their holds and the program's ports), and those among
// them that refer to `device` (a hung-up pty's node is gone: its links read
// "/dev/pts/N (deleted)"). Other descriptors are left out: runtimes may open
// and close their own at any moment (seen under the sanitizers on a busy
// machine), and the serial layer opens nothing else.
size_t OpenDescriptors(const std::string& device = {})
{
    size_t count = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        std::error_code linkError;
        const std::string target = std::filesystem::read_symlink(entry.path(), linkError).string();
        if (linkError) {
            continue;
        }
        const bool pty = target.rfind("/dev/pts/", 0) == 0 || target == "/dev/ptmx";
        if (device.empty() ? pty : (target == device || target == device + " (deleted)")) {
            ++count;
        }
    }
    return count;
}

struct UnplugCase {
    const char* stage;
    bool extended;  // the extended variant closes with exchanges that are answered
    // Hangs up once the program's bytes since Connect satisfy this (for the
    // identification: since the port was opened).
    std::function<bool(const std::vector<uint8_t>&)> when;
    bool duringConnect;
    std::vector<BoxAnswer> answers;
    std::vector<std::string> boxes;  // every box after the hang-up, in order
    // What the run still waits after the hang-up as it does for any module
    // that stopped answering there: steps of a restart wait (an Escape look
    // each) and pauses in all.
    unsigned waitSteps;
    unsigned long long pauseMs;
};

void PrintTo(const UnplugCase& c, std::ostream* os) { *os << c.stage; }

// A TR42E (controller, then its FPGA over the controller) whose line is hung
// up at one stage.
class UnplugTest : public ::testing::TestWithParam<UnplugCase> {
protected:
    void TearDown() override
    {
        m_dlg.reset();
        if (m_line) {
            m_line->Stop();
        }
        if (m_spare) {
            m_spare->Stop();
        }
        ResetComMap();
    }

    std::shared_ptr<sim::ModuleEmulator> Module(bool extended)
    {
        sim::ModuleConfig config;
        config.type = "TR42E";
        config.extended = extended;
        config.softwareMajor = 1;
        config.softwareMinor = 0x05;
        config.bootMajor = 1;
        config.speedCode = '1';
        auto module = std::make_shared<sim::ModuleEmulator>(config);
        sim::BootLoaderConfig boot;
        boot.erase = sim::EraseKindOfFamily("TR42E", 1);
        boot.extended = extended;
        boot.newSoftware = {1, 0x06};
        module->AddHandler(std::make_shared<sim::BootLoaderHandler>(boot));
        sim::FpgaConfig fpga;
        fpga.eraseMs = 5;
        fpga.verdictMs = 5;
        module->AddHandler(std::make_shared<sim::FpgaHandler>(fpga));
        return module;
    }

    TempTree m_tree;
    FakeWindow m_wnd;
    std::unique_ptr<sim::SerialSim> m_line;
    std::unique_ptr<sim::SerialSim> m_spare;
    std::unique_ptr<CTR02UpdateDlg> m_dlg;
};

TEST_P(UnplugTest, RunEndsAtOnceWithItsOwnBoxAndThePortIsOfferedAgain)
{
    const UnplugCase& c = GetParam();
    // Image bytes below 0x3A, so that ":" E1 40 marks a block and nothing else.
    std::string image(200, '\0');
    for (size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<char>(i % 31);
    }
    m_tree.MakeFile("MPEGDecoder/FPGA$1_06.bin", image);
    DataFileSpec spec;
    spec.type = "TR42E";
    spec.line2 = "..\\MPEGDecoder\\FPGA$1_06.bin";
    spec.records = SequentialRecords(0, 6, 16);
    m_tree.MakeFile("TR42E_/TR42E1.06", DataFileText(spec));

    m_line = std::make_unique<sim::SerialSim>(Module(c.extended));
    ASSERT_TRUE(m_line->Start());
    const std::string device = m_line->SlavePath();
    ResetComMap(true);
    MapComPort(1, device);
    m_dlg = std::make_unique<CTR02UpdateDlg>(m_wnd);
    m_wnd.Attach(*m_dlg);
    m_dlg->SetProgramDirectoryOverride(m_tree.Root());
    m_dlg->OnInitDialog();
    const size_t descriptorsBefore = OpenDescriptors();
    ASSERT_TRUE(m_wnd.Click(IDC_COM1));
    EXPECT_EQ(OpenDescriptors(), descriptorsBefore + 1);

    // Where the hang-up falls among the Escape looks (one per try of a
    // transaction, one per step of a wait) and in virtual time.
    int queriesAtHangUp = 0;  // the first look that saw the line hung up (0: none did)
    unsigned long long sleptBeforeHangUp = 0;
    m_wnd.escapeScript = [&](int query) {
        if (!m_line->HungUp()) {
            sleptBeforeHangUp = m_wnd.sleptMs;
        } else if (queriesAtHangUp == 0) {
            queriesAtHangUp = query;
        }
        return false;
    };
    // The status line when each box came up.
    std::vector<std::string> statusAtBox;
    m_wnd.onBox = [&](const FakeBox&) {
        statusAtBox.push_back(m_wnd.Visible(IDC_STATUS) ? m_wnd.Text(IDC_STATUS) : std::string());
    };

    if (c.duringConnect) {
        m_line->HangUpWhen(c.when);
        ASSERT_TRUE(m_wnd.Click(IDC_CONNECT));
    } else {
        ASSERT_TRUE(m_wnd.Click(IDC_CONNECT));
        ASSERT_TRUE(m_wnd.boxes.empty()) << m_wnd.boxes[0].text;
        ASSERT_EQ(m_dlg->Module().m_strDevice, "TR42E V1.05");
        m_line->ClearLog();
        m_line->HangUpWhen(c.when);
        m_wnd.answers.assign(c.answers.begin(), c.answers.end());
        LetThePumpIntervalRunOut();
        ASSERT_TRUE(m_wnd.Click(IDC_UPDATE));
    }
    ASSERT_TRUE(m_line->HungUp()) << "the stage was never reached; boxes: " << m_wnd.boxes.size()
                                  << (m_wnd.boxes.empty() ? std::string() : m_wnd.boxes[0].text);

    // The failure of that stage, as the run shows it for a silent module; never success.
    std::vector<std::string> boxes;
    for (const FakeBox& box : m_wnd.boxes) {
        boxes.push_back(box.text);
        EXPECT_NE(box.caption, "Attention") << box.text;
    }
    EXPECT_EQ(boxes, c.boxes);
    EXPECT_FALSE(m_wnd.AnswersRanDry());
    EXPECT_FALSE(m_wnd.ended);

    // At once: what follows the hang-up is the try in flight and the waits
    // the run makes for any failure, not the tries of a silent module (1000
    // for a record, 12000 for this family's erase, hundreds for identification).
    const int queries = queriesAtHangUp == 0 ? 0 : m_wnd.escapeQueries - queriesAtHangUp + 1;
    const unsigned long long slept = m_wnd.sleptMs - sleptBeforeHangUp;
    std::printf("[ unplug   ] %s: %d Escape looks and %llu ms of pauses after the hang-up\n", c.stage, queries, slept);
    EXPECT_LE(queries, static_cast<int>(c.waitSteps) + 10);
    EXPECT_LE(slept, c.pauseMs + 100);

    // The cause beside the first box and at the end.
    const std::string gone = "COM 1 (" + device + ") went away";
    ASSERT_FALSE(statusAtBox.empty());
    EXPECT_EQ(statusAtBox[0], gone);
    EXPECT_TRUE(m_wnd.Visible(IDC_STATUS));
    EXPECT_EQ(m_wnd.Text(IDC_STATUS), gone);

    // The port is released: only the emulator's own hold on the dead pty is
    // left, and the emulator has closed its master.
    EXPECT_EQ(m_dlg->Port(), nullptr);
    EXPECT_EQ(OpenDescriptors(device), 1u);
    EXPECT_EQ(OpenDescriptors(), descriptorsBefore - 1);

    // The ports are offered again: the radio of the probed port, Connect.
    EXPECT_TRUE(m_wnd.Enabled(IDC_COM1));
    EXPECT_FALSE(m_wnd.Enabled(IDC_COM2)) << "not offered at start";
    EXPECT_FALSE(m_wnd.Checked(IDC_COM1));
    EXPECT_TRUE(m_wnd.Enabled(IDC_CONNECT));
    EXPECT_TRUE(m_wnd.Enabled(IDC_EXIT));
    EXPECT_FALSE(m_wnd.Enabled(IDC_UPDATE));

    // The adapter plugged in again (a new device under the same COM number):
    // Connect opens the port anew and finds the module.
    m_spare = std::make_unique<sim::SerialSim>(Module(false));
    ASSERT_TRUE(m_spare->Start());
    MapComPort(1, m_spare->SlavePath());
    m_wnd.boxes.clear();
    ASSERT_TRUE(m_wnd.Click(IDC_CONNECT));
    EXPECT_TRUE(m_wnd.boxes.empty()) << m_wnd.boxes[0].text;
    EXPECT_EQ(m_dlg->Module().m_strDevice, "TR42E V1.05");
    EXPECT_TRUE(m_wnd.Enabled(IDC_UPDATE));
    EXPECT_TRUE(m_wnd.Checked(IDC_COM1));
    EXPECT_NE(m_dlg->Port(), nullptr);
    // The status line no longer tells of the device that went away.
    EXPECT_NE(m_wnd.Text(IDC_STATUS), gone);
    EXPECT_FALSE(m_wnd.Visible(IDC_STATUS));
}

bool Has(const std::vector<uint8_t>& bytes, const std::string& text) { return Occurrences(bytes, text) > 0; }

// Connect while the adapter is still out: the port cannot be opened again, as
// when it is chosen; choosing it once the adapter is back opens it. The port
// is a stable name (as /dev/ttyUSB0 is), which goes with the adapter: the pty
// node itself may be taken by another program's new pty at once.
TEST_F(UnplugTest, ConnectBeforeTheAdapterIsBackSaysThePortCannotBeOpened)
{
    m_tree.MakeFile("TR42E_/TR42E1.06", "TR42E\n;\n;\n:00000001FF\n");
    const std::string name = m_tree.Path("ttyUSB0");
    m_line = std::make_unique<sim::SerialSim>(Module(false));
    ASSERT_TRUE(m_line->Start());
    ASSERT_TRUE(m_line->CreateLink(name)) << m_line->LinkError();
    ResetComMap(true);
    MapComPort(1, name);
    m_dlg = std::make_unique<CTR02UpdateDlg>(m_wnd);
    m_wnd.Attach(*m_dlg);
    m_dlg->SetProgramDirectoryOverride(m_tree.Root());
    m_dlg->OnInitDialog();
    ASSERT_TRUE(m_wnd.Click(IDC_COM1));
    m_line->HangUpWhen([](const auto& b) { return Has(b, ":0100000501f9"); });
    ASSERT_TRUE(m_wnd.Click(IDC_CONNECT));
    ASSERT_TRUE(m_line->HungUp());
    ASSERT_EQ(m_dlg->Port(), nullptr);
    EXPECT_EQ(m_wnd.Text(IDC_STATUS), "COM 1 (" + name + ") went away");
    std::filesystem::remove(name);

    m_wnd.boxes.clear();
    ASSERT_TRUE(m_wnd.Click(IDC_CONNECT));
    ASSERT_EQ(m_wnd.boxes.size(), 1u);
    EXPECT_EQ(m_wnd.boxes[0].text, "Could not open serial port COM 1\nError Code: 11");
    EXPECT_EQ(m_dlg->Port(), nullptr);
    EXPECT_FALSE(m_wnd.Enabled(IDC_CONNECT));
    EXPECT_TRUE(m_wnd.Enabled(IDC_COM1));

    m_spare = std::make_unique<sim::SerialSim>(Module(false));
    ASSERT_TRUE(m_spare->Start());
    ASSERT_TRUE(m_spare->CreateLink(name)) << m_spare->LinkError();
    ASSERT_TRUE(m_wnd.Click(IDC_COM1));
    ASSERT_TRUE(m_wnd.Click(IDC_CONNECT));
    EXPECT_EQ(m_wnd.boxes.size(), 1u);
    EXPECT_EQ(m_dlg->Module().m_strDevice, "TR42E V1.05");
    EXPECT_FALSE(m_wnd.Visible(IDC_STATUS)) << m_wnd.Text(IDC_STATUS);
}

INSTANTIATE_TEST_SUITE_P(
    Stages, UnplugTest,
    ::testing::Values(
        UnplugCase{"identification", false, [](const auto& b) { return Has(b, ":0100000501f9"); }, true, {},
                   {"Could not connect to module !\nError Code: 20"}, 0, 1010},
        UnplugCase{"erase", false, [](const auto& b) { return Has(b, ":021000030"); }, false, {},
                   {"Unknown return code !\nError Code: 104", "Could not erase flash !\nError Code: 50"}, 0, 0},
        UnplugCase{"record 3", false, [](const auto& b) { return Occurrences(b, ":10") >= 3; }, false,
                   {BoxAnswer::No, BoxAnswer::Yes},
                   {"Time out while controller flash programming !\nError Code: 61", kFpgaNevertheless, kFailure,
                    kAnother},
                   0, 0},
        // Yes to the FPGA after all: the restart wait the Part makes, then the
        // module cannot be identified.
        UnplugCase{"record 3, FPGA nevertheless", false, [](const auto& b) { return Occurrences(b, ":10") >= 3; },
                   false, {BoxAnswer::Yes},
                   {"Time out while controller flash programming !\nError Code: 61", kFpgaNevertheless,
                    "Cannot get software version of module !\nError Code: 21"},
                   99, 4950},
        UnplugCase{"closing exchange", true, [](const auto& b) { return Has(b, ":0200000280007c"); }, false,
                   {BoxAnswer::No, BoxAnswer::Yes},
                   {"Could not send WriteApplChecksum to controller !\nError Code: 60",
                    "Could not send Reset to controller !\nError Code: 60", kFpgaNevertheless, kFailure, kAnother},
                   0, 0},
        UnplugCase{"FPGA block 2", false, [](const auto& b) { return Occurrences(b, ":\xE1\x40") >= 2; }, false, {},
                   {"FPGA returned error during updateprocess  !!!"}, 0, 0}),
    [](const ::testing::TestParamInfo<UnplugCase>& param) {
        std::string name;
        for (const char* p = param.param.stage; *p != '\0'; ++p) {
            if (std::isalnum(static_cast<unsigned char>(*p))) {
                name += *p;
            }
        }
        return name;
    });

}  // namespace
