// The Qt window offscreen: every control of the template exists with its
// number, kind, text, place and initial state; clicks, keys and the close box
// reach the dialog; boxes carry their captions, icons and buttons.
#include <gtest/gtest.h>

#include <set>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QImage>
#include <QMenu>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QTest>
#include <QTimer>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "baseunit/slot_scan.h"
#include "app/TR02UpdateDlg.h"
#include "app/qt/qt_dialog_window.h"
#include "app/resource.h"
#include "serial/com_map.h"
#include "tests/support/lock_holder.h"
#include "tests/support/pty.h"

namespace {

// Label and Icon are both a QLabel, and Button, Radio and Check all derive from QAbstractButton,
// so the kinds are finer than a glance at the widget's base class shows. A new value needs its own
// case in IsKind; without one, IsKind falls through to false and every row of that kind fails.
enum class Kind { Button, Label, Icon, Group, Radio, Check, Edit, List, Progress };

// One row of the template. Position and size are in dialog units, not pixels, and go through
// DuToPixelsX and DuToPixelsY before they are compared. `visible` is the control's own show or
// hide flag, so it can be checked before the window itself is shown.
struct Expected {
    int id;
    Kind kind;
    const char* text;
    int x, y, w, h;
    bool enabled;
    bool visible;
};

// The dialog template as the layout table gives it.
std::vector<Expected> TemplateControls() {
    // The 30 controls outside the slot rows. Rows are aggregates, so the values must keep the
    // order of the fields in Expected. Two rows may share a rectangle when one starts hidden: the
    // serial port group and the group 1060 both lie at 10, 8 with 129 by 29.
    std::vector<Expected> rows = {
        {1000, Kind::Button, "&Connect", 89, 64, 50, 14, false, true},
        {1004, Kind::Label, "Select COM Port:", 15, 16, 33, 19, true, true},
        {1061, Kind::Icon, "", 103, 40, 20, 20, true, true},
        {1005, Kind::Label, "Connect the Tx Module", 10, 41, 76, 8, true, false},
        {1012, Kind::Label, "to your PC and press", 10, 49, 66, 8, true, false},
        {1006, Kind::Label, "the Connect buttom", 10, 57, 63, 8, true, false},
        {IDC_PORT_GROUP, Kind::Group, "Serial &Port:", 10, 8, 129, 29, true, true},
        {1013, Kind::Radio, "COM &1", 55, 15, 38, 10, true, true},
        {1014, Kind::Radio, "COM &2", 55, 25, 38, 10, true, true},
        {1015, Kind::Radio, "COM &3", 95, 15, 38, 10, true, true},
        {1016, Kind::Radio, "COM &4", 95, 25, 38, 10, true, true},
        {1009, Kind::Group, "Connected Device:", 10, 93, 129, 30, true, true},
        {1001, Kind::Edit, "", 18, 104, 115, 14, true, true},
        {1007, Kind::Label, "Select Update Version:", 13, 126, 74, 8, true, false},
        {1003, Kind::List, "", 89, 124, 50, 50, false, true},
        {1010, Kind::Group, "Programming Progress:", 10, 140, 129, 45, true, true},
        {1002, Kind::Progress, "", 15, 155, 120, 10, true, true},
        {1008, Kind::Button, "&Update", 89, 188, 50, 14, false, true},
        {1019, Kind::Button, "&Exit", 10, 188, 50, 14, true, true},
        {1021, Kind::Label, "programming controller flash...         ", 20, 170, 112, 8, true, false},
        {1020, Kind::Check, "LowSpeed", 90, 82, 47, 8, true, true},
        {1022, Kind::Check, "Update TQ4x/7x", 13, 81, 69, 8, true, true},
        {1023, Kind::Group, "TQ4x Update Only", 146, 7, 154, 196, false, true},
        {1018, Kind::List, "", 71, 19, 50, 50, true, true},
        {1059, Kind::Check, "Update via TFTP", 13, 68, 73, 10, true, true},
        {1060, Kind::Group, "Destination-IP-Addr.:", 10, 8, 129, 29, true, false},
        {1062, Kind::Edit, "", 13, 17, 29, 14, true, false},
        {1063, Kind::Edit, "", 45, 17, 29, 14, true, false},
        {1064, Kind::Edit, "", 77, 17, 29, 14, true, false},
        {1065, Kind::Edit, "", 107, 17, 29, 14, true, false},
    };
    // Control numbers of the nine slot rows, indexed by slot number minus one. The numbers have
    // gaps (1025 is followed by 1027, 1031 by 1034 and then 1055), so they are listed rather than
    // computed. The four tables must stay in step, as one index picks the whole row.
    const int type[9] = {1024, 1025, 1027, 1028, 1029, 1030, 1031, 1034, 1055};
    const int check[9] = {1032, 1033, 1035, 1036, 1037, 1038, 1039, 1042, 1056};
    const int verLabel[9] = {1040, 1041, 1043, 1044, 1045, 1046, 1047, 1053, 1057};
    const int version[9] = {1011, 1017, 1048, 1049, 1050, 1051, 1052, 1054, 1058};
    for (int k = 1; k <= 9; ++k) {
        // Slot rows are 20 units apart: slot 1 lies at y 20 and slot 9 at y 180. The tick sits 3
        // units lower and the list 1 unit higher than the labels, so slot 1 has them at 23 and 19.
        const int y = 20 * k;
        rows.push_back({type[k - 1], Kind::Label, "TQ xx", 149, y, 32, 11, false, true});
        rows.push_back({check[k - 1], Kind::Check, "", 184, y + 3, 8, 8, false, true});
        rows.push_back({verLabel[k - 1], Kind::Label, "Ver.:", 196, y, 42, 11, false, true});
        // The height of 50 covers the opened list, which is why it exceeds the 20 units between
        // two rows. The check on List rows uses it only as an upper bound.
        rows.push_back({version[k - 1], Kind::List, "", 244, y - 1, 50, 50, false, true});
    }
    return rows;
}

// qobject_cast gives null for a null pointer or another class, so both end as false instead of a
// crash. The casts to QPushButton, QRadioButton and QCheckBox do not overlap, because these
// classes are siblings.
bool IsKind(QWidget* w, Kind kind) {
    switch (kind) {
    case Kind::Button: return qobject_cast<QPushButton*>(w) != nullptr;
    case Kind::Label: return qobject_cast<QLabel*>(w) && qobject_cast<QLabel*>(w)->pixmap().isNull();
    // Only the pixmap separates an icon from a text label. An icon whose image did not load would
    // therefore count as a Label and fail its row.
    case Kind::Icon: return qobject_cast<QLabel*>(w) && !qobject_cast<QLabel*>(w)->pixmap().isNull();
    case Kind::Group: return qobject_cast<QGroupBox*>(w) != nullptr;
    case Kind::Radio: return qobject_cast<QRadioButton*>(w) != nullptr;
    case Kind::Check: return qobject_cast<QCheckBox*>(w) != nullptr;
    case Kind::Edit: return qobject_cast<QLineEdit*>(w) != nullptr;
    case Kind::List: return qobject_cast<QComboBox*>(w) != nullptr;
    case Kind::Progress: return qobject_cast<QProgressBar*>(w) != nullptr;
    }
    return false;
}

// Reads the text from the widget itself, independently of the window's GetText, so the two can be
// compared. QAbstractButton covers push buttons, radios and check boxes at once. Lists and the
// progress bar match no cast and give an empty string, which is what their rows hold.
QString WidgetText(QWidget* w) {
    if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
    if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
    if (auto* g = qobject_cast<QGroupBox*>(w)) return g->title();
    if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
    return {};
}

// Answers the next modal box with `button` once it is up, after `inspect` saw it.
void AnswerNextBox(QMessageBox::StandardButton button, std::function<void(QMessageBox*)> inspect) {
    // Has to be called before the call that opens the box, because that call blocks until the box
    // is closed. The zero timer fires when events are next processed, which is then inside the
    // box's own event loop. The lambda keeps copies of `button` and `inspect`, since this function
    // has returned by that time.
    QTimer::singleShot(0, [button, inspect] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            ADD_FAILURE() << "no message box is up";
            return;
        }
        inspect(box);
        // The click ends the box, so `inspect` has to run first. `button` must be one of the box's
        // standard buttons, as QMessageBox::button returns null for any other.
        box->button(button)->click();
    });
}

