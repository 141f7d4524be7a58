// The window updates one module of every row of the module type table: the
// controller from the demo tree, then the row's FPGA or decoder image, against
// the emulated module and its sub-device on a pty. The workflow's pauses
// (restart waits of 5, 12 and 22 seconds included) run in virtual time; the
// transactions are real. Each sub-device reports the image it received, the
// check value it computed itself and its verdict; the test compares them with
// the image file and with reference CRCs. A garbled byte on the line must be
// caught by the sub-device's own CRC and stop the run with the row's message.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <memory>
#include <optional>
#include <ostream>
#include <utility>
#include <string>
#include <vector>

#include "app/TR02UpdateDlg.h"
#include "app/qt/qt_dialog_window.h"
#include "app/resource.h"
#include "serial/com_map.h"
#include "sim/boot_loader.h"
#include "sim/decoder_emulator.h"
#include "sim/demo_tree.h"
#include "sim/fpga_emulator.h"
#include "sim/image_report.h"
#include "sim/loader_decoder_emulator.h"
#include "sim/module_emulator.h"
#include "sim/module_subdevices.h"
#include "sim/serial_sim.h"
#include "tests/support/temp_tree.h"

namespace {

using Bytes = std::vector<uint8_t>;

uint16_t ReferenceCrc16(const Bytes& bytes)
{
    uint16_t crc = 0xFFFF;
    for (uint8_t b : bytes) {
        crc = static_cast<uint16_t>(crc ^ (b << 8));
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x8000) != 0 ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
        }
    }
    return crc;
}

// The register the CRC-32 decoders check: zlib's CRC-32 of the payload after
// the 20-byte header, complemented.
uint32_t ReferenceCrc32Register(const Bytes& image)
{
    if (image.size() < 20) {
        return 0;
    }
    return ~static_cast<uint32_t>(crc32(0L, image.data() + 20, static_cast<uInt>(image.size() - 20)));
}

// The real window with the workflow's pauses in virtual time.
class VirtualTimeWindow : public QtDialogWindow {
public:
    void Sleep(unsigned ms) override
    {
        sleptMs += ms;
        DispatchPendingMessages();
    }
    unsigned long long sleptMs = 0;
};

enum class Sub { None, Fpga, Swid, Vers, S, TqFpga, G, Loader };
enum class Check { None, Crc16, Crc32 };

struct Row {
    std::string name;
    std::string type;
    std::string shown;  // the device text after Connect
    std::vector<Sub> subs;
    bool extended = false;
    uint8_t softwareMajor = 1;
    uint8_t softwareMinor = 0x05;
    uint8_t hardware = 1;
    char speedCode = '1';
    long garble = -1;            // a line fault in this byte of the (last) image
    std::string failure;         // with garble: the message that stops the run
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

struct Expected {
    std::string device;
    sim::DemoImage image;
    Check check;
};

class WindowTypeRow : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override
    {
        static int argc = 1;
        static char name[] = "test_qt";
        static char* argv[] = {name, nullptr};
        if (QApplication::instance() == nullptr) {
            m_app = std::make_unique<QApplication>(argc, argv);
        }
    }
    void TearDown() override
    {
        if (m_line) {
            m_line->Stop();
        }
        ResetComMap();
    }

