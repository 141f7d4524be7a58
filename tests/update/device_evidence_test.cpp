// A run is "updated" only when the device shows it: the slots read back
// through the base unit and the network module's version after its restarts
// and after the extended file's last line decide the window's boxes, the
// slot colours and the verdict; the history is "verified" only where the
// run itself confirmed what it found. Pauses run in virtual time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/TR02UpdateDlg.h"
#include "app/update_history.h"
#include "network/network_steps.h"
#include "network/network_waits.h"
#include "serial/com_map.h"
#include "serial/serial_port.h"
#include "sim/base_unit_emulator.h"
#include "sim/net_module_sim.h"
#include "sim/serial_sim.h"
#include "sim/slot_module.h"
#include "tests/support/dialog_setup.h"
#include "tests/support/fake_window.h"
#include "tests/support/temp_tree.h"
#include "tests/update/hex_image.h"
#include "workflows/verify.h"

namespace {

const char* const kSlotsFailed =
    "Could not update all the modules !\nCorrect function of modules, where the backcolor \nof the updatestate is red, "
    "is no longer guaranteed !\nTry again to update, or contact your local dealer !";
const char* const kUpdated = "The module was sucessfully updated.";

std::vector<std::string> Texts(const FakeWindow& wnd) {
    std::vector<std::string> texts;
    for (const FakeBox& box : wnd.boxes) texts.push_back(box.text);
    return texts;
}

// ---- the whole version ------------------------------------------------------------

// Every digit before the dot counts, and both minor digits, hexadecimal
// ones too; the digits of a file name's module type are not the version's.
TEST(WholeVersion, EveryDigitBeforeTheDotAndBothMinorDigits) {
    struct Case {
        const char* device;
        const char* file;
        bool agree;
    } cases[] = {
        {"TR49M V12.34", "TR49M2.34", false},
        {"TR49M V2.34", "TR49M12.34", false},
        {"TR49M V12.34", "TR49M12.34", true},
        {"TR49M V1.0a", "TR49M1.00", false},
        {"TR49M V1.0a", "TR49M1.0A", true},
        {"TR49M V1.05", "TR49M1.05", true},
    };
    for (const Case& c : cases) EXPECT_EQ(VersionsAgree(c.device, c.file), c.agree) << c.device << " / " << c.file;
    const Case slots[] = {
        {"Ver.:12.05", "TQ42412.05", true},
        {"Ver.: 2.05", "TQ42412.05", false},
        {"Ver.:12.05", "TQ424_2.05", false},
        {"Ver.: 1.05", "TQ4241.05", true},
    };
    for (const Case& c : slots) EXPECT_EQ(VersionTextsAgree(c.device, c.file), c.agree) << c.device << " / " << c.file;
}

// ---- the slots, read back by the run itself ---------------------------------------

struct SlotCase {
    const char* name;
    std::array<uint8_t, 2> after;  // what the module runs after its restart
    bool verify;                   // the window's way, or told not to look
    int state;
    VerdictKind kind;
    int result;
    std::vector<std::string> boxes;  // before "update another"
};

class SlotEvidenceTest : public ::testing::TestWithParam<SlotCase> {
protected:
    void TearDown() override {
        m_dlg.reset();
        if (m_line) m_line->Stop();
        ResetComMap();
    }