// Closes the About box once it is up (OK, or Escape), after `inspect` saw it.
void CloseNextAboutBox(bool byEscape, std::function<void(QDialog*)> inspect) {
    // Armed before the box opens, for the same reason as AnswerNextBox. The object name is checked
    // as well as the class, because a QMessageBox is a QDialog too and would pass the cast.
    QTimer::singleShot(0, [byEscape, inspect] {
        auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!box || box->objectName() != "aboutBox") {
            ADD_FAILURE() << "no About box is up";
            // Some other dialog is up. It is rejected so that the call that opened it returns and
            // the test ends with a failure instead of hanging.
            if (box) box->reject();
            return;
        }
        inspect(box);
        if (byEscape) QTest::keyClick(box, Qt::Key_Escape);
        else box->findChild<QPushButton*>("aboutOk")->click();
    });
}

// Fixture with one QApplication for the whole suite and a new pseudo terminal, window and dialog
// for each test. SetUp maps COM 2 and makes the window. A test maps any further ports it needs and
// then calls Start(), which makes the dialog and shows the window.
class QtWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // QApplication keeps a reference to argc and uses argv for as long as it lives, so these
        // have to be static and not locals of this function.
        static int argc = 1;
        static char name[] = "test_qt";
        static char* argv[] = {name, nullptr};
        app = std::make_unique<QApplication>(argc, argv);
    }
    // Runs after the last TearDown, so no widget of the fixture is left when the application
    // object goes. Widgets must not outlive it.
    static void TearDownTestSuite() { app.reset(); }

    void SetUp() override {
        ResetComMap(true);
        // A fatal failure in SetUp makes googletest skip the test body but still run TearDown. The
        // pointers are then null, which reset() accepts.
        ASSERT_TRUE(com2.Ok());
        MapComPort(2, com2.DevicePath());
        window = std::make_unique<QtDialogWindow>();
    }
    void TearDown() override {
        // The dialog was built on *window, so it goes first and the window after it.
        dlg.reset();
        window.reset();
        ResetComMap(false);
    }

    // Kept apart from SetUp so that a test can map more ports first, or look at the window before
    // OnInitDialog has changed it. The window gets its dialog through Attach before OnInitDialog
    // runs and before the first event can arrive.
    void Start() {
        dlg = std::make_unique<CTR02UpdateDlg>(*window);
        window->Attach(dlg.get());
        dlg->OnInitDialog();
        window->show();
        window->activateWindow();
        // A fatal assertion in a helper leaves only the helper. The test body would go on after a
        // failure here, with the window possibly not yet exposed.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    // Gives null when the id is unknown or the control is of another class. Most callers use the
    // result without a check, so W has to match the kind the template gives for that id.
    template <typename W>
    W* Widget(int id) {
        return qobject_cast<W*>(window->ControlWidget(id));
    }

    static std::unique_ptr<QApplication> app;
    // Members are destroyed in reverse order of declaration: dialog, window, then the pseudo
    // terminal. Keep this order, so that the device behind COM 2 outlasts the dialog that may have
    // it open.
    PtyPair com2;
    std::unique_ptr<QtDialogWindow> window;
    std::unique_ptr<CTR02UpdateDlg> dlg;
};

std::unique_ptr<QApplication> QtWindowTest::app;

}  // namespace

