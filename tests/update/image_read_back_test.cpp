// What the FPGA and decoder steps take for "already there" and what they take
// for "programmed": whole versions on both sides, and after programming the
// version the device reports, read back where its protocol can read it.
// Versions as pure comparisons first, then the steps against emulated
// devices behind an emulated module.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/TR02UpdateDlg.h"
#include "protocol/identify.h"
#include "serial/com_map.h"
#include "sim/decoder_emulator.h"
#include "sim/fpga_emulator.h"
#include "sim/loader_decoder_emulator.h"
#include "sim/module_emulator.h"
#include "sim/serial_sim.h"
#include "subdevices/image_step.h"
#include "tests/support/fake_window.h"
#include "tests/support/temp_tree.h"
#include "updatefiles/catalog.h"
#include "updatefiles/image_versions.h"
#include "workflows/identify_module.h"
#include "workflows/update_run.h"
#include "workflows/verdict.h"

namespace {

// ---- The comparisons --------------------------------------------------------------

TEST(WholeVersionTexts, EveryDigitOfTheVersionCounts)
{
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"TR49M V1.05", "TR49M1.05", true},
        {"TR49M12.34", "V2.34", false},   // two digits before the dot against one
        {"V1.0a", "TR49M1.00", false},    // a hexadecimal minor digit
        {"V1.0A", "TR49M1.0a", true},     // in either case
        {"Ver.: 1.05", "x1.05", true},
        {"V1.05", "V1.050", false},
        {"V01.05", "V1.05", true},
        {"Ver.: ?.??", "V1.05", false},   // no version at all
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SameVersionText(c.a, c.b), c.same) << c.a << " / " << c.b;
    }
    WholeVersion older;
    WholeVersion newer;
    ASSERT_TRUE(ReadWholeVersion("V9.05", older));
    ASSERT_TRUE(ReadWholeVersion("V10.01", newer));
    EXPECT_LT(CompareWholeVersions(older, newer), 0) << "10 is above 9, whatever its first digit";
    ASSERT_TRUE(ReadWholeVersion("V1.0f", newer));
    ASSERT_TRUE(ReadWholeVersion("V1.09", older));
    EXPECT_GT(CompareWholeVersions(newer, older), 0);
}

// "Already current" only on exactly the file's version, in every check that
// reads an answer.
TEST(AlreadyCurrent, OnlyOnTheFilesWholeVersion)
{
    const std::string pair = std::string("TQ724 v1.05     ") + "DEC   v1.05     ";
    struct Case {
        const char* name;
        std::function<bool()> installed;
        bool expected;
    };
    const Case cases[] = {
        {"FpgaBlank", [] { return FpgaVersionMatches("..\\MPEGDecoder\\FPGA$1_05.bin", 0x00, 0x00); }, false},
        {"FpgaSame", [] { return FpgaVersionMatches("..\\MPEGDecoder\\FPGA$1_05.bin", 0x10, 0x50); }, true},
        {"FpgaHexMinor", [] { return FpgaVersionMatches("..\\MPEGDecoder\\FPGA$1_a5.bin", 0x1A, 0x50); }, true},
        {"SOtherMajor", [] { return CheckSubdeviceVersionS("..\\MPEGDecoder\\TQ42_1_05.bin", "2.05"); }, false},
        {"SSame", [] { return CheckSubdeviceVersionS("..\\MPEGDecoder\\TQ42_1_05.bin", "1.05"); }, true},
        {"SLongerMinor", [] { return CheckSubdeviceVersionS("..\\MPEGDecoder\\TQ42_1_12345.bin", "1.123456"); },
         false},
        {"SwidPrefix", [] { return CheckSwidVersion("..\\MPEGDecoder\\DEC$1_0.bin", "V1.05 MPEG", true); }, false},
        {"SwidHex", [] { return CheckSwidVersion("..\\MPEGDecoder\\DEC$1_0a.bin", "V1.0A MPEG", true); }, true},
        {"PairLongerFile", [&] { return CheckSubdeviceVersionPair("..\\MPEGDecoder\\DEC$1_050.bin", pair); }, false},
        {"PairSame", [&] { return CheckSubdeviceVersionPair("..\\MPEGDecoder\\DEC$1_05.bin", pair); }, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.installed(), c.expected) << c.name;
    }
}

