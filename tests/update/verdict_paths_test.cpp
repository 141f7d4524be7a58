// Runs that used to end with the success box although the module was not
// fully updated: each row drives one such path through the real serial layer
// (or UDP/TFTP on loopback) against an emulated device, and checks that the
// report box, the run's verdict and the slot's colour all tell the truth.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/TR02UpdateDlg.h"
#include "tests/support/dialog_setup.h"
#include "workflows/identify_module.h"
#include "network/network_steps.h"
#include "network/network_waits.h"
#include "network/tftp_client.h"
#include "protocol/identify.h"
#include "serial/com_map.h"
#include "serial/serial_port.h"
#include "sim/base_unit_emulator.h"
#include "sim/boot_loader.h"
#include "sim/decoder_emulator.h"
#include "sim/module_emulator.h"
#include "sim/net_module_sim.h"
#include "sim/serial_sim.h"
#include "sim/slot_module.h"
#include "tests/network/net_test_support.h"
#include "tests/support/fake_window.h"
#include "tests/support/temp_tree.h"
#include "tests/update/hex_image.h"
#include "workflows/verdict.h"

namespace {

using namespace std::chrono_literals;

const char* const kSuccess = "The module was sucessfully updated.";
const char* const kFailure = "Could not update the module !";
const char* const kFailureAll = "Could not update all the modules !";
const char* const kNoModuleUpdated = "No module was updated.";
const char* const kWaiting = "waiting for controller reset...";

class VerdictPathTest;

struct PathCase {
    const char* name;
    std::function<void(VerdictPathTest&)> drive;  // sets up the device and clicks Update
    const char* reportBox;                        // first words of the report box
    VerdictKind kind;
    int result;
    const char* text;
    int slotState;  // slot 1 after the run; -1 outside base-unit mode
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class VerdictPathTest : public ::testing::TestWithParam<PathCase> {
public:
    void TearDown() override
    {
        m_dlg.reset();
        if (m_line) m_line->Stop();
        ResetComMap();
    }

    // Escape pressed once, at the first look at the key while the status
    // line shows `status` (after `after` was shown, when given).
    void EscapeOnceDuring(const std::string& status, const std::string& after = "")
    {
        m_wnd.escapeScript = [this, status, after, done = false](int) mutable {
            if (done || m_wnd.Text(IDC_STATUS) != status) return false;
            const auto& seen = m_wnd.Control(IDC_STATUS).textHistory;
            if (!after.empty() && std::find(seen.begin(), seen.end(), after) == seen.end()) return false;
            done = true;
            return true;
        };
    }

    // ---- Serial: a TQ42A whose controller step fails at record 3 and whose
    // decoder "S" already holds the file's version.
    void SerialDecoderCurrentAfterFailure()
    {
        sim::ModuleConfig config;
        config.type = "TQ42A";
        config.softwareMajor = 1;
        config.softwareMinor = 0x04;
        config.bootMajor = 1;
        config.hardwareRevision = 2;
        config.speedCode = '0';
        auto module = std::make_shared<sim::ModuleEmulator>(config);
        sim::BootLoaderConfig boot;
        boot.erase = sim::EraseKindOfFamily("TQ42A", 1);
        boot.letterAtRecord = 3;
        boot.letter = 'A';
        sim::TqSubdeviceConfig decoder;
        decoder.id = 'S';
        decoder.version = "1.05";  // the file's
        decoder.eraseMs = 50;
        decoder.verdictMs = 20;
        module->AddHandler(std::make_shared<sim::TqSubdeviceHandler>(decoder));
        module->AddHandler(std::make_shared<sim::BootLoaderHandler>(boot));
        StartLine(module);
        m_tree.MakeFile("MPEGDecoder/MPEG_1_05.bin", std::string(120, 'm'));
        DataFileSpec spec;
        spec.type = "TQ42A";
        spec.line3 = "..\\MPEGDecoder\\MPEG_1_05.bin";
        spec.records = SequentialRecords(0, 6, 16);
        m_tree.MakeFile("TQ42A_2/TQ42A1.05", DataFileText(spec));
        m_dlg->SetProgramDirectoryOverride(m_tree.Root());
        m_dlg->SetProgramDirectory();
        ASSERT_TRUE(m_dlg->ChangeToProgramDirectory());
        char type[9] = {};
        ASSERT_TRUE(GetModuleType(m_dlg->Port(), type));
        ASSERT_TRUE(IdentifyAgain(*m_dlg));
        EditModule(*m_dlg, [&](ModuleTarget& m) { m.m_strModuleType = "TQ42A"; });
        EditModule(*m_dlg, [&](ModuleTarget& m) { m.m_strHwRevision = "2"; });
        EditModule(*m_dlg, [&](ModuleTarget& m) { m.m_szUpdateDir = ".\\TQ42A_2"; });
        ASSERT_EQ(m_dlg->ListUpdateVersions(), UpdateListResult::Listed);
        m_wnd.SetListSelection(IDC_VERSION, 0);
        EditModule(*m_dlg, [&](ModuleTarget& m) { m.m_szUpdateFile = "TQ42A1.05"; });
        m_wnd.EnableControl(IDC_UPDATE, true);
        m_wnd.answers = {BoxAnswer::Yes, BoxAnswer::Yes};  // MPEG nevertheless, update another
        // While the question is up, the technician power-cycles the module:
        // it leaves its boot loader and runs its old application again, so
        // that its decoder can be asked for its version.
        m_wnd.onBox = [this, module](const FakeBox& box) {
            if (box.text.find("nevertheless") == std::string::npos) return;
            m_line->Locked([&] {
                module->SetMode("application");
                module->SetSleeping(true);  // a TQ module starts on its 2400-baud bus
                return 0;
            });
        };
        ASSERT_TRUE(m_wnd.Click(IDC_UPDATE));
        m_wnd.onBox = nullptr;
    }

    // ---- Base unit: slot 1 holds a TQ424 (decoder sub-device "S").
    struct Slot {
        bool fileOnDisk = true;
        std::string version = "Ver.: 1.00";
        bool withImage = false;
        std::array<uint8_t, 3> unitVersion{2, 0x22, 0};
    };
    void BaseUnit(const Slot& s, std::vector<BoxAnswer> answers)
    {
        sim::SlotModuleConfig module = *sim::SlotModuleOf(0x53);
        module.software = {0x01, 0x00};
        module.boot.newSoftware = {0x01, 0x05};
        module.eraseTime = 50ms;
        module.subdeviceVersion = "v1.04";
        module.newSubdeviceVersion = "v1.05";
        module.checksumTime = 20ms;
        module.subdeviceEraseTime = 20ms;
        sim::BaseUnitConfig unit;
        unit.slotCount = 8;
        unit.version = s.unitVersion;
        unit.Seat(1, module);
        StartLine(std::make_shared<sim::BaseUnitEmulator>(unit));
        DataFileSpec spec;
        spec.type = "TQ424";
        spec.records = SequentialRecords(0x0100, 3, 16);
        spec.skippedEvery = 0;
        if (s.withImage) spec.line3 = "..\\MPEGDecoder\\DEC$1_05.bin";
        m_tree.MakeDir("TQ424_");
        if (s.fileOnDisk) m_tree.MakeFile("TQ424_/TQ424_1.05", DataFileText(spec));
        m_tree.MakeFile("MPEGDecoder/DEC$1_05.bin", std::string(20 + 100, 'd'));
        m_dlg->SetProgramDirectoryOverride(m_tree.Root());
        m_dlg->SetProgramDirectory();
        ASSERT_TRUE(m_dlg->ChangeToProgramDirectory());
        m_wnd.SetCheck(IDC_BASE_UNIT, true);
        // The panel as the scan leaves it.
        BaseUnitTarget scanned;
        scanned.m_nSlotCount = 8;
        scanned.m_baseVersion = unit.version;
        for (size_t i = 0; i < 8; ++i) {
            SlotRow& row = scanned.rows[i];
            row.id = i == 0 ? 0x53 : 0;
            row.variant = 0;
            row.m_strSlotType = i == 0 ? "TQ424" : "empty";
            row.m_strSlotVersion = i == 0 ? s.version : "Ver.: ?.??";
            row.m_szSlotDir = i == 0 ? ".\\TQ424_" : ".\\empty_";
            row.m_szSlotFile = i == 0 ? "TQ424_1.05" : "";
            row.state = SLOT_IDLE;
            m_wnd.SetCheck(kSlotCheckIds[i], i == 0);
        }
        m_dlg->SetBaseUnit(scanned);
        m_wnd.EnableControl(IDC_UPDATE, true);
        m_wnd.EnableControl(IDC_CONNECT, false);
        m_wnd.answers.assign(answers.begin(), answers.end());
        ASSERT_TRUE(m_wnd.Click(IDC_UPDATE));
    }

    // ---- Network: a TR49M on loopback, offered `selected`, with the
    // extended update file `extended`.
    void Network(const std::string& selected, const std::string& extended, sim::NetFaults faults,
                 std::vector<BoxAnswer> answers)
    {
        if (!nettest::IsRoot()) GTEST_SKIP() << "the product's put goes to port 69, which needs root to serve";
        m_tree.MakeFile("TR49M_6/" + selected, std::string(700, 'i') + "TR49M V1.01" + std::string(300, 'j'));
        m_tree.MakeFile("MPEGDecoder/x.bin", std::string(600, 'x'));
        m_tree.MakeFile("MPEGDecoder/TR49M_6_" + std::string(1, selected[0]) + selected.substr(1, 1) + "_" +
                            selected.substr(3) + ".upd",
                        extended);
        sim::NetModuleConfig config;
        config.major = 1;
        config.minor = 0;
        config.restartSilenceMs = 900;
        config.faults = faults;
        m_net = std::make_unique<sim::NetModuleSim>(config);
        ASSERT_TRUE(m_net->Start());
        ASSERT_EQ(m_net->TftpPort(), 69);
        UpdateRun connect;
        StepContext ctx = m_dlg->Context(connect);
        ASSERT_TRUE(StartNetwork(ctx, m_dlg->Network()));
        m_dlg->Network().TargetAddress = m_net->Address();
        EditPaths(*m_dlg, [&](ProgramPaths& p) { p.m_szProgramDir = m_tree.Root(); });
        EditModule(*m_dlg, [&](ModuleTarget& m) { m.m_szUpdateDir = ".\\TR49M_6"; });
        EditPaths(*m_dlg, [&](ProgramPaths& p) { p.m_szDecoderDir = "..\\MPEGDecoder\\TR49M_6_"; });
        EditModule(*m_dlg, [&](ModuleTarget& m) { m.m_strModuleType = "TR49M"; });
        EditModule(*m_dlg, [&](ModuleTarget& m) { m.m_strHwRevision = "6"; });
        EditModule(*m_dlg, [&](ModuleTarget& m) { m.m_strDevice = "TR49M V1.00"; });
        EditModule(*m_dlg, [&](ModuleTarget& m) { m.m_szUpdateFile = selected; });
        ASSERT_EQ(::chdir(m_tree.Path("TR49M_6").c_str()), 0);
        m_wnd.SetCheck(IDC_TFTP, true);
        m_wnd.ResetList(IDC_VERSION);
        m_wnd.AddListEntry(IDC_VERSION, selected);
        m_wnd.SetListSelection(IDC_VERSION, 0);
        m_wnd.answers.assign(answers.begin(), answers.end());
        m_dlg->OnUpdate();
    }
    bool DecoderFileSent() const { return m_net && m_net->Files().count("dec") == 1; }

    FakeWindow m_wnd;
    std::unique_ptr<CTR02UpdateDlg> m_dlg = std::make_unique<CTR02UpdateDlg>(m_wnd);

private:
    void StartLine(std::shared_ptr<sim::SimDevice> device)
    {
        m_line = std::make_unique<sim::SerialSim>(device);
        ASSERT_TRUE(m_line->Start());
        ResetComMap(true);
        MapComPort(1, m_line->SlavePath());
        m_wnd.Attach(*m_dlg);
        {
            ComPortHandle opened;
            ASSERT_TRUE(OpenComPort(1, opened));
            m_dlg->AdoptPort(std::move(opened), 0);
        }
    }

    ScopedNetworkWaits m_waits{{300, 2500, 250}};
    TempTree m_tree;
    std::unique_ptr<sim::SerialSim> m_line;
    std::unique_ptr<sim::NetModuleSim> m_net;
};

TEST_P(VerdictPathTest, ReportVerdictAndSlotAgree)
{
    const PathCase& c = GetParam();
    // Skipped here, before the case's own checks of what was sent run: a
    // skip inside the set-up would leave them to fail.
    if (std::string_view(c.name).starts_with("Network") && !nettest::IsRoot())
        GTEST_SKIP() << "the product's put goes to port 69, which needs root to serve";
    c.drive(*this);
    if (IsSkipped()) return;
    ASSERT_FALSE(HasFatalFailure());

    // The report box is the one before "Do you wish to update another ...".
    const auto& boxes = m_wnd.boxes;
    const auto another = std::find_if(boxes.begin(), boxes.end(), [](const FakeBox& b) {
        return b.text.rfind("Do you wish to update another", 0) == 0;
    });
    ASSERT_NE(another, boxes.end()) << [&] {
        std::string all;
        for (const FakeBox& box : boxes) all += "[" + box.text + "] ";
        return all;
    }();
    ASSERT_NE(another, boxes.begin());
    EXPECT_EQ(std::prev(another)->text.rfind(c.reportBox, 0), 0u) << std::prev(another)->text;
    const bool success = std::string(c.reportBox) == kSuccess;
    for (const FakeBox& box : boxes) {
        if (!success) {
            EXPECT_EQ(box.text.rfind(kSuccess, 0), std::string::npos) << "a failed run reported as success";
        }
    }
    ASSERT_TRUE(m_dlg->LastVerdict().has_value());
    const RunVerdict& v = *m_dlg->LastVerdict();
    EXPECT_EQ(v.kind, c.kind);
    EXPECT_EQ(v.result, c.result);
    EXPECT_EQ(v.text, c.text);
    EXPECT_EQ(v.successBox, success);
    if (c.slotState >= 0) {
        EXPECT_EQ(m_dlg->BaseUnit().rows[0].state, c.slotState);
        EXPECT_EQ(v.slotState[0], c.slotState);
    }
}

sim::NetFaults NoFaults() { return {}; }

const PathCase kPaths[] = {
    // A decoder already at the file's version does not undo the failed controller step.
    {"DecoderCurrentAfterFailedController", [](VerdictPathTest& t) { t.SerialDecoderCurrentAfterFailure(); }, kFailure,
     VerdictKind::Failed, 203, "failed", -1},
    // Yes to the abort question while the slot's module restarts: the image never went in.
    {"SlotSubdeviceWaitAborted",
     [](VerdictPathTest& t) {
         t.EscapeOnceDuring(kWaiting);
         VerdictPathTest::Slot s;
         s.withImage = true;
         t.BaseUnit(s, {BoxAnswer::Yes, BoxAnswer::Yes});
     },
     kFailureAll, VerdictKind::Aborted, 1, "aborted", SLOT_ABORTED},
    // A ticked slot whose data file is missing.
    {"TickedSlotNotStarted", [](VerdictPathTest& t) {
         VerdictPathTest::Slot s;
         s.fileOnDisk = false;
         t.BaseUnit(s, {BoxAnswer::Yes});
     },
     kNoModuleUpdated, VerdictKind::Failed, 40, "failed", SLOT_NOT_STARTED},
    // A base unit of 2.21 cannot relay the module's checksum verdict.
    {"OldBaseUnitCannotVerify",
     [](VerdictPathTest& t) {
         VerdictPathTest::Slot s;
         s.withImage = true;
         s.unitVersion = {2, 0x21, 0};
         t.BaseUnit(s, {BoxAnswer::Yes});
         EXPECT_EQ(t.m_wnd.boxes.at(0).caption, "Check module-version after complet update!");
     },
     kSuccess, VerdictKind::UpdatedUnverified, 0, "updated, not verified", SLOT_UNVERIFIED},
    // No to "older than the one already programmed": nothing was updated.
    {"SlotVersionDeclined",
     [](VerdictPathTest& t) {
         VerdictPathTest::Slot s;
         s.version = "Ver.: 1.10";
         t.BaseUnit(s, {BoxAnswer::No, BoxAnswer::Yes});
     },
     kNoModuleUpdated,
     VerdictKind::Declined, 1, "declined", SLOT_DECLINED},
    // Escape in the restart wait, "abbort validate ?" answered Yes.
    {"NetworkValidateAborted",
     [](VerdictPathTest& t) {
         t.EscapeOnceDuring(kWaiting);
         t.Network("A1.01", "x.bin dec\n", NoFaults(), {BoxAnswer::Yes, BoxAnswer::Yes});
         EXPECT_FALSE(t.DecoderFileSent());
     },
     kFailure, VerdictKind::Aborted, 1, "aborted", -1},
    // Escape in a "wfcr" wait answered Yes: that wait ends, the rest runs, the run is no success.
    {"NetworkWfcrWaitAborted",
     [](VerdictPathTest& t) {
         t.EscapeOnceDuring(kWaiting, "execute extended update file !");
         t.Network("A1.01", "wfcr\nx.bin dec\n", NoFaults(), {BoxAnswer::Yes, BoxAnswer::Yes});
         EXPECT_TRUE(t.DecoderFileSent());
     },
     kFailure, VerdictKind::Aborted, 1, "aborted", -1},
    // Escape answered No: the run goes on to its end and is judged by what
    // it did, as any run.
    {"NetworkEscapeAnsweredNo",
     [](VerdictPathTest& t) {
         t.EscapeOnceDuring(kWaiting);
         t.Network("A1.01", "x.bin dec\n", NoFaults(), {BoxAnswer::No, BoxAnswer::Yes});
         EXPECT_TRUE(t.DecoderFileSent());
     },
     kSuccess, VerdictKind::Updated, 0, "updated", -1},
    // The module never answers after its restart; the version it had was the one chosen.
    {"NetworkNoAnswerAfterRestart",
     [](VerdictPathTest& t) {
         sim::NetFaults silent;
         silent.answerUdp = false;
         t.Network("A1.00", "x.bin dec\n", silent, {BoxAnswer::Yes, BoxAnswer::Yes});
     },
     kFailure, VerdictKind::Failed, 1, "failed", -1},
};

INSTANTIATE_TEST_SUITE_P(Paths, VerdictPathTest, ::testing::ValuesIn(kPaths),
                         [](const ::testing::TestParamInfo<PathCase>& p) { return std::string(p.param.name); });

}  // namespace