    std::unique_ptr<CTR02UpdateDlg> m_dlg;
    std::unique_ptr<sim::SerialSim> m_line;
    FakeWindow m_wnd;
    TempTree m_tree;
};

TEST_P(SlotEvidenceTest, TheSlotAsItRunsAfterwardsDecides) {
    const SlotCase& c = GetParam();
    sim::BaseUnitConfig config;
    config.slotCount = 8;
    std::optional<sim::SlotModuleConfig> module = sim::SlotModuleOf(0x53);
    ASSERT_TRUE(module);
    module->software = {0x01, 0x00};
    module->boot.newSoftware = c.after;
    config.Seat(1, *module);
    m_line = std::make_unique<sim::SerialSim>(std::make_shared<sim::BaseUnitEmulator>(config));
    ASSERT_TRUE(m_line->Start());
    ResetComMap(true);
    MapComPort(1, m_line->SlavePath());

    DataFileSpec file;
    file.type = "TQ424";
    file.line2 = "2";
    file.line3 = ";";
    file.records = SequentialRecords(0x0010, 8, 16, 8);
    m_tree.MakeFile("TQ424_/TQ424_1.05", DataFileText(file));

    m_dlg = std::make_unique<CTR02UpdateDlg>(m_wnd);
    m_wnd.Attach(*m_dlg);
    {
        ComPortHandle opened;
        ASSERT_TRUE(OpenComPort(1, opened));
        m_dlg->AdoptPort(std::move(opened), 0);
    }
    m_dlg->SetProgramDirectoryOverride(m_tree.Root());
    m_dlg->SetProgramDirectory();
    ASSERT_TRUE(m_dlg->ChangeToProgramDirectory());
    if (!c.verify) m_dlg->SetVerifyAfterUpdate(false);
    m_wnd.SetCheck(IDC_BASE_UNIT, true);
    BaseUnitTarget unit;
    unit.m_nSlotCount = 8;
    SlotRow& row = unit.rows[0];
    row.id = 0x53;
    row.m_strSlotType = "TQ424";
    row.m_strSlotVersion = "Ver.: 1.00";
    row.m_szSlotDir = ".\\TQ424_";
    row.m_szSlotFile = "TQ424_1.05";
    m_wnd.SetCheck(kSlotCheckIds[0], true);
    m_dlg->SetBaseUnit(unit);
    m_wnd.EnableControl(IDC_UPDATE, true);
    m_wnd.answers = {BoxAnswer::No};  // update another

    ASSERT_TRUE(m_wnd.Click(IDC_UPDATE));

    std::vector<std::string> boxes = c.boxes;
    boxes.push_back("Do you wish to update another TQxx ... ?");
    std::vector<std::string> shown = Texts(m_wnd);
    // The success box goes on after its first line; the rest is the Part's.
    for (std::string& text : shown) {
        if (text.rfind(kUpdated, 0) == 0) text = kUpdated;
    }
    EXPECT_EQ(shown, boxes);
    ASSERT_TRUE(m_dlg->LastVerdict());
    EXPECT_EQ(m_dlg->LastVerdict()->kind, c.kind);
    EXPECT_EQ(m_dlg->LastVerdict()->result, c.result);
    EXPECT_EQ(m_dlg->LastVerdict()->slotState[0], c.state);
    EXPECT_EQ(m_dlg->BaseUnit().rows[0].state, c.state);
}

INSTANTIATE_TEST_SUITE_P(
    Slots, SlotEvidenceTest,
    ::testing::Values(
        SlotCase{"RunsTheFile", {0x01, 0x05}, true, SLOT_UPDATED, VerdictKind::Updated, 0, {kUpdated}},
        SlotCase{"BackOnItsOldVersion", {0x01, 0x00}, true, SLOT_FAILED, VerdictKind::Failed, 3001,
                 {"slot 1 reports Ver.: 1.00 after the update, not the version of TQ424_1.05\nError Code: 3001",
                  kSlotsFailed}},
        // Nobody looked: written, not verified, whatever the module runs.
        SlotCase{"NotLookedAt", {0x01, 0x00}, false, SLOT_UNVERIFIED, VerdictKind::UpdatedUnverified, 0,
                 {kUpdated}}),
    [](const ::testing::TestParamInfo<SlotCase>& p) { return std::string(p.param.name); });

// ---- the network module after its restarts and after the last line ---------------------

struct NetworkCase {
    const char* name;
    const char* extendedFile;
    sim::NetFaults faults;
    VerdictKind kind;
    int result;
    const char* firstBox;  // its beginning
};

class NetworkEvidenceTest : public ::testing::TestWithParam<NetworkCase> {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the product's put goes to port 69, which needs root to serve";
    }
    ScopedNetworkWaits m_waits{{300, 2500, 250}};
    TempTree m_tree;
    FakeWindow m_wnd;
    CTR02UpdateDlg m_dlg{m_wnd};
    std::unique_ptr<sim::NetModuleSim> m_module;
};

