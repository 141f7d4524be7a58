// The main dialog through the fake window, with pseudo-terminals standing in
// for serial ports: start-up probe, port selection, exit, busy refusal and the
// program directories.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/TR02UpdateApp.h"
#include "app/TR02UpdateDlg.h"
#include "app/dialog_layout.h"
#include "app/resource.h"
#include "serial/com_map.h"
#include "serial/serial_port.h"
#include "tests/support/fake_window.h"

namespace fs = std::filesystem;

namespace {

// The controlling side of a pseudo-terminal; its other side plays a serial
// device, reached through a link of this test's own. Once a pseudo-terminal is
// closed, the system hands its number to the next one opened, often a test
// running beside this one: the dialog must never find that one under the name
// of a port that vanished here.
class PtyDevice {
public:
    // A step that fails returns early and leaves m_path empty, so Ok() is the one check a caller
    // needs. The destructor then releases whatever had been reached by that point.
    PtyDevice() {
        m_master = posix_openpt(O_RDWR | O_NOCTTY);
        if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0) return;
        const char* name = ptsname(m_master);
        if (!name) return;
        // ptsname returns a pointer to static storage that a later call may overwrite, so the name
        // is copied at once.
        const std::string slavePath = name;
        // The master reports a hang-up only once its slave has been opened and
        // closed again; do it once, so that HeldOpen tells the truth from the start.
        const int slave = open(slavePath.c_str(), O_RDWR | O_NOCTTY);
        if (slave >= 0) close(slave);
        // mkdtemp replaces the six X in place and therefore needs a writable buffer. m_dir is set
        // only after it succeeds, so the destructor does not try to remove a directory that was
        // not created.
        std::string dir = (fs::temp_directory_path() / "trtq-pty-XXXXXX").string();
        if (!mkdtemp(dir.data())) return;
        m_dir = dir;
        const std::string link = m_dir + "/port";
        if (symlink(slavePath.c_str(), link.c_str()) == 0) m_path = link;
    }
    ~PtyDevice() {
        // The link has to go first, because rmdir removes only an empty directory. If the test has
        // called Vanish already, the second unlink finds nothing and m_master is -1, so no
        // descriptor is closed twice.
        Vanish();
        if (!m_dir.empty()) rmdir(m_dir.c_str());
    }
    // The object owns a descriptor, a link and a directory. A copy would release the same three a
    // second time.
    PtyDevice(const PtyDevice&) = delete;
    PtyDevice& operator=(const PtyDevice&) = delete;

    const std::string& Path() const { return m_path; }
    bool Ok() const { return m_master >= 0 && !m_path.empty(); }
    // The device disappears (like an unplugged adapter): its name is gone.
    void Vanish() {
        // m_path stays set, so Path() still gives the name, which now leads nowhere. Closing the
        // master also hangs up a program that has the other side open.
        if (!m_path.empty()) unlink(m_path.c_str());
        if (m_master >= 0) close(m_master);
        m_master = -1;
    }
    // True while some program holds the device open.
    bool HeldOpen() const {
        // The timeout of 0 makes this a snapshot, not a wait. poll reports POLLHUP without being
        // asked for it, and bytes waiting to be read do not change the answer. Ask before Vanish,
        // which gives up m_master.
        pollfd p{m_master, POLLIN, 0};
        if (poll(&p, 1, 0) < 0) return false;
        return (p.revents & POLLHUP) == 0;
    }
    bool Send(const std::string& bytes) {
        // A short write counts as a failure. The size is cast to the signed type because write
        // returns -1 on an error.
        return write(m_master, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }

private:
    int m_master = -1;
    std::string m_dir;
    std::string m_path;  // the link
};

// Owns the fake window, the devices by port number and the dialog. A test calls Present first and
// Start second, because the ports are probed when the dialog initialises. Both the window and the
// devices can then be asked what the dialog did.
class MainWindowTest : public ::testing::Test {
protected:
    // The port map is shared by the whole process, so it is reset before and after each test;
    // otherwise one test's ports would turn up in the next.
    void SetUp() override { ResetComMap(true); }
    void TearDown() override {
        // The dialog goes before the map is reset, since it may still hold a port. In a test that
        // never created one, the pointer is null and this does nothing.
        dlg.reset();
        ResetComMap(false);
    }

    // Ports present at start: one pty per number.
    void Present(std::initializer_list<unsigned> ports) {
        for (unsigned n : ports) {
            auto pty = std::make_unique<PtyDevice>();
            // A failed ASSERT returns from Present only, not from the test that called it. The
            // device is then neither mapped nor kept.
            ASSERT_TRUE(pty->Ok());
            MapComPort(n, pty->Path());
            // MapComPort was given just the path; ptys owns the device and keeps its master open
            // until the fixture goes.
            ptys[n] = std::move(pty);
        }
    }

