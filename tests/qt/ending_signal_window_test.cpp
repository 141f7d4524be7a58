// An ending signal while the window programs a module (log-out, shutdown, the
// terminal it was started from closed): the run ends as an aborted one, its history
// line is written, the port is released and the window closes; a signal while
// nothing runs closes the window at once.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <csignal>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/TR02UpdateDlg.h"
#include "app/qt/ending_signals.h"
#include "app/qt/history_window.h"
#include "app/qt/qt_dialog_window.h"
#include "app/resource.h"
#include "app/update_history.h"
#include "serial/com_map.h"
#include "serial/serial_port.h"
#include "sim/boot_loader.h"
#include "sim/module_emulator.h"
#include "sim/serial_sim.h"
#include "tests/support/temp_tree.h"

namespace {

// Sends real signals to the test's own process and checks how window and dialog end, once in the
// middle of programming for each of four signals and once while idle. The first test builds a
// firmware file from the hex records made here, lets a simulated module fall silent partway, and
// has a polling timer send the signal as soon as the status shows programming. The click on Update
// returns when the run is over, so the checks after it see the end state: verdict, released port,
// hidden window and history line.
std::string Record(uint16_t address, uint8_t fill) {
    char text[8];
    std::string line = ":10";
    unsigned sum = 0x10 + (address >> 8) + (address & 0xFF);
    std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(address));
    line += std::string(text) + "00";
    for (int i = 0; i < 16; ++i) {
        std::snprintf(text, sizeof text, "%02X", static_cast<unsigned>(fill));
        line += text;
        sum += fill;
    }
    // The checksum is the two's complement of the sum's low byte, so all bytes of a record add up
    // to 0 modulo 256. Address 0x0020 with fill 0 sums to 0x10 + 0x20 = 0x30 and gives D0. The
    // outer mask turns 0x100 into 00 when the low byte is zero.
    std::snprintf(text, sizeof text, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
    return line + text;
}

// The application of one test, unless another test made one already.
std::unique_ptr<QApplication> OwnApp() {
    // Static because QApplication refers to argc and argv until it is destroyed, long after this
    // function has returned.
    static int argc = 1;
    static char name[] = "test_qt";
    static char* argv[] = {name, nullptr};
    if (QApplication::instance() != nullptr) return nullptr;
    return std::make_unique<QApplication>(argc, argv);
}

// A null widget or one that is not a label gives an empty string, so the watcher below finds no
// match and just polls again.
std::string QtText(QWidget* w) {
    if (auto* label = qobject_cast<QLabel*>(w)) return label->text().toStdString();
    return {};
}

TEST(QtEndingSignalTest, SignalsInTheRecordsEndTheRunAsAbortedWithItsHistoryLine) {
    const std::unique_ptr<QApplication> app = OwnApp();
    for (const int signal : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
        SCOPED_TRACE(sigabbrev_np(signal));
        TempTree tree;
        std::string file = "TR49M\n;\n;\n";
        // 24 adjoining blocks of 16 bytes, from 0x0020 to 0x019F. The module goes silent after
        // record 5, so plenty are still to be sent when the signal arrives.
        for (unsigned r = 0; r < 24; ++r) file += Record(static_cast<uint16_t>(0x20 + r * 16), static_cast<uint8_t>(r)) + "\n";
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
        // The module stops answering: the window certainly waits in the
        // records when the signal comes.
        boot.silentAfterRecord = 5;
        module->AddHandler(std::make_shared<sim::BootLoaderHandler>(boot));
        sim::SerialSim line(module);
        ASSERT_TRUE(line.Start());
        ResetComMap(true);
        MapComPort(1, line.SlavePath());

        const std::string historyPath = tree.Path("history.jsonl");
        UpdateHistoryRecorder recorder(historyPath, "window", [](const std::string&) {});
        std::vector<std::string> boxes;
        {
            // The inner block destroys dialog, signal handling and window before the port is
            // opened again and the history is read. The recorder is declared outside it because
            // the window is given its address.
            HistoryWindow window(&recorder);
            EndingSignals endingSignals(window);
            // Without handling in place, the default action of these signals would end the test
            // process itself, so the test must not go on to send one.
            ASSERT_TRUE(endingSignals.Installed());
            CTR02UpdateDlg dlg(window);
            dlg.SetProgramDirectoryOverride(tree.Root());
            window.Attach(&dlg);
            window.Install(dlg);
            dlg.OnInitDialog();
            window.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

            bool sent = false;
            QTimer watcher;
            // The test is stuck inside the click on Update while the module is programmed, so only
            // a timer served during the run can act. Each tick deals with an open box first and
            // looks at the status only when there is none.
            QObject::connect(&watcher, &QTimer::timeout, [&] {
                if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                    boxes.push_back(box->text().toStdString());
                    QAbstractButton* button = box->button(QMessageBox::Yes);
                    if (button == nullptr) button = box->button(QMessageBox::Ok);
                    if (button != nullptr) button->click();
                    return;
                }
                // The status may still say programming on later ticks; the flag keeps it to one
                // signal for each run.
                if (!sent && QtText(window.ControlWidget(IDC_STATUS)).find("programming") != std::string::npos) {
                    sent = true;
                    ::kill(::getpid(), signal);
                }
            });
            watcher.start(10);
            QTest::mouseClick(window.ControlWidget(IDC_COM1), Qt::LeftButton);
            QTest::mouseClick(window.ControlWidget(IDC_CONNECT), Qt::LeftButton);
            ASSERT_TRUE(window.ControlWidget(IDC_UPDATE)->isEnabled());
            QTest::mouseClick(window.ControlWidget(IDC_UPDATE), Qt::LeftButton);
            watcher.stop();
            EXPECT_TRUE(sent);
            // No box waited for anybody: the run went on to its end by itself.
            EXPECT_TRUE(boxes.empty()) << boxes.front();
            EXPECT_EQ(dlg.Port(), nullptr);
            // Gives pending events time to be handled, since the window need not be hidden yet
            // when the click returns.
            QTest::qWait(50);
            EXPECT_FALSE(window.isVisible());
            ASSERT_TRUE(dlg.LastVerdict().has_value());
            EXPECT_EQ(dlg.LastVerdict()->kind, VerdictKind::Aborted);
            EXPECT_EQ(dlg.LastVerdict()->result, 1);
            // The dialog is declared after the window and so is destroyed first; detaching keeps
            // the window from holding a pointer to it.
            window.Attach(nullptr);
        }
        // The port is free: another program could open it exclusively now.
        ComPortHandle again;
        // Port 1 still maps to the simulated line here, so this has to come before the line is
        // stopped and the map reset.
        EXPECT_TRUE(OpenComPort(1, again));
        again.reset();
        std::ifstream in(historyPath);
        std::string entry;
        ASSERT_TRUE(std::getline(in, entry)) << "no history line";
        // The signal cut a record: the run is aborted, not a timeout of the module.
        EXPECT_NE(entry.find("\"result\":1,\"verdict\":\"aborted\""), std::string::npos) << entry;
        line.Stop();
        ResetComMap();
    }
}

TEST(QtEndingSignalTest, ASignalWhileNothingRunsClosesTheWindow) {
    const std::unique_ptr<QApplication> app = OwnApp();
    QtDialogWindow window;
    EndingSignals endingSignals(window);
    CTR02UpdateDlg dlg(window);
    window.Attach(&dlg);
    dlg.OnInitDialog();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ::kill(::getpid(), SIGTERM);
    // Nothing else processes events after the signal, so this wait is the window's chance to react
    // before it is checked.
    QTest::qWait(100);
    EXPECT_TRUE(dlg.IsEnding());
    EXPECT_FALSE(window.isVisible());
    window.Attach(nullptr);
}

}  // namespace
