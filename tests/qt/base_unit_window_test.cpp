// The base-unit road in the real window: Connect against an emulated base unit
// fills the slot panel, Update programs the ticked slots and colours their
// labels. Pauses of the workflows run in virtual time; the boxes are answered
// as they come up.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <memory>
#include <string>
#include <vector>

#include "app/TR02UpdateDlg.h"
#include "app/qt/qt_dialog_window.h"
#include "app/resource.h"
#include "serial/com_map.h"
#include "sim/base_unit_emulator.h"
#include "sim/demo_tree.h"
#include "sim/serial_sim.h"
#include "sim/slot_demo_tree.h"
#include "tests/support/temp_tree.h"

namespace {

// The Qt window with the workflows' pauses in virtual time.
class VirtualTimeWindow : public QtDialogWindow {
public:
    // Returns at once and only adds up the requested time, so a workflow that pauses for seconds
    // finishes quickly and the test can still check in sleptMs that the pause was asked for.
    void Sleep(unsigned ms) override { sleptMs += ms; }
    unsigned long long sleptMs = 0;
};

// The fixture only declares the emulated line, window and dialog; the test builds them itself
// because the line needs the base unit's configuration first. TearDown therefore has to cope with
// a test that stopped early at an ASSERT.
class QtBaseUnitTest : public ::testing::Test {
protected:
    // Qt allows one QApplication per process, so the suite shares it. argc and argv are static
    // because QApplication keeps references to them and they must live as long as it does.
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "test_qt";
        static char* argv[] = {name, nullptr};
        app = std::make_unique<QApplication>(argc, argv);
    }
    static void TearDownTestSuite() { app.reset(); }

    // The order matters: the timer stops first, so its lambda cannot fire during the teardown, and
    // the dialog goes before the window it was constructed on. The line may still be null when the
    // test failed before creating it.
    void TearDown() override {
        boxTimer.stop();
        dlg.reset();
        window.reset();
        if (line) line->Stop();
        ResetComMap(false);
    }

    // Every box that comes up: its text is kept, and it is answered.
    void AnswerBoxes() {
        // A modal box runs its own event loop inside the click that raised it, so the code after
        // that click cannot answer it. The timer still fires in that inner loop and presses the
        // button from there.
        QObject::connect(&boxTimer, &QTimer::timeout, [this] {
            // The cast gives null both when no modal widget is up and when it is not a message
            // box, and the tick then does nothing.
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            boxes.push_back(box->text().toStdString());
            // Version conflicts are overridden; "update another" is declined.
            QAbstractButton* button =
                box->button(box->windowTitle() == "Version conflict" ? QMessageBox::Yes : QMessageBox::No);
            // A box without the preferred Yes or No button is a plain notice and gets OK.
            if (!button) button = box->button(QMessageBox::Ok);
            if (button) button->click();
        });
        boxTimer.start(20);
    }

    // The pixels of a slot label in its state colour.
    int ColouredPixels(int slotIndex, const QColor& colour) {
        // slotIndex counts from 0, so 0 is the label of slot 1. The label is rendered off the
        // widget and compared by exact colour; blended pixels at the edges of the text don't
        // count, which is why the callers only ask for none or more than none.
        const QImage image = window->ControlWidget(kSlotTypeIds[slotIndex])->grab().toImage();
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixelColor(x, y).rgb() == colour.rgb()) ++n;
        return n;
    }

    static std::unique_ptr<QApplication> app;
    TempTree tree;
    std::unique_ptr<sim::SerialSim> line;
    std::unique_ptr<VirtualTimeWindow> window;
    std::unique_ptr<CTR02UpdateDlg> dlg;
    QTimer boxTimer;
    std::vector<std::string> boxes;
};

std::unique_ptr<QApplication> QtBaseUnitTest::app;