    void Start() {
        dlg = std::make_unique<CTR02UpdateDlg>(wnd);
        wnd.Attach(*dlg);
        dlg->OnInitDialog();
    }

    bool PortIsOpen() const { return dlg->Port() != nullptr; }

    FakeWindow wnd;
    std::map<unsigned, std::unique_ptr<PtyDevice>> ptys;
    // Declared last and so destroyed first, before the devices and the window it was built on.
    std::unique_ptr<CTR02UpdateDlg> dlg;
};

// Gives 1 + 9 * 4 = 37 ids: the group box and four controls for each slot.
std::vector<int> SlotPanelIds() {
    std::vector<int> ids{IDC_SLOT_GROUP};
    for (int i = 0; i < 9; ++i) {
        ids.push_back(kSlotTypeIds[i]);
        ids.push_back(kSlotCheckIds[i]);
        ids.push_back(kSlotVerLabelIds[i]);
        ids.push_back(kSlotVersionIds[i]);
    }
    return ids;
}

}  // namespace

// ---- Started, no port ------------------------------------------------------------

struct ProbeCase {
    const char* name;
    // The order does not matter: {32, 12} still has to give "Com 12" before "Com 32".
    std::vector<unsigned> present;
    bool list;                              // the drop-down list instead of the radios
    std::vector<bool> radioEnabled;         // COM1..COM4, when the radios are used
    // Compared in both modes: the list is filled even while it is hidden and the radios are in
    // use.
    std::vector<std::string> entries;
};

class StartupProbe : public MainWindowTest, public ::testing::WithParamInterface<ProbeCase> {};

// One present port above 4 is enough to bring up the list: {1, 5} gives the list although COM 1
// has a radio, while {1, 2, 3, 4} keeps the radios. Without a port the radios stay too, all of
// them disabled.
TEST_P(StartupProbe, OffersThePresentPortsAndOpensNone) {
    const ProbeCase& c = GetParam();
    for (unsigned n : c.present) Present({n});
    Start();

    EXPECT_EQ(dlg->ComListShown(), c.list);
    EXPECT_EQ(wnd.Visible(IDC_COM_PORT), c.list);
    EXPECT_EQ(wnd.Entries(IDC_COM_PORT), c.entries);
    for (int i = 0; i < 4; ++i) {
        // Adding i to IDC_COM1 needs the four radio ids to be consecutive numbers.
        EXPECT_EQ(wnd.Visible(IDC_COM1 + i), !c.list) << "radio " << i + 1;
        EXPECT_FALSE(wnd.Checked(IDC_COM1 + i)) << "radio " << i + 1;
        // The list cases leave radioEnabled empty, so it may be indexed only when the radios are
        // in use.
        if (!c.list) {
            EXPECT_EQ(wnd.Enabled(IDC_COM1 + i), c.radioEnabled[static_cast<size_t>(i)]) << "radio " << i + 1;
        }
    }
    if (c.list) {
        EXPECT_EQ(wnd.Selection(IDC_COM_PORT), 0);
        EXPECT_TRUE(dlg->ComPlaceholderShown());
    }

    // Nothing stays open after the probe, and no device is held.
    EXPECT_FALSE(PortIsOpen());
    // ComIndex is the port number minus 1, so COM 2 is 1 and COM 40 is 39; -1 means no port.
    EXPECT_EQ(dlg->ComIndex(), -1);
    // HeldOpen asks from the device's side, so it also finds a descriptor that the probe left open
    // while Port() is null.
    for (auto& [n, pty] : ptys) EXPECT_FALSE(pty->HeldOpen()) << "COM " << n;

    // The rest of the start state.
    for (int id : {IDC_HINT1, IDC_HINT2, IDC_HINT3, IDC_VERSION_LABEL, IDC_STATUS, IDC_IP_GROUP, IDC_IP1})
        EXPECT_FALSE(wnd.Visible(id)) << id;
    for (int id : {IDC_CONNECT, IDC_VERSION, IDC_UPDATE}) EXPECT_FALSE(wnd.Enabled(id)) << id;
    for (int id : {IDC_LOWSPEED, IDC_BASE_UNIT, IDC_TFTP}) {
        EXPECT_TRUE(wnd.Enabled(id)) << id;
        EXPECT_FALSE(wnd.Checked(id)) << id;
    }
    EXPECT_EQ(wnd.focus, IDC_EXIT);
    EXPECT_TRUE(wnd.boxes.empty());
    EXPECT_FALSE(wnd.ended);
}

