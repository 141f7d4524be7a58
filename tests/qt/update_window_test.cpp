// Update in the real window: Connect, then Update programs the emulated
// module; the boxes are answered as a technician would, and a second Connect
// shows the module back with its new version.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/TR02UpdateDlg.h"
#include "app/qt/history_window.h"
#include "app/qt/qt_dialog_window.h"
#include "app/update_history.h"
#include "common/sha256.h"
#include "app/resource.h"
#include "serial/com_map.h"
#include "sim/boot_loader.h"
#include "sim/module_emulator.h"
#include "sim/serial_sim.h"
#include "tests/support/temp_tree.h"

namespace {

// The tests here run the update dialog against an emulated module on a simulated serial line, from
// a program file built in a temporary tree. Record builds the data lines of that file, and both
// tests reach the emulator by mapping COM 1 to the line's path. Mouse clicks start the workflows,
// and while a click is still being handled a repeating timer answers the message boxes it raises.
// The first test then compares the emulated flash with the file's bytes, and the second reads back
// the history file. The dialog and its window live in an inner block, so they are gone before the
// line stops.
std::string Record(uint16_t address, const std::vector<uint8_t>& data)
{
    // Room for the longest piece, four hex digits and the terminating zero.
    char text[8];
    std::string line = ":";
    // The checksum covers the count, both address bytes and the data; the record type 00 adds
    // nothing. Sixteen zero bytes at 0x0020 sum to 0x10 + 0x20 = 0x30, so the line ends in D0.
    unsigned sum = static_cast<unsigned>(data.size()) + (address >> 8) + (address & 0xFF);
    std::snprintf(text, sizeof text, "%02X", static_cast<unsigned>(data.size()));
    line += text;
    std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(address));
    line += text;
    line += "00";
    for (uint8_t b : data) {
        std::snprintf(text, sizeof text, "%02X", static_cast<unsigned>(b));
        line += text;
        sum += b;
    }
    // The outer mask matters when the low byte of the sum is 0: 0x100 then becomes 00 instead of
    // three digits.
    std::snprintf(text, sizeof text, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
    return line + text;
}

TEST(QtUpdateTest, ConnectThenUpdateProgramsTheModule)
{
    // QApplication keeps references to argc and argv, so they are static and outlive it.
    static int argc = 1;
    static char name[] = "test_qt";
    static char* argv[] = {name, nullptr};
    std::unique_ptr<QApplication> ownApp;
    // Qt allows one application object per process, so an existing one is used. One made here is
    // declared before the widgets and thus destroyed after them.
    if (QApplication::instance() == nullptr) {
        ownApp = std::make_unique<QApplication>(argc, argv);
    }

    TempTree tree;
    std::string file = "TR49M\r\n;\r\n;\r\n";
    std::vector<uint8_t> image;
    // Sixteen records of 16 bytes hold the values 0 to 255 in order, at addresses 0x0020 to
    // 0x011F. Each byte differs from the others, so a shifted or swapped record shows up in the
    // flash comparison.
    for (unsigned r = 0; r < 16; ++r) {
        std::vector<uint8_t> data;
        for (unsigned i = 0; i < 16; ++i) {
            data.push_back(static_cast<uint8_t>(r * 16 + i));
        }
        image.insert(image.end(), data.begin(), data.end());
        file += Record(static_cast<uint16_t>(0x0020 + r * 16), data) + "\r\n";
    }
    file += ":00000001FF\r\n";
    tree.MakeFile("TR49M_1/TR49M3.10", file);

    sim::ModuleConfig config;
    config.type = "TR49M";
    config.extended = true;
    config.softwareMajor = 3;
    // The minor version is displayed as two hex digits: 0x0A gives V3.0a before the update, and
    // 0x10 below gives V3.10 after it.
    config.softwareMinor = 0x0A;
    config.hardwareRevision = 1;
    config.speedCode = '2';
    auto module = std::make_shared<sim::ModuleEmulator>(config);
    sim::BootLoaderConfig boot;
    boot.erase = sim::EraseKindOfFamily("TR49M", config.bootMajor);
    boot.newSoftware = {3, 0x10};
    auto loader = std::make_shared<sim::BootLoaderHandler>(boot);
    module->AddHandler(loader);
    sim::SerialSim line(module);
    ASSERT_TRUE(line.Start());
    // The map is reset first and COM 1 is then pointed at the simulated line, so a click on the
    // COM 1 radio opens the emulator.
    ResetComMap(true);
    MapComPort(1, line.SlavePath());

    {
        QtDialogWindow window;
        CTR02UpdateDlg dlg(window);
        dlg.SetProgramDirectoryOverride(tree.Root());
        window.Attach(&dlg);
        dlg.OnInitDialog();
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

        // The technician: reads every box and answers Yes (or OK).
        std::vector<std::string> boxes;
        // A message box blocks the click that raised it but runs its own event loop, in which this
        // timer still fires. It repeats because one Update raises several boxes.
        QTimer answerer;
        QObject::connect(&answerer, &QTimer::timeout, [&boxes] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr) {
                return;
            }
            boxes.push_back(box->windowTitle().toStdString() + ": " + box->text().toStdString());
            // button() returns null for a button the box lacks, so a question gets Yes and a plain
            // message falls through to OK.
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
        ASSERT_EQ(device->text().toStdString(), "TR49M V3.0a");
        QWidget* update = window.ControlWidget(IDC_UPDATE);
        ASSERT_TRUE(update->isEnabled());

        QTest::mouseClick(update, Qt::LeftButton);

        // The whole update runs inside the mouse click, so both boxes are already answered and
        // recorded here.
        ASSERT_EQ(boxes.size(), 2u);
        // Only the beginning of the text is compared; rfind with position 0 matches nowhere but at
        // the start.
        EXPECT_EQ(boxes[0].rfind("Attention: The module was sucessfully updated.", 0), 0u) << boxes[0];
        EXPECT_EQ(boxes[1], "Question: Do you wish to update another TR49M ?");
        // Yes to another module puts the dialog back to its state before Connect: no device shown
        // and Update disabled.
        EXPECT_FALSE(update->isEnabled());
        EXPECT_EQ(device->text().toStdString(), "");
        // The simulator is still running, so the flash is copied out under its lock and compared
        // afterwards.
        const std::vector<uint8_t> flash = line.Locked([&] { return loader->Loader().Flash(); });
        EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin() + 0x20));