TEST_P(NetworkEvidenceTest, TheModuleAsItRunsAfterTheExtendedFileDecides) {
    const NetworkCase& c = GetParam();
    const std::string image = std::string(700, 'i') + "TR49M V1.01" + std::string(900, 'j');
    m_tree.MakeFile("TR49M_6/A1.01", image);
    m_tree.MakeFile("MPEGDecoder/x.bin", std::string(1300, 'd'));
    m_tree.MakeFile("MPEGDecoder/TR49M_6_A1_01.upd", c.extendedFile);
    sim::NetModuleConfig config;
    config.major = 1;
    config.minor = 0;
    config.restartSilenceMs = 900;
    config.faults = c.faults;
    m_module = std::make_unique<sim::NetModuleSim>(config);
    ASSERT_TRUE(m_module->Start());
    ASSERT_EQ(m_module->TftpPort(), 69);

    UpdateRun connect;
    StepContext ctx = m_dlg.Context(connect);
    ASSERT_TRUE(StartNetwork(ctx, m_dlg.Network()));
    m_dlg.Network().TargetAddress = m_module->Address();
    EditPaths(m_dlg, [&](ProgramPaths& p) {
        p.m_szProgramDir = m_tree.Root();
        p.m_szDecoderDir = "..\\MPEGDecoder\\TR49M_6_";
    });
    EditModule(m_dlg, [&](ModuleTarget& m) {
        m.m_szUpdateDir = ".\\TR49M_6";
        m.m_strModuleType = "TR49M";
        m.m_strHwRevision = "6";
        m.m_strDevice = "TR49M V1.00";
        m.m_szUpdateFile = "A1.01";
    });
    ASSERT_EQ(::chdir(m_tree.Path("TR49M_6").c_str()), 0);
    m_wnd.SetCheck(IDC_TFTP, true);
    m_wnd.ResetList(IDC_VERSION);
    m_wnd.AddListEntry(IDC_VERSION, "A1.01");
    m_wnd.SetListSelection(IDC_VERSION, 0);
    m_wnd.EnableControl(IDC_UPDATE, true);
    m_wnd.answers = {BoxAnswer::No};  // update another

    m_dlg.OnUpdate();

    ASSERT_FALSE(m_wnd.boxes.empty());
    EXPECT_EQ(m_wnd.boxes[0].text.rfind(c.firstBox, 0), 0u) << m_wnd.boxes[0].text;
    ASSERT_TRUE(m_dlg.LastVerdict());
    EXPECT_EQ(m_dlg.LastVerdict()->kind, c.kind);
    EXPECT_EQ(m_dlg.LastVerdict()->result, c.result);
}

sim::NetFaults FallsBackAfter(const char* file) {
    sim::NetFaults f;
    f.fallBackAfterFile = file;
    return f;
}
sim::NetFaults DeadAfter(const char* file) {
    sim::NetFaults f;
    f.deadAfterFile = file;
    return f;
}

INSTANTIATE_TEST_SUITE_P(
    Network, NetworkEvidenceTest,
    ::testing::Values(
        NetworkCase{"RunsTheFileAfterTheLastLine", "x.bin dec\n", {}, VerdictKind::Updated, 0, kUpdated},
        NetworkCase{"BackOnItsOldVersionAtARestartWait", "x.bin dec\nwfcr\n", FallsBackAfter("dec"),
                    VerdictKind::Failed, 3001,
                    "the module reported TR49M V1.00 after its last restart, not the version of A1.01\nError Code: 3001"},
        NetworkCase{"BackOnItsOldVersionAfterTheLastLine", "x.bin dec\n", FallsBackAfter("dec"), VerdictKind::Failed,
                    3001,
                    "the module reported TR49M V1.00 after its last restart, not the version of A1.01\nError Code: 3001"},
        NetworkCase{"GoneAfterTheLastLine", "x.bin dec\n", DeadAfter("dec"), VerdictKind::Failed, 3002,
                    "the module could not be identified after the update\nError Code: 3002"}),
    [](const ::testing::TestParamInfo<NetworkCase>& p) { return std::string(p.param.name); });