// Start() is left out on purpose: there is no dialog yet, so the states checked are those the
// window has straight after its construction.
TEST_F(QtWindowTest, EveryControlOfTheTemplateAtItsPlaceInItsInitialState) {
    QtDialogWindow& w = *window;
    EXPECT_EQ(w.windowTitle(), "Vexa TR/TQ Module Update");
    EXPECT_EQ(w.width(), w.DuToPixelsX(310));
    EXPECT_EQ(w.height(), w.DuToPixelsY(207));
    // Dialog units follow the font: 4 horizontal units are one average character.
    const QFontMetrics fm(w.font());
    // The string has 52 letters, so its width divided by 52 is the average character. With a width
    // of 364 pixels the average is 7.0: a base unit of 7 passes and one of 8 is outside the
    // tolerance of 0.5.
    EXPECT_NEAR(fm.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") / 52.0, w.BaseUnitX(), 0.5);
    EXPECT_EQ(w.BaseUnitY(), fm.height());

    const std::vector<Expected> rows = TemplateControls();
    // 30 single controls and 9 slots with 4 controls each. A change to the template has to change
    // these numbers too.
    EXPECT_EQ(rows.size(), 30u + 36u);
    // Direct children only, so that the inner widgets of a combo box are not counted. Children
    // without the controlId property are passed over as well. An equal count here, together with
    // the lookup of every row below, shows that the window has the template's controls and no
    // others.
    const QList<QWidget*> all = w.findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    int withId = 0;
    for (QWidget* c : all)
        if (c->property("controlId").isValid()) ++withId;
    EXPECT_EQ(withId, static_cast<int>(rows.size())) << "no control beyond the template";

    for (const Expected& e : rows) {
        SCOPED_TRACE(e.id);
        QWidget* c = w.ControlWidget(e.id);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->parentWidget(), &w);
        EXPECT_EQ(c->property("controlId").toInt(), e.id);
        EXPECT_TRUE(IsKind(c, e.kind));
        EXPECT_EQ(WidgetText(c).toStdString(), e.text);
        EXPECT_EQ(w.GetText(e.id), e.text);
        EXPECT_EQ(c->isEnabled(), e.enabled);
        // isHidden() is the control's own flag. isVisible() would be false for every control here,
        // because the window has not been shown.
        EXPECT_EQ(!c->isHidden(), e.visible);
        EXPECT_EQ(c->x(), w.DuToPixelsX(e.x));
        EXPECT_EQ(c->y(), w.DuToPixelsY(e.y));
        if (e.kind == Kind::Icon) {
            EXPECT_EQ(c->size(), QSize(32, 32));  // an icon control takes the icon's size
        } else if (e.kind == Kind::List) {
            // Closed, a drop-down list is one line high; the template's height includes its list.
            EXPECT_EQ(c->width(), w.DuToPixelsX(e.w));
            EXPECT_LT(c->height(), w.DuToPixelsY(e.h));
        } else {
            EXPECT_EQ(c->width(), w.DuToPixelsX(e.w));
            EXPECT_EQ(c->height(), w.DuToPixelsY(e.h));
        }
    }

    // Kinds in detail.
    EXPECT_TRUE(Widget<QLineEdit>(IDC_DEVICE)->isReadOnly());
    // Relies on the four address fields having consecutive numbers, as do the other loops from
    // IDC_IP1 to IDC_IP4.
    for (int id = IDC_IP1; id <= IDC_IP4; ++id) {
        auto* e = Widget<QLineEdit>(id);
        EXPECT_EQ(e->alignment() & Qt::AlignHCenter, Qt::AlignHCenter);
        int pos = 0;
        QString typed = "1a";
        // Invalid is the result that makes a QLineEdit refuse the key. Intermediate would let the
        // letter into the field. validate() takes the text and position by non-const reference,
        // hence the two variables.
        EXPECT_EQ(e->validator()->validate(typed, pos), QValidator::Invalid) << "digits only";
    }
    auto* progress = Widget<QProgressBar>(IDC_PROGRESS);
    EXPECT_EQ(progress->minimum(), 0);
    EXPECT_EQ(progress->maximum(), 100);
    // The IP group lies exactly over the serial port group.
    EXPECT_EQ(w.ControlWidget(IDC_IP_GROUP)->geometry(), w.ControlWidget(IDC_PORT_GROUP)->geometry());
}

// The time left is the bar's text, gone with the step it belongs to.
TEST_F(QtWindowTest, TimeLeftIsTheBarsTextUntilTheNextStatus) {
    Start();
    auto* progress = Widget<QProgressBar>(IDC_PROGRESS);
    EXPECT_FALSE(progress->isTextVisible());
    dlg->SetStatusText("programming controller flash...");
    // The second argument selects the wording: false gives "42 s left", while true, used further
    // down with 36, gives "at most 36 s left".
    dlg->SetTimeLeft(42, false);
    EXPECT_TRUE(progress->isTextVisible());
    EXPECT_EQ(progress->text().toStdString(), "42 s left");
    dlg->SetStatusText("programming controller flash...");  // the same step: it stays
    EXPECT_EQ(progress->text().toStdString(), "42 s left");
    EXPECT_EQ(window->ControlWidget(IDC_STATUS)->property("text").toString().toStdString(),
              "programming controller flash...");
    // A different text means a new step, so the time that belonged to the old one is taken off the
    // bar.
    dlg->SetStatusText("waiting for controller reset...");
    EXPECT_FALSE(progress->isTextVisible());
    dlg->SetTimeLeft(36, true);
    EXPECT_EQ(progress->text().toStdString(), "at most 36 s left");
    // A negative time stands for no estimate and hides the text again.
    dlg->SetTimeLeft(-1, false);
    EXPECT_FALSE(progress->isTextVisible());
}

TEST_F(QtWindowTest, OpensAtHalfWidthWithTheProbedPortsAndTheFocusOnExit) {
    // Taken before Start(), because OnInitDialog narrows the window to half. Read later, it would
    // already be the halved value.
    const int fullWidth = window->width();
    Start();
    EXPECT_EQ(window->width(), fullWidth / 2);
    EXPECT_EQ(dlg->FullWidth(), fullWidth);
    EXPECT_TRUE(window->ControlWidget(IDC_SLOT_GROUP)->isHidden());
    EXPECT_TRUE(window->ControlWidget(IDC_SLOT9_VERSION)->isHidden());
    // Only COM 2 exists.
    EXPECT_FALSE(window->ControlWidget(IDC_COM1)->isEnabled());
    EXPECT_TRUE(window->ControlWidget(IDC_COM2)->isEnabled());
    EXPECT_TRUE(window->ControlWidget(IDC_COM_PORT)->isHidden());
    EXPECT_EQ(window->ControlWidget(IDC_COM2)->toolTip().toStdString(), com2.DevicePath());
    EXPECT_EQ(window->CurrentCursor(), CursorShape::Arrow);
    // The focus arrives through window events some time after show(), so it is polled for up to
    // two seconds instead of being read once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == window->ControlWidget(IDC_EXIT); }, 2000));
}

