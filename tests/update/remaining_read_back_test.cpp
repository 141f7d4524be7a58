// What a run reads back after sending an image and how it judges it: a slot's
// decoder or FPGA, asked through the base unit once its image is in, must
// report the image's version; the whole version of a decoder's answer counts,
// never a text that merely holds it. Pauses run in virtual time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/TR02UpdateDlg.h"
#include "serial/com_map.h"
#include "serial/serial_port.h"
#include "sim/base_unit_emulator.h"
#include "sim/decoder_emulator.h"
#include "sim/module_emulator.h"
#include "sim/serial_sim.h"
#include "sim/slot_module.h"
#include "tests/support/dialog_setup.h"
#include "tests/support/fake_window.h"
#include "tests/support/temp_tree.h"
#include "tests/update/hex_image.h"
#include "subdevices/image_step.h"
#include "workflows/identify_module.h"
#include "workflows/update_run.h"
#include "workflows/verdict.h"
#include "workflows/verify.h"

namespace {

// Only the first line of the success text: a shown box that begins with it is cut down to it
// before the comparison. The failure text below is compared whole, so both must keep the program's
// spelling letter for letter.
const char* const kUpdated = "The module was sucessfully updated.";
const char* const kSlotsFailed =
    "Could not update all the modules !\nCorrect function of modules, where the backcolor \nof the updatestate is red, "
    "is no longer guaranteed !\nTry again to update, or contact your local dealer !";

// ---- a slot's sub-device, read back through the base unit ------------------------

struct SubdeviceCase {
    const char* name;
    // Used twice: it picks the simulated module and becomes the id of the slot's row, so the
    // seated module and the panel agree.
    uint8_t typeId;
    const char* type;
    const char* imageDir;   // beside the program's folders
    // The version expected of the sub-device is the one in this name: DEC$1_05.bin stands for
    // v1.05.
    const char* imageName;
    const char* after;      // the sub-device's version once the image is in; empty: unchanged
    int state;
    VerdictKind kind;
    // Zero for an updated slot, otherwise the number that also ends the first box's text, 3001 in
    // the table.
    int result;
    std::vector<std::string> boxes;  // before "update another"
};

class SlotSubdeviceReadBackTest : public ::testing::TestWithParam<SubdeviceCase> {
protected:
    void TearDown() override {
        // The dialog must go while the window it was built on still exists: members are destroyed
        // in reverse order, so m_wnd would otherwise go first. The check on m_line covers a test
        // that stopped at an ASSERT before creating it.
        m_dlg.reset();
        if (m_line) m_line->Stop();
        ResetComMap();
    }

    std::unique_ptr<CTR02UpdateDlg> m_dlg;
    std::unique_ptr<sim::SerialSim> m_line;
    FakeWindow m_wnd;
    TempTree m_tree;
};

TEST_P(SlotSubdeviceReadBackTest, TheSubdeviceAsItRunsAfterwardsDecides) {
    const SubdeviceCase& c = GetParam();
    const std::string type = c.type;
    sim::BaseUnitConfig config;
    config.slotCount = 8;
    // Empty for a type id the simulator does not know, so the ASSERT has to come before the first
    // use of the module.
    std::optional<sim::SlotModuleConfig> module = sim::SlotModuleOf(c.typeId);
    ASSERT_TRUE(module);
    module->software = {0x01, 0x00};
    // The controller moves from 1.00 to 1.05, the version in the data file's name. That half of
    // the update succeeds in every row, which leaves the verdict to the sub-device alone.
    module->boot.newSoftware = {0x01, 0x05};
    // Older than the image's 1.05 on purpose: a sub-device already at v1.05 would not be sent the
    // image, and nothing would be left to judge.
    module->subdeviceVersion = "v1.04";
    // With an empty string the module takes the image but goes on reporting v1.04, the version the
    // failure boxes then quote.
    module->newSubdeviceVersion = c.after;
    module->checksumTime = std::chrono::milliseconds(20);
    module->subdeviceEraseTime = std::chrono::milliseconds(20);
    // Seat counts slots from 1, the arrays from 0: this module is rows[0], kSlotCheckIds[0] and
    // slotState[0] further down.
    config.Seat(1, *module);
    m_line = std::make_unique<sim::SerialSim>(std::make_shared<sim::BaseUnitEmulator>(config));
    ASSERT_TRUE(m_line->Start());
    ResetComMap(true);
    MapComPort(1, m_line->SlavePath());

    DataFileSpec file;
    file.type = type;
    file.line2 = "2";
    // Written as on Windows and relative to the module type's folder: from TQ424_,
    // "..\MPEGDecoder\DEC$1_05.bin" leads to MPEGDecoder/DEC$1_05.bin below the tree's root, where
    // the image is created.
    file.line3 = std::string("..\\") + c.imageDir + "\\" + c.imageName;
    file.records = SequentialRecords(0x0010, 8, 16, 8);
    m_tree.MakeFile(type + "_/" + type + "_1.05", DataFileText(file));
    // 150 bytes do not fill whole blocks of 64: the decoder's 20-byte header leaves 130, sent as
    // 64 + 64 + 2, and the FPGA gets 64 + 64 + 22.
    std::string image(150, '\0');
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 37 + 1);
    m_tree.MakeFile(std::string(c.imageDir) + "/" + c.imageName, image);