// The last argument turns the case's name into part of the test's name, so names must be unique
// and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Ports, StartupProbe,
    ::testing::Values(ProbeCase{"none", {}, false, {false, false, false, false}, {"SelectCom"}},
                      ProbeCase{"only_com2", {2}, false, {false, true, false, false}, {"SelectCom", "Com 2"}},
                      ProbeCase{"com1_to_com4", {1, 2, 3, 4}, false, {true, true, true, true},
                                {"SelectCom", "Com 1", "Com 2", "Com 3", "Com 4"}},
                      ProbeCase{"com1_and_com5", {1, 5}, true, {}, {"SelectCom", "Com 1", "Com 5"}},
                      ProbeCase{"com12_and_com32", {32, 12}, true, {}, {"SelectCom", "Com 12", "Com 32"}},
                      // Numbers above 32 are probed when mapped explicitly.
                      ProbeCase{"com40_mapped", {40}, true, {}, {"SelectCom", "Com 40"}},
                      ProbeCase{"com2_and_com99_mapped", {99, 2}, true, {}, {"SelectCom", "Com 2", "Com 99"}}),
    [](const ::testing::TestParamInfo<ProbeCase>& p) { return std::string(p.param.name); });

TEST_F(MainWindowTest, StartsAtHalfWidthWithTheSlotPanelHiddenAndIdleSlots) {
    // The size has to be set before Start, because the dialog takes its full size from the window
    // while starting. The odd width shows which way the half is rounded: 621 / 2 gives 310.
    wnd.width = 621;
    wnd.height = 451;
    Start();
    EXPECT_EQ(dlg->FullWidth(), 621);
    EXPECT_EQ(dlg->FullHeight(), 451);
    EXPECT_EQ(wnd.width, 310);
    EXPECT_EQ(wnd.height, 451);
    for (int id : SlotPanelIds()) EXPECT_FALSE(wnd.Visible(id)) << id;
    EXPECT_EQ(dlg->BaseUnit().m_nSlotCount, 9);
    for (const SlotRow& row : dlg->BaseUnit().rows) EXPECT_EQ(row.state, SLOT_IDLE);
    // The wait cursor during the probe, the arrow at the end.
    ASSERT_FALSE(wnd.cursorHistory.empty());
    EXPECT_EQ(wnd.cursorHistory.front(), CursorShape::Wait);
    EXPECT_EQ(wnd.cursor, CursorShape::Arrow);
    // The dialog's hooks are the window's while it lives.
    EXPECT_EQ(&CurrentUiHooks(), &wnd);
    // The dialog is destroyed inside the test, since only then can the hooks be seen to leave the
    // window. TearDown's own reset finds nothing left to do.
    dlg.reset();
    EXPECT_NE(&CurrentUiHooks(), &wnd);
}

// ---- Port open, port failed ---------------------------------------------------------

TEST_F(MainWindowTest, RadioOpensItsPortAndShowsTheConnectHint) {
    Present({2});
    Start();
    ASSERT_TRUE(wnd.Click(IDC_COM2));

    ASSERT_TRUE(PortIsOpen());
    EXPECT_EQ(dlg->ComIndex(), 1);
    EXPECT_TRUE(wnd.Checked(IDC_COM2));
    for (int id : {IDC_COM1, IDC_COM3, IDC_COM4}) EXPECT_FALSE(wnd.Checked(id));
    for (int id : {IDC_HINT1, IDC_HINT2, IDC_HINT3}) EXPECT_TRUE(wnd.Visible(id));
    EXPECT_TRUE(wnd.Enabled(IDC_CONNECT));
    EXPECT_TRUE(wnd.boxes.empty());
    EXPECT_EQ(wnd.cursor, CursorShape::Arrow);

    // The handle is the device behind COM 2: what the device sends arrives on it.
    EXPECT_TRUE(ptys[2]->HeldOpen());
    ASSERT_TRUE(ptys[2]->Send("U"));
    // The byte crosses the terminal in its own time, so the test waits for it before reading.
    // Without the wait the read could come too early.
    ASSERT_TRUE(WaitForInput(dlg->Port(), 2000));
    uint8_t byte = 0;
    unsigned got = 0;
    ASSERT_TRUE(ReadComBytes(dlg->Port(), &byte, 1, got));
    EXPECT_EQ(got, 1u);
    EXPECT_EQ(byte, 'U');

    // The disabled radios of absent ports cannot be clicked.
    EXPECT_FALSE(wnd.Click(IDC_COM1));
}