// A port that is not offered says why in its tooltip: the disabled radio, or,
// with the list, the list itself for ports that exist or are mapped but fail.
TEST_F(QtWindowTest, TooltipsSayWhyAPortIsNotOffered) {
    PtyPair held;
    ASSERT_TRUE(held.Ok());
    // The holder has the terminal locked under a process id of its own, which the tooltip must
    // name. It has to live until the tooltips have been read. The mappings come before Start(), so
    // that the dialog finds them when it opens.
    LockHolder holder(held.SlavePath());
    ASSERT_TRUE(holder.Ok());
    MapComPort(1, held.SlavePath());
    MapComPort(3, "/nonexistent/ttyX");
    Start();
    window->ShowPortCauses();
    const std::string pid = std::to_string(holder.Pid());
    // A find() result of 0 means that the tooltip begins with this text. Whatever follows the PID
    // is left unchecked.
    EXPECT_EQ(window->ControlWidget(IDC_COM1)->toolTip().toStdString().find(held.SlavePath() + ": in use by PID " + pid),
              0u)
        << window->ControlWidget(IDC_COM1)->toolTip().toStdString();
    EXPECT_EQ(window->ControlWidget(IDC_COM3)->toolTip().toStdString(), "/nonexistent/ttyX: no such device");
    EXPECT_EQ(window->ControlWidget(IDC_COM2)->toolTip().toStdString(), com2.DevicePath()) << "offered: the device only";
}

TEST_F(QtWindowTest, ListOffersAMappedNumberAbove32AndNamesTheHeldOnes) {
    PtyPair com40;
    PtyPair held;
    ASSERT_TRUE(com40.Ok() && held.Ok());
    LockHolder holder(held.SlavePath());
    ASSERT_TRUE(holder.Ok());
    MapComPort(40, com40.DevicePath());
    MapComPort(41, held.SlavePath());
    Start();
    window->ShowPortCauses();
    auto* list = Widget<QComboBox>(IDC_COM_PORT);
    ASSERT_FALSE(list->isHidden());
    // The placeholder, Com 2 and Com 40. COM 41 is mapped but held, so it appears only in the
    // tooltip of the list. That puts Com 40 at index 2.
    ASSERT_EQ(list->count(), 3);
    EXPECT_EQ(list->itemText(2).toStdString(), "Com 40");
    EXPECT_EQ(list->itemData(2, Qt::ToolTipRole).toString().toStdString(), com40.DevicePath());
    const std::string tip = list->toolTip().toStdString();
    EXPECT_NE(tip.find("COM 41 (" + held.SlavePath() + "): in use by PID " + std::to_string(holder.Pid())),
              std::string::npos)
        << tip;
    EXPECT_EQ(tip.find("COM 40"), std::string::npos) << tip;

    // Choosing Com 40 opens it.
    list->setFocus(Qt::MouseFocusReason);
    // The focus makes the list drop its placeholder, which happens through events. Without this
    // wait the Down keys could still count the placeholder and end on the wrong port.
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->count() == 2; }, 2000));
    // Nothing is selected once the placeholder has gone, so the first Down lands on Com 2 and the
    // second on Com 40. ComIndex() is the port number minus one, hence 39.
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(list->currentText(), "Com 40");
    EXPECT_EQ(dlg->ComIndex(), 39);
    EXPECT_NE(dlg->Port(), nullptr);
}

TEST_F(QtWindowTest, ClickOnARadioReachesTheDialog) {
    Start();
    QTest::mouseClick(window->ControlWidget(IDC_COM2), Qt::LeftButton);
    EXPECT_EQ(dlg->ComIndex(), 1);
    EXPECT_NE(dlg->Port(), nullptr);
    EXPECT_TRUE(Widget<QRadioButton>(IDC_COM2)->isChecked());
    EXPECT_TRUE(window->ControlWidget(IDC_CONNECT)->isEnabled());
    // The three hint labels are hidden in the template and appear once a port is chosen.
    for (int id : {IDC_HINT1, IDC_HINT2, IDC_HINT3}) EXPECT_FALSE(window->ControlWidget(id)->isHidden());
    // A click on the checked radio keeps it checked.
    QTest::mouseClick(window->ControlWidget(IDC_COM2), Qt::LeftButton);
    EXPECT_TRUE(Widget<QRadioButton>(IDC_COM2)->isChecked());
}

TEST_F(QtWindowTest, ListOffersPortsWithTheirDevicesAndDropsThePlaceholderOnFocus) {
    PtyPair com5;
    ASSERT_TRUE(com5.Ok());
    MapComPort(5, com5.DevicePath());
    Start();
    auto* list = Widget<QComboBox>(IDC_COM_PORT);
    ASSERT_FALSE(list->isHidden());
    EXPECT_TRUE(window->ControlWidget(IDC_COM1)->isHidden());
    ASSERT_EQ(list->count(), 3);
    EXPECT_EQ(list->currentText(), "SelectCom");
    EXPECT_EQ(list->itemData(2, Qt::ToolTipRole).toString().toStdString(), com5.DevicePath());

    list->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->count() == 2; }, 2000));
    EXPECT_EQ(list->currentIndex(), -1) << "the placeholder went, and nothing else is chosen";
    // Losing the placeholder must not count as a choice, so no port may have been opened yet.
    EXPECT_EQ(dlg->Port(), nullptr);

    // Choosing Com 5 with the keyboard as a user does.
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(list->currentText(), "Com 5");
    EXPECT_EQ(dlg->ComIndex(), 4);
    EXPECT_TRUE(window->ControlWidget(IDC_CONNECT)->isEnabled());
}