    m_dlg = std::make_unique<CTR02UpdateDlg>(m_wnd);
    m_wnd.Attach(*m_dlg);
    {
        ComPortHandle opened;
        ASSERT_TRUE(OpenComPort(1, opened));
        m_dlg->AdoptPort(std::move(opened), 0);
    }
    // The row's folder starts with ".\", so it is found only from the program directory. The
    // override therefore comes first, then the directory is set, then entered.
    m_dlg->SetProgramDirectoryOverride(m_tree.Root());
    m_dlg->SetProgramDirectory();
    ASSERT_TRUE(m_dlg->ChangeToProgramDirectory());
    m_wnd.SetCheck(IDC_BASE_UNIT, true);
    BaseUnitTarget unit;
    unit.m_nSlotCount = 8;
    SlotRow& row = unit.rows[0];
    row.id = c.typeId;
    row.m_strSlotType = type;
    // Below the file's 1.05. An equal or higher version would bring up the overwrite question,
    // which would use up the single answer queued below.
    row.m_strSlotVersion = "Ver.: 1.00";
    row.m_szSlotDir = ".\\" + type + "_";
    row.m_szSlotFile = type + "_1.05";
    m_wnd.SetCheck(kSlotCheckIds[0], true);
    m_dlg->SetBaseUnit(unit);
    m_wnd.EnableControl(IDC_UPDATE, true);
    m_wnd.answers = {BoxAnswer::No};  // update another

    ASSERT_TRUE(m_wnd.Click(IDC_UPDATE));

    std::vector<std::string> boxes = c.boxes;
    boxes.push_back("Do you wish to update another TQxx ... ?");
    std::vector<std::string> shown;
    for (const FakeBox& box : m_wnd.boxes) {
        // The success box goes on after its first line.
        shown.push_back(box.text.rfind(kUpdated, 0) == 0 ? kUpdated : box.text);
    }
    EXPECT_EQ(shown, boxes);
    // Stops here when the run left no verdict, since the lines below dereference it.
    ASSERT_TRUE(m_dlg->LastVerdict());
    EXPECT_EQ(m_dlg->LastVerdict()->kind, c.kind);
    EXPECT_EQ(m_dlg->LastVerdict()->result, c.result);
    EXPECT_EQ(m_dlg->LastVerdict()->slotState[0], c.state);
}