TEST_F(MainWindowTest, VanishedPortGivesTheErrorAndClosesThePreviousPort) {
    Present({2, 3});
    Start();
    ASSERT_TRUE(wnd.Click(IDC_COM3));
    ASSERT_TRUE(PortIsOpen());
    ASSERT_TRUE(ptys[3]->HeldOpen());

    // The device vanishes only after Start, so the probe has seen it and its radio is enabled. Had
    // it vanished before, the click would be refused and no open would be tried.
    ptys[2]->Vanish();
    // The cursor is set to Wait by hand; otherwise the arrow left over from start-up would satisfy
    // the check on the box's cursor below.
    wnd.cursor = CursorShape::Wait;
    // The result tells that the radio took the click, not that the port was opened.
    EXPECT_TRUE(wnd.Click(IDC_COM2));

    ASSERT_EQ(wnd.boxes.size(), 1u);
    const FakeBox& box = wnd.boxes[0];
    EXPECT_EQ(box.text, "Could not open serial port COM 2\nError Code: 12");
    EXPECT_EQ(box.caption, "Error message");
    EXPECT_EQ(box.icon, BoxIcon::Error);
    EXPECT_EQ(box.buttons, BoxButtons::Ok);
    EXPECT_EQ(box.cursor, CursorShape::Arrow);

    // There is no way back to the earlier port: COM 3 is still present, but after the failed open
    // the dialog has no port, no checked radio, no hint and no Connect.
    EXPECT_FALSE(PortIsOpen());
    EXPECT_FALSE(ptys[3]->HeldOpen()) << "the port open before must be closed too";
    EXPECT_EQ(dlg->ComIndex(), -1);
    for (int id = IDC_COM1; id <= IDC_COM4; ++id) EXPECT_FALSE(wnd.Checked(id)) << id;
    for (int id : {IDC_HINT1, IDC_HINT2, IDC_HINT3}) EXPECT_FALSE(wnd.Visible(id));
    EXPECT_FALSE(wnd.Enabled(IDC_CONNECT));
}

TEST_F(MainWindowTest, ErrorCodeIsThePortNumberPlusTen) {
    Start();
    const struct {
        unsigned port;
        const char* text;
    } cases[] = {{1, "Could not open serial port COM 1\nError Code: 11"},
                 {3, "Could not open serial port COM 3\nError Code: 13"},
                 {12, "Could not open serial port COM 12\nError Code: 22"},
                 {99, "Could not open serial port COM 99\nError Code: 109"}};
    for (const auto& c : cases) {
        wnd.boxes.clear();
        // Called directly because no port is mapped here: the radios are disabled and the list is
        // hidden, so a click could not get this far. The boxes are cleared in each round, so
        // boxes[0] belongs to this port.
        EXPECT_FALSE(dlg->SelectComPort(c.port));
        ASSERT_EQ(wnd.boxes.size(), 1u) << c.port;
        EXPECT_EQ(wnd.boxes[0].text, c.text);
    }
}

TEST_F(MainWindowTest, ListWithComOneAndFive) {
    Present({1, 5});
    Start();
    ASSERT_EQ(wnd.Entries(IDC_COM_PORT), (std::vector<std::string>{"SelectCom", "Com 1", "Com 5"}));

    // The placeholder goes on the first focus, and only then.
    ASSERT_TRUE(wnd.Focus(IDC_COM_PORT));
    EXPECT_EQ(wnd.Entries(IDC_COM_PORT), (std::vector<std::string>{"Com 1", "Com 5"}));
    EXPECT_FALSE(dlg->ComPlaceholderShown());
    EXPECT_FALSE(PortIsOpen()) << "removing the placeholder opens nothing";
    // The focus leaves and comes back to show that a real entry is not taken for the placeholder.
    // A second removal would leave one entry instead of two.
    wnd.Focus(IDC_EXIT);
    wnd.Focus(IDC_COM_PORT);
    EXPECT_EQ(wnd.Entries(IDC_COM_PORT).size(), 2u);

    // With the placeholder gone, entry 1 is "Com 5". The number comes from the entry, not from its
    // position, so ComIndex becomes 5 - 1 = 4.
    ASSERT_TRUE(wnd.ChooseListEntry(IDC_COM_PORT, 1));
    ASSERT_TRUE(PortIsOpen());
    EXPECT_TRUE(ptys[5]->HeldOpen());
    EXPECT_FALSE(ptys[1]->HeldOpen());
    EXPECT_EQ(dlg->ComIndex(), 4);
    EXPECT_TRUE(wnd.Enabled(IDC_CONNECT));
    for (int id = IDC_COM1; id <= IDC_COM4; ++id) EXPECT_FALSE(wnd.Checked(id)) << id;

    // Choosing Com 1 then moves to it.
    ASSERT_TRUE(wnd.ChooseListEntry(IDC_COM_PORT, 0));
    EXPECT_TRUE(ptys[1]->HeldOpen());
    EXPECT_FALSE(ptys[5]->HeldOpen());
    EXPECT_EQ(dlg->ComIndex(), 0);
    EXPECT_TRUE(wnd.boxes.empty());
}