// Enter presses the push button that has the focus; elsewhere (a check box,
// the window itself) it does nothing. Escape ends the idle dialog.
TEST_F(QtWindowTest, EnterPressesTheFocusedPushButtonAndNothingElse) {
    Start();
    // A port is opened first because ending the dialog closes it. A non-null Port() below then
    // shows that Enter did not end the dialog, in addition to the window still being visible.
    QTest::mouseClick(window->ControlWidget(IDC_COM2), Qt::LeftButton);
    ASSERT_NE(dlg->Port(), nullptr);
    // Two check boxes and the read-only device field. Both keys are sent, since Qt reports the
    // main Return key and the keypad's Enter as different codes. Events are processed before the
    // checks, so that a close still in the queue would be noticed.
    for (int id : {IDC_LOWSPEED, IDC_BASE_UNIT, IDC_DEVICE}) {
        SCOPED_TRACE(id);
        QWidget* focused = window->ControlWidget(id);
        focused->setFocus();
        QTest::keyClick(focused, Qt::Key_Return);
        QTest::keyClick(focused, Qt::Key_Enter);
        QApplication::processEvents();
        EXPECT_TRUE(window->isVisible());
        EXPECT_NE(dlg->Port(), nullptr);
        EXPECT_FALSE(Widget<QCheckBox>(IDC_BASE_UNIT)->isChecked());
    }
    QTest::keyClick(window.get(), Qt::Key_Enter);
    EXPECT_TRUE(window->isVisible());

    // Connect on Enter: the emulated line stays silent, so the Connect runs
    // and ends with its box.
    QWidget* connectButton = window->ControlWidget(IDC_CONNECT);
    ASSERT_TRUE(connectButton->isEnabled());
    connectButton->setFocus();
    std::vector<std::string> boxes;
    // AnswerNextBox would not do here: its single shot could fire while Connect is still waiting
    // on the silent line, before any box is up. This timer looks every 10 ms instead, records the
    // caption of each box and presses OK.
    QTimer answerer;
    QObject::connect(&answerer, &QTimer::timeout, [&boxes] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            boxes.push_back(box->windowTitle().toStdString());
            box->button(QMessageBox::Ok)->click();
        }
    });
    answerer.start(10);
    QTest::keyClick(connectButton, Qt::Key_Return);
    answerer.stop();
    // Compares the whole list, so both no box at all and a second box fail.
    EXPECT_EQ(boxes, std::vector<std::string>{"Error message"}) << "Enter on the focused Connect did not press it";

    QWidget* exitButton = window->ControlWidget(IDC_EXIT);
    exitButton->setFocus();
    QTest::keyClick(exitButton, Qt::Key_Return);
    EXPECT_EQ(dlg->Port(), nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, 2000));
}

TEST_F(QtWindowTest, EscapeEndsTheIdleDialog) {
    Start();
    QTest::mouseClick(window->ControlWidget(IDC_COM2), Qt::LeftButton);
    // The key goes to the focused Exit button and not to the window, so this also covers its way
    // from a child control to the dialog.
    QTest::keyClick(window->ControlWidget(IDC_EXIT), Qt::Key_Escape);
    EXPECT_EQ(dlg->Port(), nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, 2000));
    EXPECT_EQ(window->result(), QDialog::Rejected);
}

// Tab from Exit, where the focus starts, goes round every control that takes
// the keyboard, the COM radio of the offered port among them.
TEST_F(QtWindowTest, TabReachesTheComRadios) {
    Start();
    window->ControlWidget(IDC_EXIT)->setFocus();
    std::set<int> reached;
    // 30 presses leave room for the order to wrap round, and the set absorbs controls met twice.
    // The focus widget is read again for each press, because every Tab moves it.
    for (int i = 0; i < 30; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        if (QWidget* f = QApplication::focusWidget(); f && f->property("controlId").isValid())
            reached.insert(f->property("controlId").toInt());
    }
    EXPECT_TRUE(reached.count(IDC_COM2)) << "Tab never reaches COM 2";
    EXPECT_TRUE(reached.count(IDC_EXIT));
    EXPECT_TRUE(reached.count(IDC_LOWSPEED));
}

// Yes/No questions have no Cancel: Escape and the close box leave the
// question up (Escape on "update another" must not end the program); only a
// button answers.
TEST_F(QtWindowTest, EscapeAndTheCloseBoxDoNotAnswerAQuestion) {
    Start();
    int stillUp = 0;
    // Capturing by reference is fine, as AskQuestion blocks until the lambda has clicked Yes. The
    // ASSERT inside leaves only the lambda.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        QTest::keyClick(box, Qt::Key_Escape);
        box->close();
        QApplication::processEvents();
        // Counted after the events have been processed, so that a delayed close would show. The
        // final value of 1 proves both that the lambda ran and that the box survived Escape and
        // close().
        if (QApplication::activeModalWidget() == box && box->isVisible()) ++stillUp;
        box->button(QMessageBox::Yes)->click();
    });
    EXPECT_EQ(dlg->AskQuestion("Do you wish to update another TR49M ?"), BoxAnswer::Yes);
    EXPECT_EQ(stillUp, 1);
}

TEST_F(QtWindowTest, WhileAWorkflowRunsEscapeAbortsTheWaitAndTheCloseBoxIsRefused) {
    Start();
    QTest::mouseClick(window->ControlWidget(IDC_COM2), Qt::LeftButton);
    {
        // Marks the dialog as busy until the end of the block, which stands in for a running
        // workflow. The same close() is refused inside the block and accepted after it.
        CTR02UpdateDlg::BusyScope busy(*dlg);
        QTest::keyClick(window.get(), Qt::Key_Escape);
        // Reading the flag also clears it: one Escape gives true once and then false, so a single
        // key press cannot abort a later wait as well.
        EXPECT_TRUE(CurrentUiHooks().EscapePressed());
        EXPECT_FALSE(CurrentUiHooks().EscapePressed());
        window->close();
        QApplication::processEvents();
        EXPECT_TRUE(window->isVisible());
        EXPECT_NE(dlg->Port(), nullptr);
    }
    window->close();
    EXPECT_EQ(dlg->Port(), nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, 2000));
}

