// What a run reads back after sending an image and how it judges it: a slot's
// decoder or FPGA, asked through the base unit once its image is in, must
// report the image's version; the whole version of a decoder's answer counts,
// never a text that merely holds it. Pauses run in virtual time.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/TR02UpdateDlg.h"
#include "serial/com_map.h"
#include "serial/serial_port.h"
#include "sim/base_unit_emulator.h"
#include "sim/serial_sim.h"
#include "sim/slot_module.h"
#include "tests/support/dialog_setup.h"
#include "tests/support/fake_window.h"
#include "tests/support/temp_tree.h"
#include "tests/update/hex_image.h"
#include "workflows/verify.h"

namespace {

const char* const kUpdated = "The module was sucessfully updated.";
const char* const kSlotsFailed =
    "Could not update all the modules !\nCorrect function of modules, where the backcolor \nof the updatestate is red, "
    "is no longer guaranteed !\nTry again to update, or contact your local dealer !";

// ---- a slot's sub-device, read back through the base unit ------------------------

struct SubdeviceCase {
    const char* name;
    uint8_t typeId;
    const char* type;
    const char* imageDir;   // beside the program's folders
    const char* imageName;
    const char* after;      // the sub-device's version once the image is in; empty: unchanged
    int state;
    VerdictKind kind;
    int result;
    std::vector<std::string> boxes;  // before "update another"
};

class SlotSubdeviceReadBackTest : public ::testing::TestWithParam<SubdeviceCase> {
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

TEST_P(SlotSubdeviceReadBackTest, TheSubdeviceAsItRunsAfterwardsDecides) {
    const SubdeviceCase& c = GetParam();
    const std::string type = c.type;
    sim::BaseUnitConfig config;
    config.slotCount = 8;
    std::optional<sim::SlotModuleConfig> module = sim::SlotModuleOf(c.typeId);
    ASSERT_TRUE(module);
    module->software = {0x01, 0x00};
    module->boot.newSoftware = {0x01, 0x05};
    module->subdeviceVersion = "v1.04";
    module->newSubdeviceVersion = c.after;
    module->checksumTime = std::chrono::milliseconds(20);
    module->subdeviceEraseTime = std::chrono::milliseconds(20);
    config.Seat(1, *module);
    m_line = std::make_unique<sim::SerialSim>(std::make_shared<sim::BaseUnitEmulator>(config));
    ASSERT_TRUE(m_line->Start());
    ResetComMap(true);
    MapComPort(1, m_line->SlavePath());

    DataFileSpec file;
    file.type = type;
    file.line2 = "2";
    file.line3 = std::string("..\\") + c.imageDir + "\\" + c.imageName;
    file.records = SequentialRecords(0x0010, 8, 16, 8);
    m_tree.MakeFile(type + "_/" + type + "_1.05", DataFileText(file));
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
    m_dlg->SetProgramDirectoryOverride(m_tree.Root());
    m_dlg->SetProgramDirectory();
    ASSERT_TRUE(m_dlg->ChangeToProgramDirectory());
    m_wnd.SetCheck(IDC_BASE_UNIT, true);
    BaseUnitTarget unit;
    unit.m_nSlotCount = 8;
    SlotRow& row = unit.rows[0];
    row.id = c.typeId;
    row.m_strSlotType = type;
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
    ASSERT_TRUE(m_dlg->LastVerdict());
    EXPECT_EQ(m_dlg->LastVerdict()->kind, c.kind);
    EXPECT_EQ(m_dlg->LastVerdict()->result, c.result);
    EXPECT_EQ(m_dlg->LastVerdict()->slotState[0], c.state);
}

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

}  // namespace