    // The module of the row, its sub-devices reporting into m_reports, and
    // the demo tree naming their images. Returns the images expected.
    std::vector<Expected> Build(const Row& row)
    {
        sim::ModuleConfig config;
        config.type = row.type;
        config.extended = row.extended;
        config.softwareMajor = row.softwareMajor;
        config.softwareMinor = row.softwareMinor;
        config.hardwareRevision = row.hardware;
        config.speedCode = row.speedCode;
        // A TQ module sleeps after every restart, its power-up included:
        // Connect has to wake it at 2400 baud.
        config.sleeping = std::find(row.subs.begin(), row.subs.end(), Sub::S) != row.subs.end() ||
                          std::find(row.subs.begin(), row.subs.end(), Sub::TqFpga) != row.subs.end() ||
                          std::find(row.subs.begin(), row.subs.end(), Sub::G) != row.subs.end();
        auto module = std::make_shared<sim::ModuleEmulator>(config);
        sim::BootLoaderConfig boot;
        boot.erase = sim::EraseKindOfFamily(config.type, config.bootMajor);
        boot.eraseTime = std::chrono::milliseconds(200);
        boot.versionInFlash = sim::DemoFirmwareVersion;
        module->AddHandler(std::make_shared<sim::BootLoaderHandler>(boot));

        // The sub-devices as trtq-sim builds them for its options.
        sim::ModuleSubdevices subs;
        std::vector<std::pair<std::string, Check>> devices;
        for (Sub sub : row.subs) {
            switch (sub) {
            case Sub::None: break;
            case Sub::Fpga:
                subs.fpga = sim::FpgaConfig{};
                subs.fpga->garbleByte = row.garble;
                devices.emplace_back("fpga", Check::Crc16);
                break;
            case Sub::Swid:
            case Sub::Vers:
                subs.decoder = sim::DecoderConfig{};
                subs.decoder->kind = sub == Sub::Vers ? sim::DecoderKind::Vers : sim::DecoderKind::Swid;
                subs.decoder->garbleByte = row.garble;
                devices.emplace_back(sub == Sub::Vers ? "decoder-vers" : "decoder-swid",
                                     sub == Sub::Vers ? Check::Crc32 : Check::None);
                break;
            case Sub::S:
            case Sub::TqFpga:
            case Sub::G:
                subs.tq = sim::TqSubdeviceConfig{};
                subs.tq->id = sub == Sub::S ? 'S' : sub == Sub::TqFpga ? '^' : 'g';
                subs.tq->garbleByte = row.garble;
                devices.emplace_back(sub == Sub::S ? "subdevice-S" : sub == Sub::TqFpga ? "subdevice-fpga" : "subdevice-g",
                                     sub == Sub::S ? Check::Crc32 : Check::Crc16);
                break;
            case Sub::Loader:
                subs.flashLoader = sim::LoaderDecoderConfig{};
                devices.emplace_back("decoder-loader", Check::None);
                break;
            }
        }
        sim::AddSubdevices(*module, subs,
                           [this](const sim::ImageReport& report) { m_reports.push_back(report); });

        sim::DemoTreeOptions tree;
        tree.type = row.type;
        tree.hardwareRevision = row.hardware;
        tree.versions = sim::DemoVersionsAround({row.softwareMajor, row.softwareMinor});
        sim::NameDemoImages(subs, tree);
        // Line 2's image goes to the FPGA behind the controller, line 3's to the other one.
        std::vector<Expected> expected;
        for (const auto& [device, check] : devices) {
            const std::optional<sim::DemoImage>& image = device == "fpga" ? tree.line2Image : tree.line3Image;
            EXPECT_TRUE(image.has_value()) << device;
            if (image) {
                expected.push_back({device, *image, check});
            }
        }
        std::string error;
        EXPECT_TRUE(sim::WriteDemoTree(m_tree.Root(), tree, error)) << error;
        m_line = std::make_unique<sim::SerialSim>(module);
        EXPECT_TRUE(m_line->Start());
        ResetComMap(true);
        MapComPort(1, m_line->SlavePath());
        return expected;
    }

    std::vector<sim::ImageReport> Reports()
    {
        return m_line->Locked([&] { return m_reports; });
    }

    std::unique_ptr<QApplication> m_app;
    TempTree m_tree;
    std::unique_ptr<sim::SerialSim> m_line;
    std::vector<sim::ImageReport> m_reports;  // under the line's lock
};

TEST_P(WindowTypeRow, ConnectThenUpdateProgramsControllerAndSubdevice)
{
    const Row& row = GetParam();
    const std::vector<Expected> expected = Build(row);
    ASSERT_FALSE(HasFailure());

    VirtualTimeWindow window;
    CTR02UpdateDlg dlg(window);
    dlg.SetProgramDirectoryOverride(m_tree.Root());
    window.Attach(&dlg);
    dlg.OnInitDialog();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    // The technician: reads every box, answers Yes (or OK).
    std::vector<std::string> boxes;
    QTimer answerer;
    QObject::connect(&answerer, &QTimer::timeout, [&boxes] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            return;
        }
        boxes.push_back(box->windowTitle().toStdString() + ": " + box->text().toStdString());
        QAbstractButton* button = box->button(QMessageBox::Yes);
        if (button == nullptr) {
            button = box->button(QMessageBox::Ok);
        }
        if (button != nullptr) {
            button->click();
        }
    });
    answerer.start(20);

    QTest::mouseClick(window.ControlWidget(IDC_COM1), Qt::LeftButton);
    QTest::mouseClick(window.ControlWidget(IDC_CONNECT), Qt::LeftButton);
    auto* device = qobject_cast<QLineEdit*>(window.ControlWidget(IDC_DEVICE));
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(device->text().toStdString(), row.shown);
    QWidget* update = window.ControlWidget(IDC_UPDATE);
    ASSERT_TRUE(update->isEnabled());
    QTest::mouseClick(update, Qt::LeftButton);
    answerer.stop();

    std::string allBoxes;
    for (const std::string& box : boxes) {
        allBoxes += box + "\n";
    }
    const std::vector<sim::ImageReport> reports = Reports();
    if (row.garble < 0) {
        EXPECT_NE(allBoxes.find("Attention: The module was sucessfully updated."), std::string::npos) << allBoxes;
        EXPECT_EQ(allBoxes.find("Error"), std::string::npos) << allBoxes;
    } else {
        EXPECT_NE(allBoxes.find(row.failure), std::string::npos) << allBoxes;
        EXPECT_EQ(allBoxes.find("sucessfully"), std::string::npos) << allBoxes;
    }
    // The restart waits and pauses ran in virtual time.
    EXPECT_GT(window.sleptMs, 0u);

    for (size_t k = 0; k < expected.size(); ++k) {
        const Expected& e = expected[k];
        SCOPED_TRACE(e.device);
        // The last report of the device: a flash loader reports after every write.
        const sim::ImageReport* report = nullptr;
        for (const sim::ImageReport& r : reports) {
            if (r.device == e.device) report = &r;
        }
        ASSERT_NE(report, nullptr) << "no image reached " << e.device;
        const bool garbled = row.garble >= 0 && k + 1 == expected.size();
        Bytes sent = e.image.bytes;
        if (garbled) {
            sent[static_cast<size_t>(row.garble)] ^= 0xFF;  // what the line delivered
        }
        EXPECT_EQ(report->image, sent) << "the image received differs from " << e.image.name;
        ASSERT_EQ(report->hasCheck, e.check != Check::None);
        if (e.check == Check::None) {
            continue;
        }
        const auto reference = [&](const Bytes& bytes) {
            return e.check == Check::Crc16 ? uint32_t{ReferenceCrc16(bytes)} : ReferenceCrc32Register(bytes);
        };
        EXPECT_EQ(report->check, e.check == Check::Crc16 ? "crc16" : "crc32");
        // The sub-device's own CRC over what it received, the program's over the file.
        EXPECT_EQ(report->computed, reference(sent));
        EXPECT_EQ(report->received, reference(e.image.bytes));
        EXPECT_EQ(report->verdict, garbled ? 'E' : 'O');
    }
}