TEST_F(MainWindowTest, MappedNumberAbove32OpensFromTheList) {
    Present({40});
    Start();
    ASSERT_TRUE(wnd.Focus(IDC_COM_PORT));
    ASSERT_TRUE(wnd.ChooseListEntry(IDC_COM_PORT, 0));
    EXPECT_TRUE(PortIsOpen());
    EXPECT_TRUE(ptys[40]->HeldOpen());
    EXPECT_EQ(dlg->ComIndex(), 39);
    EXPECT_TRUE(wnd.Enabled(IDC_CONNECT));
    EXPECT_TRUE(wnd.boxes.empty());
}

TEST_F(MainWindowTest, ListEntryWithoutANumberOpensNothing) {
    Present({5});
    Start();
    // The first three texts hold no number, and the last two lie just outside 1 to 99. All are
    // refused silently, unlike a valid number whose device cannot be opened, which gives an error
    // box.
    for (const char* entry : {"SelectCom", "Com ", "Com x", "Com 0", "Com 100"}) {
        wnd.ResetList(IDC_COM_PORT);
        wnd.AddListEntry(IDC_COM_PORT, entry);
        wnd.SetListSelection(IDC_COM_PORT, 0);
        dlg->OnComListSelChange();
        EXPECT_FALSE(PortIsOpen()) << entry;
        EXPECT_TRUE(wnd.boxes.empty()) << entry;
    }
}

// ---- Ended -------------------------------------------------------------------------

TEST_F(MainWindowTest, EnterDoesNothing) {
    Present({2});
    Start();
    wnd.Click(IDC_COM2);
    wnd.PressEnter();
    EXPECT_FALSE(wnd.ended);
    EXPECT_TRUE(PortIsOpen());
    EXPECT_TRUE(ptys[2]->HeldOpen());
}

TEST_F(MainWindowTest, ExitEscapeAndCloseBoxReleaseThePortAndEnd) {
    const struct {
        const char* how;
        // Lambdas without a capture convert to plain function pointers. The window is passed in
        // because each round has its own.
        void (*act)(FakeWindow&);
    } ways[] = {{"Exit", [](FakeWindow& w) { w.Click(IDC_EXIT); }},
                {"Escape", [](FakeWindow& w) { w.PressEscape(); }},
                {"close box", [](FakeWindow& w) { w.PressCloseBox(); }}};
    for (const auto& way : ways) {
        SCOPED_TRACE(way.how);
        // Each way out ends its dialog, so a round starts with a fresh window, device and dialog
        // instead of the fixture's. The dialog is declared last and is therefore destroyed before
        // the other two.
        FakeWindow w;
        PtyDevice pty;
        ASSERT_TRUE(pty.Ok());
        MapComPort(2, pty.Path());
        CTR02UpdateDlg d(w);
        w.Attach(d);
        d.OnInitDialog();
        ASSERT_TRUE(w.Click(IDC_COM2));
        ASSERT_TRUE(pty.HeldOpen());
        way.act(w);
        EXPECT_TRUE(w.ended);
        // Checked while d still exists: the way out itself has to release the port, not the
        // destructor.
        EXPECT_EQ(d.Port(), nullptr);
        EXPECT_FALSE(pty.HeldOpen());
    }
}

TEST_F(MainWindowTest, ExitWithoutAPortEnds) {
    Start();
    wnd.Click(IDC_EXIT);
    EXPECT_TRUE(wnd.ended);
}

// ---- A running workflow ----------------------------------------------------------------