// v11.05 is the row that guards the comparison: it contains "1.05", so a plain search for the
// image's version would accept it. The decoder's box quotes the answer with its "v", the FPGA's
// box without it.
INSTANTIATE_TEST_SUITE_P(
    Slots, SlotSubdeviceReadBackTest,
    ::testing::Values(
        SubdeviceCase{"DecoderRunsTheImage", 0x53, "TQ424", "MPEGDecoder", "DEC$1_05.bin", "v1.05", SLOT_UPDATED,
                      VerdictKind::Updated, 0, {kUpdated}},
        SubdeviceCase{"DecoderStillOnItsOldVersion", 0x53, "TQ424", "MPEGDecoder", "DEC$1_05.bin", "", SLOT_FAILED,
                      VerdictKind::Failed, 3001,
                      {"slot 1's decoder reports v1.04 after the update, not the version of DEC$1_05.bin\n"
                       "Error Code: 3001",
                       kSlotsFailed}},
        SubdeviceCase{"DecoderOnAnotherMajor", 0x53, "TQ424", "MPEGDecoder", "DEC$1_05.bin", "v11.05", SLOT_FAILED,
                      VerdictKind::Failed, 3001,
                      {"slot 1's decoder reports v11.05 after the update, not the version of DEC$1_05.bin\n"
                       "Error Code: 3001",
                       kSlotsFailed}},
        SubdeviceCase{"FpgaRunsTheImage", 0x5E, "TQ48_", "FPGA", "TQ48$1_05.bin", "v1.05", SLOT_UPDATED,
                      VerdictKind::Updated, 0, {kUpdated}},
        SubdeviceCase{"FpgaStillOnItsOldVersion", 0x5E, "TQ48_", "FPGA", "TQ48$1_05.bin", "", SLOT_FAILED,
                      VerdictKind::Failed, 3001,
                      {"slot 1's FPGA reports 1.04 after the update, not the version of TQ48$1_05.bin\n"
                       "Error Code: 3001",
                       kSlotsFailed}}),
    [](const ::testing::TestParamInfo<SubdeviceCase>& p) { return std::string(p.param.name); });

// ---- a decoder behind the module's pass-through --------------------------------

struct DecoderCase {
    const char* name;
    const char* type;  // module type: its decoder's protocol
    sim::DecoderKind kind;
    const char* image;
    const char* before;  // the decoder's answer before the image
    const char* after;   // and once it runs the image
    StepOutcome outcome;
    int code;
    // True even where the outcome is Failed: the image arrived complete and only the answer
    // afterwards is wrong.
    bool imageSent;
    VerdictKind verdict;
    const char* box;  // the one box shown; null: none
};