// The TQ48's FPGA: a newer one is left in place, and told apart from the
// file's own version.
TEST(AlreadyCurrent, NewerFpgaIsToldApartFromTheFilesVersion)
{
    const InstalledVersion newer = CheckSubdeviceVersionNewer("..\\MPEGDecoder\\FPGA$1_06.bin", "^ 1.07 TQ48-FPGA");
    EXPECT_EQ(newer.image, InstalledImage::Newer);
    EXPECT_EQ(newer.version, "1.07");
    EXPECT_EQ(CheckSubdeviceVersionNewer("..\\MPEGDecoder\\FPGA$1_06.bin", "^ 1.06 TQ48-FPGA").image,
              InstalledImage::Same);
    EXPECT_EQ(CheckSubdeviceVersionNewer("..\\MPEGDecoder\\FPGA$10_06.bin", "^ 9.07 TQ48-FPGA").image,
              InstalledImage::Other);
}

// ---- The steps against emulated devices ------------------------------------------

using Bytes = std::vector<uint8_t>;

Bytes Pattern(size_t length)
{
    Bytes bytes(length);
    for (size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<uint8_t>((i * 29 + 5) ^ (i >> 6));
    }
    return bytes;
}

// The device behind the module and how to make it.
enum class Device { Fpga, SubdeviceFpga, SubdeviceS, Vers, Loader };

struct EvidenceCase {
    const char* name;
    const char* type;  // module type
    uint8_t major;
    uint8_t minor;
    Device device;
    const char* image;          // the header line's file name
    const char* before;         // the device's version before the step
    const char* after;          // and after an image that passed
    const char* step;           // the record the step leaves
    StepOutcome outcome;
    int code;
    const char* reported;       // what the record names; null: not looked at
    bool imageSent;
    VerdictKind verdict;
    const char* box;            // part of the one box shown; null: no box
    // The module's controller version once it has restarted (TR02 rule); 0: as before.
    uint8_t majorAfter = 0;
    uint8_t minorAfter = 0;
};

std::array<uint8_t, 2> FpgaBytes(const char* text)
{
    const unsigned long value = std::stoul(text, nullptr, 16);
    return {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value & 0xFF)};
}