        QTest::mouseClick(window.ControlWidget(IDC_CONNECT), Qt::LeftButton);
        EXPECT_EQ(device->text().toStdString(), "TR49M V3.10");
        answerer.stop();
    }
    line.Stop();
    ResetComMap();
}

// The window keeps the update history as the terminal does: one line per
// Update run, with the front end "window" and the first error box.
TEST(QtUpdateTest, UpdateRunsGoIntoTheHistory)
{
    static int argc = 1;
    static char name[] = "test_qt";
    static char* argv[] = {name, nullptr};
    std::unique_ptr<QApplication> ownApp;
    if (QApplication::instance() == nullptr) {
        ownApp = std::make_unique<QApplication>(argc, argv);
    }

    TempTree tree;
    std::string file = "TR49M\n;\n;\n";
    for (unsigned r = 0; r < 4; ++r) {
        file += Record(static_cast<uint16_t>(0x20 + r * 16), std::vector<uint8_t>(16, static_cast<uint8_t>(r))) + "\n";
    }
    file += ":00000001FF\n";
    tree.MakeFile("TR49M_1/TR49M3.10", file);

    sim::ModuleConfig config;
    config.type = "TR49M";
    config.extended = true;
    config.softwareMajor = 3;
    config.softwareMinor = 0x0A;
    config.hardwareRevision = 1;
    config.speedCode = '2';
    auto module = std::make_shared<sim::ModuleEmulator>(config);
    sim::BootLoaderConfig boot;
    boot.erase = sim::EraseKindOfFamily("TR49M", config.bootMajor);
    boot.newSoftware = {3, 0x10};
    module->AddHandler(std::make_shared<sim::BootLoaderHandler>(boot));
    sim::SerialSim line(module);
    ASSERT_TRUE(line.Start());
    ResetComMap(true);
    MapComPort(1, line.SlavePath());

    const std::string historyPath = tree.Path("state/history.jsonl");
    std::vector<std::string> warnings;
    // The recorder is declared outside the block because the window holds a pointer to it.
    UpdateHistoryRecorder recorder(historyPath, "window", [&](const std::string& w) { warnings.push_back(w); });
    {
        HistoryWindow window(&recorder);
        CTR02UpdateDlg dlg(window);
        dlg.SetProgramDirectoryOverride(tree.Root());
        window.Attach(&dlg);
        // Install comes after the window knows its dialog and before the dialog is initialised.
        window.Install(dlg);
        dlg.OnInitDialog();
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

        QTimer answerer;
        QObject::connect(&answerer, &QTimer::timeout, [] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr) {
                return;
            }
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
        // The good file first; then only a file for another module type is offered.
        for (const char* version : {"TR49M3.10", "TR49M3.00"}) {
            // Each pass connects anew, since the answer Yes after the first update has cleared the
            // device and disabled Update.
            QTest::mouseClick(window.ControlWidget(IDC_CONNECT), Qt::LeftButton);
            auto* list = qobject_cast<QComboBox*>(window.ControlWidget(IDC_VERSION));
            ASSERT_NE(list, nullptr);
            ASSERT_EQ(list->currentText().toStdString(), version);
            QTest::mouseClick(window.ControlWidget(IDC_UPDATE), Qt::LeftButton);
            // The swap prepares the second pass: the new file is named for TR49M but its first
            // line says TR02A. After the second pass remove finds nothing, which is no error, and
            // the same file is written again.
            std::filesystem::remove(tree.Path("TR49M_1/TR49M3.10"));
            tree.MakeFile("TR49M_1/TR49M3.00", "TR02A\n;\n;\n:00000001FF\n");
        }
        answerer.stop();
    }
    line.Stop();
    ResetComMap();

    EXPECT_TRUE(warnings.empty());
    std::ifstream in(historyPath);
    std::vector<HistoryEntry> entries;
    std::string text;
    // Each line must parse by itself; a bad one ends the test with the parser's message.
    while (std::getline(in, text)) {
        std::string error;
        auto entry = ParseHistoryLine(text, error);
        ASSERT_TRUE(entry) << error;
        entries.push_back(*entry);
    }
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].frontEnd, "window");
    EXPECT_EQ(entries[0].port, "COM 1");
    EXPECT_EQ(entries[0].device, line.SlavePath());
    EXPECT_EQ(entries[0].before, "TR49M V3.0a");
    EXPECT_EQ(entries[0].file, "TR49M_1/TR49M3.10");
    // The hash is taken over the text given to MakeFile, line ends included.
    EXPECT_EQ(entries[0].sha256, Sha256Hex(file));
    EXPECT_EQ(entries[0].result, 0);
    EXPECT_EQ(entries[0].error, "");
    // The second run starts from the version that the first one programmed.
    EXPECT_EQ(entries[1].before, "TR49M V3.10");
    EXPECT_EQ(entries[1].file, "TR49M_1/TR49M3.00");
    // The refused file still leaves an entry, whose result is the number shown in the error box.
    EXPECT_EQ(entries[1].result, 42);
    EXPECT_EQ(entries[1].error, "Data file not for this module type !\nError Code: 42");
}

}  // namespace