// A port chosen while a workflow runs is refused (the open port stays under
// the transfer), and the window goes back to showing the port in use.
TEST_F(QtWindowTest, PortRefusedDuringAWorkflowLeavesTheOpenPortShown) {
    PtyPair com5;
    ASSERT_TRUE(com5.Ok());
    MapComPort(5, com5.DevicePath());
    Start();
    auto* list = Widget<QComboBox>(IDC_COM_PORT);
    ASSERT_FALSE(list->isHidden());
    list->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->count() == 2; }, 2000));
    QTest::keyClick(list, Qt::Key_Down);  // Com 2
    ASSERT_EQ(list->currentText(), "Com 2");
    ASSERT_EQ(dlg->ComIndex(), 1);
    // The pointer is kept so that the check under the busy scope can see the same port object
    // still in place, and not only the same index.
    const ComPort* open = dlg->Port();
    ASSERT_NE(open, nullptr);
    {
        CTR02UpdateDlg::BusyScope busy(*dlg);
        QTest::keyClick(list, Qt::Key_Down);  // Com 5, refused
        QApplication::processEvents();
        EXPECT_EQ(list->currentText(), "Com 2");
        EXPECT_EQ(dlg->Port(), open);
        EXPECT_EQ(dlg->ComIndex(), 1);
    }
    // Once the workflow has ended the choice is taken.
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(list->currentText(), "Com 5");
    EXPECT_EQ(dlg->ComIndex(), 4);
}

TEST_F(QtWindowTest, RadioRefusedDuringAWorkflowLeavesTheOpenPortChecked) {
    // COM 3 has a radio of its own, so the radios stay in use and the list does not replace them
    // as it does when COM 5 is mapped.
    PtyPair com3;
    ASSERT_TRUE(com3.Ok());
    MapComPort(3, com3.DevicePath());
    Start();
    QTest::mouseClick(window->ControlWidget(IDC_COM2), Qt::LeftButton);
    const ComPort* open = dlg->Port();
    ASSERT_NE(open, nullptr);
    {
        CTR02UpdateDlg::BusyScope busy(*dlg);
        QTest::mouseClick(window->ControlWidget(IDC_COM3), Qt::LeftButton);
        // A click on a radio normally checks it and unchecks its neighbours by itself. After a
        // refusal the window therefore has to undo Qt's own change on both buttons.
        EXPECT_FALSE(Widget<QRadioButton>(IDC_COM3)->isChecked());
        EXPECT_TRUE(Widget<QRadioButton>(IDC_COM2)->isChecked());
        EXPECT_EQ(dlg->Port(), open);
    }
}

TEST_F(QtWindowTest, BoxesHaveTheirCaptionIconAndButtons) {
    Start();
    // Set first so that there is a wait cursor to take away. Without it the override cursor check
    // inside the box would prove nothing.
    window->SetCursor(CursorShape::Wait);
    AnswerNextBox(QMessageBox::Ok, [](QMessageBox* box) {
        EXPECT_EQ(box->windowTitle(), "Error message");
        EXPECT_EQ(box->icon(), QMessageBox::Critical);
        EXPECT_EQ(box->text(), "Could not open serial port COM 7\nError Code: 17");
        EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
        EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the arrow while the box is up";
    });
    // Port 7 is not mapped in this test, so opening it fails and brings up the error box. The call
    // returns only after the box has been answered, and its false result reports the failure.
    EXPECT_FALSE(dlg->SelectComPort(7));

    AnswerNextBox(QMessageBox::No, [](QMessageBox* box) {
        EXPECT_EQ(box->windowTitle(), "Question");
        EXPECT_EQ(box->icon(), QMessageBox::Question);
        EXPECT_EQ(box->standardButtons(), QMessageBox::Yes | QMessageBox::No);
    });
    EXPECT_EQ(dlg->AskQuestion("Do you wish to update another TR30_ ?"), BoxAnswer::No);

    AnswerNextBox(QMessageBox::Yes, [](QMessageBox* box) {
        EXPECT_EQ(box->windowTitle(), "Version conflict");
        EXPECT_EQ(box->icon(), QMessageBox::Warning);
    });
    EXPECT_EQ(dlg->AskVersionConflict("older"), BoxAnswer::Yes);

}

// Nothing a technician has to read is cut: a nine-character version name in
// every version list, the whole box of every slot tick, and the end of a
// status text too long for its line (the middle gives way).
TEST_F(QtWindowTest, NothingIsClipped) {
    Start();
    // The slot panel is hidden when the dialog opens, so it has to be shown before its lists and
    // ticks are measured.
    dlg->ShowSlotPanel(true);
    const QString version = "TQ49M3.15";
    std::vector<int> lists(std::begin(kSlotVersionIds), std::end(kSlotVersionIds));
    lists.push_back(IDC_VERSION);
    for (int id : lists) {
        SCOPED_TRACE(id);
        window->AddListEntry(id, version.toStdString());
        window->SetListSelection(id, 0);
        auto* list = Widget<QComboBox>(id);
        // The option is filled in by hand to ask the style where it would put the text. Frame and
        // editable have to match how the list is drawn, because both influence the size of the
        // text field.
        QStyleOptionComboBox option;
        option.initFrom(list);
        option.currentText = list->currentText();
        option.editable = false;
        option.frame = true;
        const QRect field = list->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, list);
        // The style draws the text one pixel inside the field on each side.
        EXPECT_GE(field.width() - 2, list->fontMetrics().horizontalAdvance(version))
            << "the list's text field is " << field.width() << " pixels wide";
    }
    for (int id : kSlotCheckIds) {
        SCOPED_TRACE(id);
        auto* box = Widget<QCheckBox>(id);
        QStyleOptionButton option;
        option.initFrom(box);
        // The slot ticks are only 8 by 8 units, which may be less than the style needs for its
        // indicator. A control smaller than the indicator would cut off part of the box.
        const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
        EXPECT_TRUE(box->rect().contains(indicator)) << "indicator " << indicator.width() << " x " << indicator.height()
                                                     << " in " << box->width() << " x " << box->height();
    }
    const std::string gone = "COM 1 (/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0) went away";
    window->SetText(IDC_STATUS, gone);
    auto* status = Widget<QLabel>(IDC_STATUS);
    // The label holds the shortened text, while GetText and the tooltip give the full one. Code
    // that reads the status back must go through GetText, not through the label.
    const QString shown = status->text();
    EXPECT_TRUE(shown.endsWith("went away")) << shown.toStdString();
    EXPECT_TRUE(shown.startsWith("COM 1 (")) << shown.toStdString();
    EXPECT_LE(status->fontMetrics().horizontalAdvance(shown), status->width());
    EXPECT_EQ(window->GetText(IDC_STATUS), gone);
    EXPECT_EQ(status->toolTip().toStdString(), gone);
    // A text that fits is shown as it is, without a tooltip.
    window->SetText(IDC_STATUS, "programming controller flash...         ");
    EXPECT_EQ(status->text().toStdString(), "programming controller flash...         ");
    EXPECT_TRUE(status->toolTip().isEmpty());
}