// Runs the image steps directly on an open port instead of clicking Update. SetUp leaves the
// module identified in target, the image named in run.line3 and the window without boxes, so
// whatever the test finds comes from the steps.
class DecoderReadBackTest : public ::testing::TestWithParam<DecoderCase> {
protected:
    void SetUp() override {
        const DecoderCase& c = GetParam();
        sim::ModuleConfig config;
        config.type = c.type;
        config.softwareMajor = 1;
        config.softwareMinor = 0x05;
        config.speedCode = '0';
        m_module = std::make_shared<sim::ModuleEmulator>(config);
        sim::DecoderConfig decoder;
        decoder.kind = c.kind;
        if (c.kind == sim::DecoderKind::Swid) {
            decoder.swidBefore = c.before;
            decoder.swidAfter = c.after;
        } else {
            decoder.versBefore = c.before;
            decoder.versAfter = c.after;
        }
        // Shared with the module, so the test can still ask this same decoder which bytes reached
        // it.
        m_decoder = std::make_shared<sim::PassThroughDecoder>(decoder);
        m_module->AddHandler(m_decoder);
        m_line = std::make_unique<sim::SerialSim>(m_module);
        ASSERT_TRUE(m_line->Start());
        ResetComMap(true);
        MapComPort(1, m_line->SlavePath());
        m_dlg = std::make_unique<CTR02UpdateDlg>(wnd);
        wnd.Attach(*m_dlg);
        m_dlg->SetProgramDirectoryOverride(m_tree.Root());
        m_dlg->OnInitDialog();
        ASSERT_TRUE(OpenComPort(1, m_port));
        m_ctx.emplace(StepContext{m_port.get(), *m_dlg, run, paths});
        // Fills target through a real exchange over the line, so the port must be open and the
        // simulated module running by now.
        ASSERT_TRUE(IdentifyModule(*m_ctx, target));
        m_tree.MakeDir("upd");
        // line3 begins with "..\", so the steps need a current directory one level below the root:
        // from upd the path leads to the MPEGDecoder folder beside it.
        ASSERT_EQ(chdir(m_tree.Path("upd").c_str()), 0);
        // Its first four bytes give a swid image's whole length.
        m_image.assign(300, 0);
        for (size_t i = 0; i < m_image.size(); ++i) m_image[i] = static_cast<uint8_t>(i * 29 + 5);
        // Overwrites the pattern with the length, high byte first: 00 00 01 2C is 300, the size of
        // m_image. Changing the size means changing these bytes too.
        m_image[0] = 0;
        m_image[1] = 0;
        m_image[2] = 0x01;
        m_image[3] = 0x2C;
        m_tree.MakeFile(std::string("MPEGDecoder/") + c.image, std::string(m_image.begin(), m_image.end()));
        run.line3 = std::string("..\\MPEGDecoder\\") + c.image + "\n";
        // Drops boxes from opening the dialog and identifying the module, which would otherwise
        // count against the case.
        wnd.boxes.clear();
    }
    void TearDown() override {
        // The context carries the handle taken from m_port and was built on the dialog, so it goes
        // before both.
        m_ctx.reset();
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
    std::optional<StepContext> m_ctx;
    TempTree m_tree;
    std::vector<uint8_t> m_image;
    std::shared_ptr<sim::ModuleEmulator> m_module;
    std::shared_ptr<sim::PassThroughDecoder> m_decoder;
    std::unique_ptr<sim::SerialSim> m_line;
    std::unique_ptr<CTR02UpdateDlg> m_dlg;
};

TEST_P(DecoderReadBackTest, TheDecoderAsItRunsAfterwardsDecides) {
    const DecoderCase& c = GetParam();
    RunImageSteps(*m_ctx, target);
    const StepRecord* r = nullptr;
    // Keeps the last record named "decoder" should the run hold several.
    for (const StepRecord& s : run.steps) {
        if (s.step == "decoder") r = &s;
    }
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->outcome, c.outcome);
    EXPECT_EQ(r->code, c.code);
    // Read under the line's lock because the simulated side works on the same decoder. The
    // comparison covers all 300 bytes, length field included.
    EXPECT_EQ(m_line->Locked([&] { return m_decoder->Image(); }) == m_image, c.imageSent);
    std::vector<std::string> boxes;
    for (const FakeBox& box : wnd.boxes) {
        // This prompt asks for a hand on the module and says nothing about the result, so it is
        // left out.
        if (box.text != "Remove CA module if present !") boxes.push_back(box.text);
    }
    if (c.box == nullptr) {
        // front() is evaluated only when the expectation fails, and then the list has an entry.
        EXPECT_TRUE(boxes.empty()) << boxes.front();
    } else {
        EXPECT_EQ(boxes, std::vector<std::string>{c.box});
    }
    const RunVerdict verdict = ComputeVerdict(run, RunMode::Serial);
    EXPECT_EQ(verdict.kind, c.verdict);
    EXPECT_EQ(verdict.result, c.code);
}

using enum StepOutcome;

// Both answers differ from the old one and share the tail "MPEG-DEC 0815"; only V1.05 against
// V1.06 separates success from failure for DEC$1_05.bin.
INSTANTIATE_TEST_SUITE_P(
    Decoders, DecoderReadBackTest,
    ::testing::Values(
        DecoderCase{"SwidRunsTheImage", "TR42E", sim::DecoderKind::Swid, "DEC$1_05.bin", "V1.04 MPEG-DEC 0815",
                    "V1.05 MPEG-DEC 0815", Programmed, 0, true, VerdictKind::Updated, nullptr},
        // Its box has no code of its own: the verdict's is the read-back's.
        DecoderCase{"SwidRunsAnotherVersion", "TR42E", sim::DecoderKind::Swid, "DEC$1_05.bin",
                    "V1.04 MPEG-DEC 0815", "V1.06 MPEG-DEC 0815", Failed, 3001, true, VerdictKind::Failed,
                    "mpeg decoder returned 'new code not running'  !!!"}),
    [](const ::testing::TestParamInfo<DecoderCase>& p) { return std::string(p.param.name); });

}  // namespace