Row Garbled(Row row, std::string name, long byte, std::string failure)
{
    row.name = std::move(name);
    row.garble = byte;
    row.failure = std::move(failure);
    return row;
}

Row R(std::string name, std::string type, std::string shown, std::vector<Sub> subs, bool extended = false,
      uint8_t hardware = 1)
{
    Row row;
    row.name = std::move(name);
    row.type = std::move(type);
    row.shown = std::move(shown);
    row.subs = std::move(subs);
    row.extended = extended;
    row.hardware = hardware;
    return row;
}

// A plain TR02 from V2.30 (outside the versions that keep their decoder),
// running at 19200 throughout.
Row Tr02()
{
    Row row = R("Tr02Loader", "TR02A", "TR02A V2.30", {Sub::Loader});
    row.softwareMajor = 2;
    row.softwareMinor = 0x30;
    row.speedCode = '0';
    return row;
}

const Row kTr57 = R("Tr57Fpga", "TR57_", "TR57_ V1.05", {Sub::Fpga});
const Row kTr424 = R("Tr424Vers", "TR424", "TR42/44 V1.05", {Sub::Vers}, false, 2);
const Row kTq424 = R("Tq424SubdeviceS", "TQ424", "TQ42/44 V1.05", {Sub::S});
const Row kTq48 = R("Tq48SubdeviceFpga", "TQ48_", "TQ48_ V1.05", {Sub::TqFpga});
const Row kTq70 = R("Tq70SubdeviceG", "TQ70_", "TQ70_ V1.05", {Sub::G}, true);

INSTANTIATE_TEST_SUITE_P(
    Rows, WindowTypeRow,
    ::testing::Values(R("Tr42eFpgaAndSwid", "TR42E", "TR42E V1.05", {Sub::Fpga, Sub::Swid}),
                      R("Tr4xaFpgaAndSwid", "TR4xA", "TR4xA V1.05", {Sub::Fpga, Sub::Swid}),
                      R("Tr40aFpgaAndSwid", "TR40A", "TR40A V1.05", {Sub::Fpga, Sub::Swid}, false, 2), kTr57,
                      kTr424, R("Tr44Vers", "TR44_", "TR44_ V1.05", {Sub::Vers}), kTq424,
                      R("Tq40cSubdeviceS", "TQ40C", "TQ40C V1.05", {Sub::S}, false, 2), kTq48, kTq70,
                      R("Tq724SubdeviceG", "TQ724", "TQ724 V1.05", {Sub::G}, true), Tr02(),
                      R("Tr42Loader", "TR42C", "TR42C V1.05", {Sub::Loader}), R("OtherType", "TR49M", "TR49M V1.05", {}),
                      Garbled(kTr57, "Tr57FpgaGarbled", 70, "FPGA returned Checksumerror  !!!"),
                      Garbled(kTr424, "Tr424VersGarbled", 30, "mpeg decoder returned Cheksumerror  !!!"),
                      Garbled(kTq424, "Tq424SubdeviceSGarbled", 300, "mpeg decoder returned Cheksumerror  !!!"),
                      Garbled(kTq48, "Tq48SubdeviceFpgaGarbled", 5, "FPGA returned Checksumerror  !!!"),
                      Garbled(kTq70, "Tq70SubdeviceGGarbled", 640, "FPGA returned Checksumerror  !!!")),
    [](const ::testing::TestParamInfo<Row>& param) { return param.param.name; });

}  // namespace
