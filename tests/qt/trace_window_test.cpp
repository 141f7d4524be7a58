// The window's wire trace: a Connect and an Update clicked in the Qt window
// leave both directions of the whole exchange, the step and the verdict; the
// program's --trace option starts it.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/TR02UpdateDlg.h"
#include "app/qt/qt_dialog_window.h"
#include "app/resource.h"
#include "common/wire_trace.h"
#include "serial/com_map.h"
#include "sim/boot_loader.h"
#include "sim/module_emulator.h"
#include "sim/serial_sim.h"
#include "tests/support/temp_tree.h"

namespace {

// Runs one complete Connect and Update through the Qt window with the wire trace on, then searches
// the trace file for lines that must be in it. The trace is opened before the window exists and
// closed after it is destroyed, so it spans the whole session and is finished when read. Each line
// is cut after its first space and the remainder compared by its start, so the checks depend
// neither on the leading field nor on the order of the lines.
std::vector<std::string> Rests(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> rests;
    std::string line;
    while (std::getline(in, line)) {
        // In a line without a space find gives npos, and npos + 1 wraps to 0, so the line is kept
        // whole.
        rests.push_back(line.substr(line.find(' ') + 1));
    }
    return rests;
}

bool Holds(const std::vector<std::string>& rests, const std::string& start)
{
    for (const auto& r : rests) {
        // rfind with position 0 can match only at the very start, which makes this a prefix test;
        // more bytes may follow on the traced line.
        if (r.rfind(start, 0) == 0) {
            return true;
        }
    }
    return false;
}

TEST(QtTraceTest, AnUpdateInTheWindowLeavesBothDirectionsTheStepAndTheVerdict)
{
    static int argc = 1;
    static char name[] = "test_qt";
    static char* argv[] = {name, nullptr};
    // Declared before the window so that it is destroyed after it; it stays null when an
    // application already exists, as Qt allows only one.
    std::unique_ptr<QApplication> ownApp;
    if (QApplication::instance() == nullptr) {
        ownApp = std::make_unique<QApplication>(argc, argv);
    }

    TempTree tree;
    // One data record of 4 bytes at 0x0020, then the end record.
    tree.MakeFile("TR49M_1/TR49M3.10", "TR49M\r\n;\r\n;\r\n:0400200001020304D2\r\n:00000001FF\r\n");
    sim::ModuleConfig config;
    config.type = "TR49M";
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

    const std::string trace = tree.Path("window.trace");
    std::string error;
    ASSERT_TRUE(wire_trace::Open(trace, error)) << error;
    {
        QtDialogWindow window;
        CTR02UpdateDlg dlg(window);
        dlg.SetProgramDirectoryOverride(tree.Root());
        window.Attach(&dlg);
        dlg.OnInitDialog();
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        QTimer answerer;
        // A modal box holds up the click that raised it, but timers still fire in its event loop,
        // so this is what lets the run continue. Yes is preferred, OK is the fallback, and a box
        // with neither stays open.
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
        QTest::mouseClick(window.ControlWidget(IDC_CONNECT), Qt::LeftButton);
        QTest::mouseClick(window.ControlWidget(IDC_UPDATE), Qt::LeftButton);
        answerer.stop();
    }
    wire_trace::Close();
    line.Stop();
    ResetComMap();

    const std::vector<std::string> rests = Rests(trace);
    // Joined only to be printed when a check fails.
    std::string all;
    for (const auto& r : rests) {
        all += r + "\n";
    }
    // The identification both ways, the speed raised, the data record out
    // (":0400200001020304D2" in hexadecimal) and the loader's answer back.
    EXPECT_TRUE(Holds(rests, "> COM1 3A 30 31 30 30 30 30 30 35 30 31 66 39")) << rests.size();
    // These bytes are the text TR49M, the type configured above.
    EXPECT_TRUE(Holds(rests, "< COM1 54 52 34 39 4D")) << all;
    EXPECT_TRUE(Holds(rests, "speed COM1 57600"));
    // The record travels as text, one byte for each character: 3A is the colon, 30 34 the length
    // 04, and 44 32 the checksum D2, which is 0x100 less the sum 04 + 20 + 01 + 02 + 03 + 04 = 2E.
    EXPECT_TRUE(Holds(rests, "> COM1 3A 30 34 30 30 32 30 30 30 30 31 30 32 30 33 30 34 44 32")) << all;
    EXPECT_TRUE(Holds(rests, "< COM1 2E"));
    EXPECT_TRUE(Holds(rests, "step - programmed 0 controller"));
    EXPECT_TRUE(Holds(rests, "verdict - 0 updated"));
}

}  // namespace