// ---- the history's "verified" -------------------------------------------------------

// "verified" comes from what the run confirmed, not from the mode: a network
// run that looked at nothing (--no-verify) is not verified, a serial run
// whose look agreed is.
TEST(HistoryVerified, FromTheRunsOwnLookNotFromTheMode) {
    struct Case {
        const char* name;
        int modeCheck;  // IDC_TFTP, IDC_BASE_UNIT or 0 (serial)
        RunMode mode;
        std::vector<StepRecord> steps;
        bool verified;
    } cases[] = {
        {"network, not looked at", IDC_TFTP, RunMode::Network, {{"flash", 0, StepOutcome::Programmed, 0, {}}}, false},
        {"network, looked", IDC_TFTP, RunMode::Network,
         {{"flash", 0, StepOutcome::Programmed, 0, {}}, {"verify", 0, StepOutcome::Programmed, 0, {}}}, true},
        {"serial, looked", 0, RunMode::Serial,
         {{"controller", 0, StepOutcome::Programmed, 0, {}}, {"verify", 0, StepOutcome::Programmed, 0, {}}}, true},
        {"slots, looked", IDC_BASE_UNIT, RunMode::BaseUnit,
         {{"controller", 1, StepOutcome::Programmed, 0, {}}, {"verify", 1, StepOutcome::Programmed, 0, {}}}, true},
        {"slots, one disagrees", IDC_BASE_UNIT, RunMode::BaseUnit,
         {{"controller", 1, StepOutcome::Programmed, 0, {}}, {"verify", 1, StepOutcome::Failed, 3001, {}}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeWindow wnd;
        CTR02UpdateDlg dlg(wnd);
        wnd.Attach(dlg);
        if (c.modeCheck != 0) wnd.SetCheck(c.modeCheck, true);
        UpdateHistoryRecorder history("", "test", nullptr);
        history.SetDeferred(true);
        history.UpdateRunStarted(dlg);
        UpdateRun run;
        run.mode = c.mode;
        run.steps = c.steps;
        history.UpdateRunEnded(dlg, run);
        ASSERT_TRUE(history.LastEntry());
        EXPECT_EQ(history.LastEntry()->verified, c.verified);
    }
}

// A newer image the module kept is named in the history, never passed off
// as the file's image installed; a run that kept nothing writes no such key.
TEST(HistoryKept, TheKeptImageIsNamed) {
    FakeWindow wnd;
    CTR02UpdateDlg dlg(wnd);
    wnd.Attach(dlg);
    UpdateHistoryRecorder history("", "test", nullptr);
    history.SetDeferred(true);
    for (const bool kept : {true, false}) {
        SCOPED_TRACE(kept ? "kept" : "installed");
        history.UpdateRunStarted(dlg);
        UpdateRun run;
        run.Record("controller", StepOutcome::Programmed);
        if (kept) {
            run.Record("fpga", StepOutcome::Kept, 0, 0, "1.07");
        } else {
            run.Record("fpga", StepOutcome::Programmed);
        }
        history.UpdateRunEnded(dlg, run);
        ASSERT_TRUE(history.LastEntry());
        const std::string line = FormatHistoryLine(*history.LastEntry());
        if (kept) {
            EXPECT_NE(history.LastEntry()->kept.find("1.07"), std::string::npos) << line;
            EXPECT_NE(line.find("\"kept\":"), std::string::npos) << line;
        } else {
            EXPECT_EQ(line.find("\"kept\""), std::string::npos) << line;
        }
    }
}

}  // namespace