class ImageEvidenceTest : public ::testing::TestWithParam<EvidenceCase> {
protected:
    void SetUp() override
    {
        const EvidenceCase& c = GetParam();
        sim::ModuleConfig config;
        config.type = c.type;
        config.softwareMajor = c.major;
        config.softwareMinor = c.minor;
        config.speedCode = '0';
        m_module = std::make_shared<sim::ModuleEmulator>(config);
        switch (c.device) {
        case Device::Fpga: {
            sim::FpgaConfig fpga;
            fpga.version = FpgaBytes(c.before);
            fpga.versionAfter = FpgaBytes(c.after);
            m_fpga = std::make_shared<sim::FpgaHandler>(fpga);
            m_module->AddHandler(m_fpga);
            break;
        }
        case Device::SubdeviceFpga:
        case Device::SubdeviceS: {
            sim::TqSubdeviceConfig tq;
            tq.id = c.device == Device::SubdeviceS ? 'S' : '^';
            tq.version = c.before;
            tq.versionAfter = c.after;
            tq.eraseMs = 20;
            tq.verdictMs = 20;
            m_tq = std::make_shared<sim::TqSubdeviceHandler>(tq);
            m_module->AddHandler(m_tq);
            break;
        }
        case Device::Vers: {
            sim::DecoderConfig vers;
            vers.kind = sim::DecoderKind::Vers;
            vers.versBefore = c.before;
            vers.versAfter = c.after;
            m_vers = std::make_shared<sim::PassThroughDecoder>(vers);
            m_module->AddHandler(m_vers);
            break;
        }
        case Device::Loader: {
            sim::LoaderDecoderConfig loader;
            loader.version = c.before;
            m_loader = std::make_shared<sim::LoaderDecoder>(loader);
            m_module->AddHandler(m_loader);
            break;
        }
        }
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
        ASSERT_TRUE(IdentifyModule(*m_ctx, target));
        m_tree.MakeDir("upd");
        ASSERT_EQ(chdir(m_tree.Path("upd").c_str()), 0);
        m_image = Pattern(150);
        m_tree.MakeFile(std::string("MPEGDecoder/") + c.image, std::string(m_image.begin(), m_image.end()));
        const std::string line = std::string("..\\MPEGDecoder\\") + c.image + "\n";
        (c.device == Device::Fpga ? run.line2 : run.line3) = line;
        if (m_tq) {
            // After its controller step the module sleeps at its bus speed.
            m_line->Locked([&] { m_module->SetSleeping(true); return 0; });
        }
        if (c.majorAfter != 0) {
            // The controller step before made the module restart with this version.
            run.restartPending = 1;
            m_line->Locked([&] {
                m_module->Config().softwareMajor = c.majorAfter;
                m_module->Config().softwareMinor = c.minorAfter;
                return 0;
            });
        }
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
    const StepRecord* Record(const std::string& step) const
    {
        for (const StepRecord& r : run.steps) {
            if (r.step == step) {
                return &r;
            }
        }
        return nullptr;
    }
    Bytes Received()
    {
        return m_line->Locked([&] {
            if (m_fpga) return m_fpga->Image();
            if (m_tq) return m_tq->Image();
            if (m_vers) return m_vers->Image();
            return m_loader->Flash();
        });
    }

    FakeWindow wnd;
    UpdateRun run;
    ComPortHandle m_port;
    ModuleTarget target;
    ProgramPaths paths;
    std::optional<StepContext> m_ctx;
    TempTree m_tree;
    Bytes m_image;
    std::shared_ptr<sim::ModuleEmulator> m_module;
    std::shared_ptr<sim::FpgaHandler> m_fpga;
    std::shared_ptr<sim::TqSubdeviceHandler> m_tq;
    std::shared_ptr<sim::PassThroughDecoder> m_vers;
    std::shared_ptr<sim::LoaderDecoder> m_loader;
    std::unique_ptr<sim::SerialSim> m_line;
    std::unique_ptr<CTR02UpdateDlg> m_dlg;
};

TEST_P(ImageEvidenceTest, StepRecordsWhatTheDeviceShows)
{
    const EvidenceCase& c = GetParam();
    RunImageSteps(*m_ctx, target);
    const StepRecord* r = Record(c.step);
    ASSERT_NE(r, nullptr) << c.step;
    EXPECT_EQ(r->outcome, c.outcome);
    EXPECT_EQ(r->code, c.code);
    if (c.reported != nullptr) {
        EXPECT_EQ(r->reported, c.reported);
    }
    EXPECT_EQ(Received() == m_image, c.imageSent);
    std::vector<std::string> boxes;
    for (const FakeBox& box : wnd.boxes) {
        if (box.text != "Remove CA module if present !") {
            boxes.push_back(box.text);
        }
    }
    if (c.box == nullptr) {
        EXPECT_TRUE(boxes.empty()) << boxes.front();
    } else {
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_NE(boxes[0].find(c.box), std::string::npos) << boxes[0];
    }
    const RunVerdict verdict = ComputeVerdict(run, RunMode::Serial);
    EXPECT_EQ(verdict.kind, c.verdict);
    if (c.outcome == StepOutcome::Kept) {
        EXPECT_NE(verdict.kept.find(c.reported), std::string::npos) << verdict.kept;
    } else {
        EXPECT_TRUE(verdict.kept.empty()) << verdict.kept;
    }
}

using enum StepOutcome;
using VK = VerdictKind;

INSTANTIATE_TEST_SUITE_P(
    Rows, ImageEvidenceTest,
    ::testing::Values(
        // An FPGA without configuration answers 00 00: it gets the image.
        EvidenceCase{"FpgaBlankIsProgrammed", "TR42E", 1, 0x05, Device::Fpga, "FPGA$1_06.bin", "0000", "1060",
                     "fpga", Programmed, 0, "10 60", true, VK::Updated, nullptr},
        // The FPGA's version after its restart is the evidence.
        EvidenceCase{"FpgaReportsAnotherVersion", "TR42E", 1, 0x05, Device::Fpga, "FPGA$1_06.bin", "1050", "1070",
                     "fpga", Failed, 3001, "10 70", true, VK::Failed, "reports version 10 70"},
        EvidenceCase{"FpgaCurrent", "TR57A", 1, 0x05, Device::Fpga, "FPGA$1_06.bin", "1060", "1060", "fpga",
                     AlreadyCurrent, 0, "10 60", false, VK::Updated, nullptr},
        // A newer TQ48 FPGA is kept, named as what it is.
        EvidenceCase{"SubdeviceFpgaNewerIsKept", "TQ48A", 1, 0x05, Device::SubdeviceFpga, "FPGA$1_06.bin", "1.07",
                     "1.06", "fpga", Kept, 0, "1.07", false, VK::Updated, nullptr},
        EvidenceCase{"SubdeviceFpgaReadBack", "TQ48A", 1, 0x05, Device::SubdeviceFpga, "FPGA$1_06.bin", "1.05",
                     "1.06", "fpga", Programmed, 0, "1.06", true, VK::Updated, nullptr},
        // "S" decoders: another digit before the dot is another version.
        EvidenceCase{"DecoderSOtherMajorIsProgrammed", "TQ42A", 1, 0x05, Device::SubdeviceS, "MPEG_1_05.bin", "2.05",
                     "1.05", "decoder", Programmed, 0, "1.05", true, VK::Updated, nullptr},
        EvidenceCase{"DecoderSReportsAnotherVersion", "TQ42A", 1, 0x05, Device::SubdeviceS, "MPEG_1_05.bin", "1.04",
                     "1.06", "decoder", Failed, 3001, "1.06", true, VK::Failed, "reports version 1.06"},
        // A VERS decoder must say the file's version once its new code runs.
        EvidenceCase{"VersDecoderReportsAnotherVersion", "TR44A", 1, 0x05, Device::Vers, "1_05.bin", "1.04", "1.06",
                     "decoder", Failed, 3001, nullptr, true, VK::Failed, "does not report version 1.05"},
        EvidenceCase{"VersDecoderReadBack", "TR44A", 1, 0x05, Device::Vers, "1_05.bin", "1.04", "1.05", "decoder",
                     Programmed, 0, "1.05", true, VK::Updated, nullptr},
        // The loader decoder stays in its loader: nothing to read back.
        EvidenceCase{"LoaderDecoderIsUnverified", "TR42_", 1, 0x05, Device::Loader, "DEC.1_05", "MPEG-DEC V1_04", "",
                     "loader decoder", Unverified, 0, nullptr, true, VK::UpdatedUnverified, nullptr},
        // 2.25 to 3.10 is no change within 2.22 to 2.29: the decoder is updated.
        EvidenceCase{"Tr02From225To310IsNotSkipped", "TR02_", 2, 0x25, Device::Loader, "DEC.1_05", "MPEG-DEC V1_04",
                     "", "loader decoder", Unverified, 0, nullptr, true, VK::UpdatedUnverified, nullptr, 3, 0x10},
        // Within 2.22 to 2.29 the decoder's own version decides.
        EvidenceCase{"Tr02WithinTheRuleButAnotherDecoder", "TR02_", 2, 0x25, Device::Loader, "DEC.1_05",
                     "MPEG-DEC V1_04", "", "loader decoder", Unverified, 0, nullptr, true, VK::UpdatedUnverified,
                     nullptr, 2, 0x26},
        EvidenceCase{"Tr02WithinTheRuleAndTheFilesDecoder", "TR02_", 2, 0x25, Device::Loader, "DEC.1_05",
                     "MPEG-DEC V1_05", "", "loader decoder", AlreadyCurrent, 0, "1_05", false, VK::Updated, nullptr,
                     2, 0x26}),
    [](const ::testing::TestParamInfo<EvidenceCase>& p) { return std::string(p.param.name); });

}  // namespace
