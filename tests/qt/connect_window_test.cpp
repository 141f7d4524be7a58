// Connect in the real window: an emulated module on a pty and an update tree
// beside the program; the window shows the device and offers its versions,
// newest first.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <memory>

#include "app/TR02UpdateDlg.h"
#include "app/qt/qt_dialog_window.h"
#include "app/resource.h"
#include "serial/com_map.h"
#include "sim/module_emulator.h"
#include "sim/serial_sim.h"
#include "tests/support/temp_tree.h"

namespace {

// Sets up three version files and a simulated module, clicks a port and Connect in the window,
// then reads the controls to see what Connect put there. The simulated line sits behind a
// pseudo-terminal that the port map enters as port 1, so the dialog opens it through its ordinary
// serial path. The application is made once for the suite; the other members are filled in the
// test body, so any of them may still be null when a test stops early.
class QtConnectTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // QApplication keeps a reference to argc and uses argv for its whole life, so these must
        // outlive the call.
        static int argc = 1;
        static char name[] = "test_qt";
        static char* argv[] = {name, nullptr};
        app = std::make_unique<QApplication>(argc, argv);
    }
    static void TearDownTestSuite() { app.reset(); }

    // The dialog was built on the window, so it goes first. The line stops after both are gone,
    // and the map is reset last.
    void TearDown() override {
        dlg.reset();
        window.reset();
        if (line) line->Stop();
        ResetComMap(false);
    }

    static std::unique_ptr<QApplication> app;
    TempTree tree;
    std::unique_ptr<sim::SerialSim> line;
    std::unique_ptr<QtDialogWindow> window;
    std::unique_ptr<CTR02UpdateDlg> dlg;
};

std::unique_ptr<QApplication> QtConnectTest::app;

TEST_F(QtConnectTest, ShowsTheDeviceAndOffersItsVersionsNewestFirst) {
    tree.MakeFile("TR49M_1a/A1.00");
    tree.MakeFile("TR49M_1a/A1.10");
    // The lower-case name is made last and out of order: neither creation order nor a plain
    // descending byte sort, which would put a1.05 first, gives the expected list.
    tree.MakeFile("TR49M_1a/a1.05");
    sim::ModuleConfig config;
    config.type = "TR49M";
    // 0x1A matches the suffix of the directory TR49M_1a above.
    config.hardwareRevision = 0x1A;
    config.softwareMajor = 1;
    config.softwareMinor = 0x05;
    config.speedCode = '2';
    line = std::make_unique<sim::SerialSim>(std::make_shared<sim::ModuleEmulator>(config));
    ASSERT_TRUE(line->Start());
    ResetComMap(true);
    MapComPort(1, line->SlavePath());

    window = std::make_unique<QtDialogWindow>();
    dlg = std::make_unique<CTR02UpdateDlg>(*window);
    dlg->SetProgramDirectoryOverride(tree.Root());
    window->Attach(dlg.get());
    dlg->OnInitDialog();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));

    QTest::mouseClick(window->ControlWidget(IDC_COM1), Qt::LeftButton);
    QWidget* connect = window->ControlWidget(IDC_CONNECT);
    ASSERT_TRUE(connect->isEnabled());
    QTest::mouseClick(connect, Qt::LeftButton);

    auto* device = qobject_cast<QLineEdit*>(window->ControlWidget(IDC_DEVICE));
    auto* versions = qobject_cast<QComboBox*>(window->ControlWidget(IDC_VERSION));
    ASSERT_TRUE(device && versions);
    EXPECT_EQ(device->text().toStdString(), "TR49M V1.05");
    ASSERT_EQ(versions->count(), 3);
    EXPECT_EQ(versions->itemText(0).toStdString(), "A1.10");
    EXPECT_EQ(versions->itemText(1).toStdString(), "a1.05");
    EXPECT_EQ(versions->itemText(2).toStdString(), "A1.00");
    EXPECT_EQ(versions->currentIndex(), 0);
    EXPECT_TRUE(versions->isEnabled());
    EXPECT_TRUE(window->ControlWidget(IDC_UPDATE)->isEnabled());
    EXPECT_FALSE(connect->isEnabled());
    EXPECT_FALSE(window->ControlWidget(IDC_VERSION_LABEL)->isHidden());
    EXPECT_EQ(line->LineBaud(), 57600u);
    EXPECT_EQ(dlg->Module().m_szUpdateFile, "A1.10");
}

}  // namespace