TEST_F(MainWindowTest, WhileBusyTheOpenPortIsNeitherClosedNorReplaced) {
    Present({2, 3});
    Start();
    ASSERT_TRUE(wnd.Click(IDC_COM2));
    // Kept to compare the object itself later. Closing and reopening COM 2 would leave ComIndex at
    // 1 and could pass unnoticed without it.
    ComPort* port = dlg->Port();
    {
        CTR02UpdateDlg::BusyScope busy(*dlg);
        {
            // The inner scope ends before the check that follows. A plain flag would be cleared by
            // its destructor, so the busy state has to last until the outermost scope is gone.
            CTR02UpdateDlg::BusyScope nested(*dlg);
        }
        EXPECT_TRUE(dlg->IsBusy()) << "a nested scope must not end the outer one";

        // The user acts while the workflow waits and dispatches events.
        wnd.onDispatch = [&] {
            wnd.Click(IDC_EXIT);
            wnd.PressCloseBox();
            wnd.PressEscape();
            wnd.Click(IDC_COM3);
        };
        wnd.DispatchPendingMessages();
        // Cleared so that a later dispatch does not repeat the four actions.
        wnd.onDispatch = nullptr;

        EXPECT_FALSE(wnd.ended);
        EXPECT_EQ(dlg->Port(), port);
        EXPECT_TRUE(ptys[2]->HeldOpen());
        EXPECT_FALSE(ptys[3]->HeldOpen());
        EXPECT_EQ(dlg->ComIndex(), 1);
        // A lower limit: four actions were tried, but Escape is handed to the waiting workflow
        // rather than refused, which leaves Exit, the close box and COM 3.
        EXPECT_GE(wnd.beeps, 3);
        EXPECT_TRUE(wnd.boxes.empty());
        // Escape reached the wait instead.
        EXPECT_TRUE(wnd.EscapePressed());
        EXPECT_FALSE(wnd.EscapePressed()) << "the query clears it";
    }
    EXPECT_FALSE(dlg->IsBusy());
    wnd.PressCloseBox();
    EXPECT_TRUE(wnd.ended);
    EXPECT_FALSE(ptys[2]->HeldOpen());
}

// ---- Window operations --------------------------------------------------------------------

TEST_F(MainWindowTest, WindowOperationsTouchExactlyTheirControls) {
    Start();
    // Records whether each control of the dialog's layout is enabled and visible. Walking the
    // whole layout is what reveals a control changed by mistake, not just those the test names.
    auto snapshot = [&] {
        std::map<int, std::pair<bool, bool>> s;
        for (const ControlLayout& c : MainDialogLayout()) s[c.id] = {wnd.Enabled(c.id), wnd.Visible(c.id)};
        return s;
    };
    // Returns the ids whose enabled or visible state differs from the snapshot. Changes of text,
    // selection or focus do not count.
    auto changed = [&](const std::map<int, std::pair<bool, bool>>& before) {
        std::set<int> ids;
        for (const auto& [id, st] : before)
            if (st != std::make_pair(wnd.Enabled(id), wnd.Visible(id))) ids.insert(id);
        return ids;
    };

    // A new snapshot precedes each operation, so an earlier operation's changes are not counted
    // again.
    auto before = snapshot();
    dlg->EnableSlotControls(true);
    std::set<int> expected{IDC_SLOT_GROUP};
    for (int id : kSlotTypeIds) expected.insert(id);
    // Only the group box and the type labels follow this call; the check boxes, version labels and
    // version lists keep their state.
    EXPECT_EQ(changed(before), expected);

    before = snapshot();
    dlg->ShowSlotPanel(true);
    EXPECT_EQ(wnd.width, dlg->FullWidth());
    std::vector<int> panel = SlotPanelIds();
    EXPECT_EQ(changed(before), std::set<int>(panel.begin(), panel.end()));

    before = snapshot();
    // This has to come after ShowSlotPanel(true): the ninth row must be visible for hiding it to
    // count as a change.
    dlg->ShowNinthSlot(false);
    // Written as numbers rather than taken from the id tables, so the test also fixes the values
    // of the ninth row's ids.
    EXPECT_EQ(changed(before), (std::set<int>{1055, 1056, 1057, 1058}));

    before = snapshot();
    dlg->ShowConnectHint(true);
    EXPECT_EQ(changed(before), (std::set<int>{IDC_HINT1, IDC_HINT2, IDC_HINT3, IDC_CONNECT}));
    EXPECT_TRUE(wnd.Enabled(IDC_CONNECT));
}