TEST_F(QtWindowTest, SlotLabelKeepsItsTextUnderABackground) {
    Start();
    window->SetText(IDC_SLOT1_TYPE, "TQ 46");
    window->SetTextBackground(IDC_SLOT1_TYPE, Rgb{255, 0, 0});
    EXPECT_EQ(window->GetText(IDC_SLOT1_TYPE), "TQ 46");
    // The background is carried as markup inside the label's own text. GetText therefore has to
    // return the plain text kept apart from it, and SetText has to wrap each new text again while
    // a colour is set.
    EXPECT_TRUE(Widget<QLabel>(IDC_SLOT1_TYPE)->text().contains("rgb(255,0,0)"));
    window->SetText(IDC_SLOT1_TYPE, "TQ 47");
    EXPECT_TRUE(Widget<QLabel>(IDC_SLOT1_TYPE)->text().contains("rgb(255,0,0)")) << "stays until changed";
    // An empty optional removes the colour, and the label then holds the plain text without
    // markup.
    window->SetTextBackground(IDC_SLOT1_TYPE, std::nullopt);
    EXPECT_EQ(Widget<QLabel>(IDC_SLOT1_TYPE)->text(), "TQ 47");
}

namespace {

TEST_F(QtWindowTest, AboutBoxFromItsTemplateOnF1) {
    Start();
    int shown = 0;
    CloseNextAboutBox(false, [&](QDialog* box) {
        ++shown;
        EXPECT_EQ(box->windowTitle(), "About VEXA TR/TQ Update");
        EXPECT_EQ(box->size(), QSize(window->DuToPixelsX(202), window->DuToPixelsY(95)));
        QStringList texts;
        // Labels without text, such as one that holds only a picture, are left out, so the count
        // of 7 below covers lines of text only.
        for (QLabel* l : box->findChildren<QLabel*>())
            if (!l->text().isEmpty()) texts << l->text();
        EXPECT_TRUE(texts.contains("VEXA TR/TQ Update Version 3.22.0.10"));
        EXPECT_EQ(texts.size(), 7) << "the version line and six lines of the maker";
        auto* ok = box->findChild<QPushButton*>("aboutOk");
        ASSERT_NE(ok, nullptr);
        EXPECT_EQ(ok->text(), "OK");
        EXPECT_TRUE(ok->isDefault());
        EXPECT_EQ(ok->geometry().topLeft(), QPoint(window->DuToPixelsX(137), window->DuToPixelsY(28)));
        for (QLabel* l : box->findChildren<QLabel*>())
            EXPECT_FALSE(l->geometry().intersects(ok->geometry())) << l->text().toStdString();
    });
    QTest::keyClick(window.get(), Qt::Key_F1);
    // The checks sit inside a callback, so a count of 1 is needed to show that they ran at all.
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(window->isVisible());
}

TEST_F(QtWindowTest, ContextMenuCarriesTheAboutCommandAndEscapeLeavesTheWindowAsItWas) {
    Start();
    QTest::mouseClick(window->ControlWidget(IDC_COM2), Qt::LeftButton);
    int shown = 0;
    QString entry;
    // The menu runs its own event loop inside sendEvent, so this step is queued beforehand. If the
    // menu is empty it is closed, to let sendEvent return.
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu || menu->actions().isEmpty()) {
            ADD_FAILURE() << "no menu is up";
            if (menu) menu->close();
            return;
        }
        entry = menu->actions().first()->text();
        // Armed just before Return triggers the entry, so that it fires inside the About box's
        // loop. The entry is made active first because Return triggers the active entry.
        CloseNextAboutBox(true, [&](QDialog*) { ++shown; });
        menu->setActiveAction(menu->actions().first());
        QTest::keyClick(menu, Qt::Key_Return);
    });
    const QPoint at(5, 5);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, window->mapToGlobal(at));
    QApplication::sendEvent(window.get(), &event);

    EXPECT_EQ(entry, "&About Modflash...");
    EXPECT_EQ(shown, 1);
    QApplication::processEvents();
    EXPECT_TRUE(window->isVisible()) << "Escape closed only the About box";
    EXPECT_NE(dlg->Port(), nullptr);
    EXPECT_TRUE(window->IsControlEnabled(IDC_CONNECT));
}

TEST_F(QtWindowTest, TheWindowCarriesTheApplicationIconForItsMinimisedForm) {
    Start();
    ASSERT_FALSE(window->windowIcon().isNull());
    // Both icons are rendered at 32 by 32 and compared as images, since QIcon has no comparison of
    // its own.
    const QImage icon = window->windowIcon().pixmap(32, 32).toImage();
    EXPECT_EQ(icon, QtDialogWindow::AppIcon().pixmap(32, 32).toImage());
}

// Pixels of the label's image in exactly this colour.
int CountColour(const QImage& image, const QColor& colour) {
    // QColor::rgb() leaves out transparency, so red, green and blue decide. Blended pixels at the
    // edges of letters do not match and are not counted.
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y).rgb() == colour.rgb()) ++n;
    return n;
}