TEST_F(QtBaseUnitTest, ConnectFillsThePanelAndUpdateColoursTheSlots) {
    sim::BaseUnitConfig config;
    config.slotCount = 8;
    std::optional<sim::SlotModuleConfig> good = sim::SlotModuleOf(0x53);
    std::optional<sim::SlotModuleConfig> refusing = sim::SlotModuleOf(0x63);
    std::optional<sim::SlotModuleConfig> shownOnly = sim::SlotModuleOf(0x52);
    ASSERT_TRUE(good && refusing && shownOnly);
    good->eraseTime = std::chrono::milliseconds(20);
    // It comes back running what the demo file holds (the run reads it back).
    good->boot.versionInFlash = sim::DemoFirmwareVersion;
    refusing->boot.eraseLetter = 'A';
    config.Seat(1, *good);
    config.Seat(2, *refusing);
    config.Seat(3, *shownOnly);
    for (unsigned slot = 4; slot <= 8; ++slot) config.Seat(slot, *sim::SlotModuleOf(0x42));
    std::string error;
    ASSERT_TRUE(sim::WriteBaseUnitDemoTree(tree.Root(), config, error)) << error;
    line = std::make_unique<sim::SerialSim>(std::make_shared<sim::BaseUnitEmulator>(config));
    ASSERT_TRUE(line->Start());
    ResetComMap(true);
    MapComPort(1, line->SlavePath());

    window = std::make_unique<VirtualTimeWindow>();
    dlg = std::make_unique<CTR02UpdateDlg>(*window);
    dlg->SetProgramDirectoryOverride(tree.Root());
    window->Attach(dlg.get());
    dlg->OnInitDialog();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    AnswerBoxes();

    QTest::mouseClick(window->ControlWidget(IDC_COM1), Qt::LeftButton);
    QTest::mouseClick(window->ControlWidget(IDC_BASE_UNIT), Qt::LeftButton);
    ASSERT_FALSE(window->ControlWidget(IDC_SLOT_GROUP)->isHidden());
    QTest::mouseClick(window->ControlWidget(IDC_CONNECT), Qt::LeftButton);

    EXPECT_TRUE(boxes.empty());
    // The panel belongs to the unit on this port: neither another port nor
    // network mode can be chosen until the run has ended.
    EXPECT_FALSE(window->ControlWidget(IDC_COM_PORT)->isEnabled());
    EXPECT_FALSE(window->ControlWidget(IDC_TFTP)->isEnabled());
    QTest::mouseClick(window->ControlWidget(IDC_TFTP), Qt::LeftButton);
    EXPECT_FALSE(qobject_cast<QCheckBox*>(window->ControlWidget(IDC_TFTP))->isChecked());
    auto label = [&](int i) { return window->GetText(kSlotTypeIds[i]); };
    EXPECT_EQ(label(0), "TQ424");
    EXPECT_EQ(label(1), "TQ40C");
    EXPECT_EQ(label(2), "TQ19_");
    EXPECT_TRUE(window->ControlWidget(kSlotTypeIds[8])->isHidden()) << "a TQ13A has eight slots";
    auto* check1 = qobject_cast<QCheckBox*>(window->ControlWidget(IDC_SLOT1_CHECK));
    auto* check3 = qobject_cast<QCheckBox*>(window->ControlWidget(IDC_SLOT3_CHECK));
    auto* list1 = qobject_cast<QComboBox*>(window->ControlWidget(IDC_SLOT1_VERSION));
    ASSERT_TRUE(check1 && check3 && list1);
    EXPECT_TRUE(check1->isChecked() && check1->isEnabled());
    EXPECT_FALSE(check3->isChecked() || check3->isEnabled());
    ASSERT_GE(list1->count(), 2);
    EXPECT_TRUE(list1->isEnabled());
    // The technician picks another file for slot 1: the version it runs.
    list1->setCurrentIndex(1);
    emit list1->activated(1);
    EXPECT_EQ(dlg->BaseUnit().rows[0].m_szSlotFile, list1->itemText(1).toStdString());
    const QColor grey(192, 192, 192);
    EXPECT_GT(ColouredPixels(0, grey), 0) << "idle slots are grey";

    ASSERT_TRUE(window->ControlWidget(IDC_UPDATE)->isEnabled());
    QTest::mouseClick(window->ControlWidget(IDC_UPDATE), Qt::LeftButton);

    EXPECT_EQ(dlg->BaseUnit().rows[0].state, SLOT_UPDATED);
    EXPECT_EQ(dlg->BaseUnit().rows[1].state, SLOT_FAILED);
    EXPECT_EQ(dlg->BaseUnit().rows[2].state, SLOT_SKIPPED);
    EXPECT_GT(ColouredPixels(0, QColor(0, 255, 0)), 0) << "updated: green";
    EXPECT_GT(ColouredPixels(1, QColor(255, 0, 0)), 0) << "failed: red";
    EXPECT_GT(ColouredPixels(2, grey), 0) << "skipped: grey";
    EXPECT_EQ(ColouredPixels(0, QColor(255, 0, 0)), 0);
    EXPECT_GE(window->sleptMs, 5000u) << "the pause after the boot switch went through the hook";
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.front().rfind("This software version is already", 0), 0u) << boxes.front();
}

}  // namespace