TEST_F(MainWindowTest, StatusTextAndRefreshCarryTheBoundMembers) {
    Start();
    dlg->SetStatusText("programming controller flash...");
    dlg->SetStatusText("waiting for controller reset...");
    EXPECT_TRUE(wnd.Visible(IDC_STATUS));
    EXPECT_EQ(wnd.Text(IDC_STATUS), "waiting for controller reset...");
    // The empty text was there before the first call. Both messages have to follow it in order,
    // even though nothing is dispatched between them.
    EXPECT_EQ(wnd.Control(IDC_STATUS).textHistory,
              (std::vector<std::string>{"", "programming controller flash...", "waiting for controller reset..."}));

    dlg->SetDeviceText("TR30_ V1.05");
    // unit is a copy, so the edits below reach the dialog only when SetBaseUnit hands it back.
    BaseUnitTarget unit = dlg->BaseUnit();
    unit.rows[8].m_strSlotType = "TQ 46";
    unit.rows[0].m_strSlotVersion = "Ver.: 1.02";
    dlg->SetBaseUnit(unit);
    // The second argument is the index, so 2 stands for COM 3. The port is null, which shows that
    // the radio follows the index and not an open port.
    dlg->AdoptPort(nullptr, 2);
    dlg->RefreshControls();
    EXPECT_EQ(wnd.Text(IDC_DEVICE), "TR30_ V1.05");
    EXPECT_EQ(wnd.Text(IDC_SLOT9_TYPE), "TQ 46");
    EXPECT_EQ(wnd.Text(IDC_SLOT1_VERLABEL), "Ver.: 1.02");
    EXPECT_TRUE(wnd.Checked(IDC_COM3));
    dlg->AdoptPort(nullptr, 4);  // a port above 4 checks no radio
    dlg->RefreshControls();
    for (int id = IDC_COM1; id <= IDC_COM4; ++id) EXPECT_FALSE(wnd.Checked(id)) << id;
}

// A notice is an "Attention" box the first time its topic comes up in a
// session; the same topic again (the next run on the same adapter) shows
// nothing, another topic its own box once.
TEST_F(MainWindowTest, EachNoticeTopicShowsOneAttentionBoxASession) {
    Start();
    wnd.SetCursor(CursorShape::Wait);
    dlg->ShowNotice("usb-latency /dev/ttyUSB0", "slow adapter, run 1");
    // Same topic but another text: the topic alone decides, so "run 2" must not appear.
    dlg->ShowNotice("usb-latency /dev/ttyUSB0", "slow adapter, run 2");
    dlg->ShowNotice("usb-latency /dev/ttyUSB1", "other adapter");
    dlg->ShowNotice("usb-latency /dev/ttyUSB1", "other adapter");
    ASSERT_EQ(wnd.boxes.size(), 2u);
    EXPECT_EQ(wnd.boxes[0].text, "slow adapter, run 1");
    EXPECT_EQ(wnd.boxes[1].text, "other adapter");
    for (const FakeBox& box : wnd.boxes) {
        EXPECT_EQ(box.caption, "Attention");
        EXPECT_EQ(box.icon, BoxIcon::Information);
        EXPECT_EQ(box.buttons, BoxButtons::Ok);
        EXPECT_EQ(box.cursor, CursorShape::Arrow);
    }
}

TEST_F(MainWindowTest, BoxesCarryTheirCaptionsIconsAndButtonsWithTheArrow) {
    Start();
    // One answer for two questions. The second question finds the script empty, is answered No and
    // is marked as unscripted.
    wnd.answers = {BoxAnswer::Yes};
    wnd.SetCursor(CursorShape::Wait);
    EXPECT_EQ(dlg->AskQuestion("Do you wish to update another TR30_ ?"), BoxAnswer::Yes);
    // Wait is set again before each box, because the one before may have left the arrow, and the
    // check on the cursor would then prove nothing.
    wnd.SetCursor(CursorShape::Wait);
    EXPECT_EQ(dlg->AskVersionConflict("older"), BoxAnswer::No);  // the script ran dry: No
    wnd.SetCursor(CursorShape::Wait);
    dlg->ShowAttention("done");
    wnd.SetCursor(CursorShape::Wait);
    dlg->ShowError("bad");
    dlg->OnSysCommand(IDM_ABOUTBOX);
    dlg->OnSysCommand(0xF060);  // another system command: default processing

    // Four boxes from six calls: the about box is counted separately in aboutBoxes, and the other
    // system command shows none.
    ASSERT_EQ(wnd.boxes.size(), 4u);
    const struct {
        const char* caption;
        BoxIcon icon;
        BoxButtons buttons;
    } expected[] = {{"Question", BoxIcon::Question, BoxButtons::YesNo},
                    {"Version conflict", BoxIcon::Warning, BoxButtons::YesNo},
                    {"Attention", BoxIcon::Information, BoxButtons::Ok},
                    {"Error message", BoxIcon::Error, BoxButtons::Ok}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(wnd.boxes[i].caption, expected[i].caption);
        EXPECT_EQ(wnd.boxes[i].icon, expected[i].icon);
        EXPECT_EQ(wnd.boxes[i].buttons, expected[i].buttons);
        EXPECT_EQ(wnd.boxes[i].cursor, CursorShape::Arrow) << expected[i].caption;
    }
    EXPECT_FALSE(wnd.boxes[0].unscripted);
    EXPECT_TRUE(wnd.boxes[1].unscripted);
    EXPECT_TRUE(wnd.AnswersRanDry());
    EXPECT_EQ(wnd.aboutBoxes, 1);
}