TEST_F(QtWindowTest, SlotLabelShowsTheColourOfItsStateBehindItsText) {
    Start();
    dlg->ShowSlotPanel(true);
    dlg->EnableSlotControls(true);
    const QColor red(255, 0, 0), green(0, 255, 0), grey(192, 192, 192), cyan(0, 255, 255);
    // A case without a colour would only require that none of the four colours appears. With a
    // colour, the other three must be absent and the text must lie on it.
    struct Case {
        int state;
        std::optional<QColor> colour;
    };
    const Case cases[] = {
        {SLOT_FAILED, red}, {SLOT_UPDATED, green}, {SLOT_SKIPPED, grey},
        {SLOT_IDLE, grey},  {SLOT_BUSY, cyan},     {SLOT_NOT_STARTED, grey},
    };
    // The first and the last slot, as indexes counted from zero.
    for (size_t index : {size_t{0}, size_t{8}}) {
        const int id = kSlotTypeIds[index];
        for (const Case& c : cases) {
            SCOPED_TRACE("slot index " + std::to_string(index) + ", state " + std::to_string(c.state));
            BaseUnitTarget unit;
            unit.rows[index].state = c.state;
            unit.rows[index].m_strSlotType = "TQ424";
            // The row is drawn again as the slot update does after a state change.
            UpdateRun run;
            const ProgramPaths paths;
            StepContext ctx{nullptr, *dlg, run, paths};
            ResetSlotRow(ctx, unit, static_cast<int>(index), false);
            const QImage image = window->ControlWidget(id)->grab().toImage();
            for (const QColor& other : {red, green, grey, cyan}) {
                if (c.colour && other == *c.colour) continue;
                EXPECT_EQ(CountColour(image, other), 0) << other.name().toStdString();
            }
            if (!c.colour) continue;
            // The colour lies behind the letters: dark text pixels inside the
            // box that the coloured pixels span.
            int left = image.width(), right = -1, top = image.height(), bottom = -1;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    if (image.pixelColor(x, y).rgb() == c.colour->rgb()) {
                        left = std::min(left, x), right = std::max(right, x);
                        top = std::min(top, y), bottom = std::max(bottom, y);
                    }
            ASSERT_GE(right, left) << "no pixel of the colour";
            EXPECT_GT(CountColour(image, *c.colour), 30);
            int dark = 0;
            for (int y = top; y <= bottom; ++y)
                for (int x = left; x <= right; ++x)
                    if (image.pixelColor(x, y).lightness() < 100) ++dark;
            EXPECT_GT(dark, 10) << "text drawn over the colour";
        }
    }
}

TEST_F(QtWindowTest, EverySlotVersionListRecordsTheChosenFile) {
    Start();
    dlg->ShowSlotPanel(true);
    for (size_t i = 0; i < 9; ++i) {
        SCOPED_TRACE("slot " + std::to_string(i + 1));
        const int id = kSlotVersionIds[i];
        window->AddListEntry(id, "b2.00");
        window->AddListEntry(id, "a1.00");
        window->SetListSelection(id, 0);
        // The slot lists start disabled in the template. The names are added in reverse
        // alphabetical order: if the list sorted them, index 1 would be "b2.00" and the recorded
        // file would not change.
        window->EnableControl(id, true);
        BaseUnitTarget unit = dlg->BaseUnit();
        unit.rows[i].m_szSlotFile = "b2.00";
        dlg->SetBaseUnit(unit);
        auto* list = Widget<QComboBox>(id);
        ASSERT_NE(list, nullptr);
        list->setCurrentIndex(1);
        // setCurrentIndex() does not emit activated(), which Qt reserves for a choice by the user,
        // so the signal is sent by hand after the index has been set.
        emit list->activated(1);
        EXPECT_EQ(dlg->BaseUnit().rows[i].m_szSlotFile, "a1.00");
    }
}

}  // namespace

// The address as a technician writes it: typed with its dots into the first
// field, the dots step on to the next field; pasted whole, it fills all four.
// A field reached by a dot has its text selected, so typing replaces it.
TEST_F(QtWindowTest, DotsInTheAddressStepThroughTheFields) {
    Start();
    QTest::mouseClick(window->ControlWidget(IDC_TFTP), Qt::LeftButton);
    ASSERT_FALSE(window->ControlWidget(IDC_IP1)->isHidden());
    auto fields = [&] {
        std::vector<std::string> texts;
        for (int id = IDC_IP1; id <= IDC_IP4; ++id) texts.push_back(Widget<QLineEdit>(id)->text().toStdString());
        return texts;
    };
    const std::vector<std::string> address = {"127", "0", "93", "5"};

    auto* first = Widget<QLineEdit>(IDC_IP1);
    first->setFocus();
    // keyClicks sends the whole string to the one widget it was given. That works here because the
    // dot comes last; a string with more after a dot has to be sent key by key.
    QTest::keyClicks(QApplication::focusWidget(), "127.");
    EXPECT_EQ(QApplication::focusWidget(), window->ControlWidget(IDC_IP2)) << "the dot moves to the next field";
    // Each key goes to the field that has the focus at that moment.
    for (QChar ch : QString("0.93.5")) QTest::keyClicks(QApplication::focusWidget(), QString(ch));
    EXPECT_EQ(fields(), address);
    EXPECT_EQ(QApplication::focusWidget(), window->ControlWidget(IDC_IP4));
    EXPECT_TRUE(window->ControlWidget(IDC_CONNECT)->isEnabled());

    // Over again from the first field: the second field's old text is replaced.
    first->setFocus();
    first->selectAll();
    // "10" replaces the selected "127", the dot moves on and selects the old "0", and "20"
    // replaces that. The third and fourth fields are not reached and keep 93 and 5.
    for (QChar ch : QString("10.20")) QTest::keyClicks(QApplication::focusWidget(), QString(ch));
    EXPECT_EQ(fields(), (std::vector<std::string>{"10", "20", "93", "5"}));

    // A paste of the whole address into the first field.
    for (int id = IDC_IP1; id <= IDC_IP4; ++id) Widget<QLineEdit>(id)->clear();
    first->setFocus();
    first->insert("127.0.93.5");  // what a paste inserts
    EXPECT_EQ(fields(), address);
    // The dialog's own copy is checked as well as the widgets. Index 2 is the third field.
    EXPECT_EQ(dlg->Network().m_strIp[2], "93");
    EXPECT_EQ(QApplication::focusWidget(), window->ControlWidget(IDC_IP4));
}