// ---- Program and decoder directories -----------------------------------------------------------

TEST(ProgramDirectory, IsThePathCutBeforeTheLastSeparator) {
    const struct {
        const char* file;
        const char* dir;
    } cases[] = {{"/tools/flash/app", "/tools/flash"},
                 {"/opt/trtq/bin/trtqupdate", "/opt/trtq/bin"},
                 {"/trtqupdate", "/"},
                 {"trtqupdate", "."}};
    // Two results are not plain cuts: "/trtqupdate" would leave an empty string and gives "/"
    // instead, and a name without a separator gives ".".
    for (const auto& c : cases) EXPECT_EQ(CTR02UpdateDlg::ProgramDirectoryOf(c.file), c.dir) << c.file;
}

class DirectoryTest : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        // The current directory belongs to the whole process and these tests change it, so it is
        // saved here and restored in TearDown.
        saved = fs::current_path();
        // The process id keeps apart the folders of test programs running at the same time.
        root = fs::temp_directory_path() / ("trtq-dirs-" + std::to_string(getpid()));
        fs::create_directories(root / "MPEGDecoder");
    }
    void TearDown() override {
        // Leave the tree before deleting it, since a test can end with the current directory
        // inside root.
        fs::current_path(saved);
        fs::remove_all(root);
        MainWindowTest::TearDown();
    }
    fs::path saved, root;
};

TEST_F(DirectoryTest, DefaultIsTheDirectoryOfTheRunningProgram) {
    Start();
    // The running program is the test program itself. Both paths are made canonical so that a
    // symbolic link in one of them does not make the same directory look different.
    EXPECT_EQ(fs::canonical(dlg->Paths().m_szProgramDir), fs::canonical(fs::path(TRTQ_BINARY_DIR) / "tests"));
    ASSERT_TRUE(dlg->ChangeToProgramDirectory());
    EXPECT_EQ(fs::current_path(), fs::canonical(fs::path(TRTQ_BINARY_DIR) / "tests"));
}

TEST_F(DirectoryTest, OverrideSetsProgramAndDecoderDirectories) {
    // Built by hand instead of through Start, because the override has to be in place before
    // OnInitDialog. It is given with a trailing slash, which the stored path must not have.
    dlg = std::make_unique<CTR02UpdateDlg>(wnd);
    dlg->SetProgramDirectoryOverride(root.string() + "/");
    dlg->OnInitDialog();
    EXPECT_EQ(dlg->Paths().m_szProgramDir, root.string());

    ASSERT_TRUE(dlg->ChangeToDecoderDirectory());
    EXPECT_EQ(fs::current_path(), fs::canonical(root / "MPEGDecoder"));
    ASSERT_TRUE(dlg->ChangeToProgramDirectory());
    EXPECT_EQ(fs::current_path(), fs::canonical(root));

    // A tree copied from Windows may spell the folder in another case.
    fs::rename(root / "MPEGDecoder", root / "mpegdecoder");
    ASSERT_TRUE(dlg->ChangeToDecoderDirectory());
    EXPECT_EQ(fs::current_path(), fs::canonical(root / "mpegdecoder"));
    // Steps out of the decoder folder before it is removed, and makes root the directory that the
    // failed change below has to leave in place.
    ASSERT_TRUE(dlg->ChangeToProgramDirectory());

    // Without a decoder directory the change fails and the current directory stays.
    fs::remove(root / "mpegdecoder");
    EXPECT_FALSE(dlg->ChangeToDecoderDirectory());
    EXPECT_EQ(fs::current_path(), fs::canonical(root));
}

TEST_F(DirectoryTest, ApplicationRunsTheDialogWithTheOverride) {
    Present({2});
    // The application brings its own dialog, so the fixture's dlg stays null and the results are
    // read from wnd.
    CTR02UpdateApp app(wnd);
    app.SetProgramDirectoryOverride(root.string());
    // False is the expected result of a normal run, not a failure: the dialog has come and gone by
    // then, and m_pMainWnd no longer points to it.
    EXPECT_FALSE(app.InitInstance());
    EXPECT_EQ(app.m_pMainWnd, nullptr);
    // The default modal run initialised the dialog: the probe ran.
    EXPECT_EQ(wnd.Entries(IDC_COM_PORT), (std::vector<std::string>{"SelectCom", "Com 2"}));
    EXPECT_EQ(wnd.focus, IDC_EXIT);
}
