// Network mode in the window: the check box that switches modes, and Connect
// and Update against the emulated TR49M on a loopback address.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "app/TR02UpdateDlg.h"
#include "net_test_support.h"
#include "network/network_waits.h"
#include "serial/com_map.h"
#include "sim/net_module_sim.h"
#include "tests/support/fake_window.h"
#include "tests/support/pty.h"
#include "tests/support/temp_tree.h"

namespace {

// Drives a CTR02UpdateDlg through a FakeWindow: clicks and typed text go in, and the checks read
// back control states, message boxes and the files the emulated module received. SetUp builds the
// dialog on a temporary program tree with no serial port. A test that talks to a module calls
// StartModule before TypeModuleAddress, because the address comes from the running module. The two
// Connect tests first probe for an ICMP socket, datagram type and then raw, and are skipped when
// neither opens.
bool EchoAllowed() {
    for (int type : {SOCK_DGRAM, SOCK_RAW}) {
        const int fd = ::socket(AF_INET, type, IPPROTO_ICMP);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
    }
    return false;
}

class NetworkModeTest : public ::testing::Test {
protected:
    // The directory override and the window's link to the dialog are set before OnInitDialog, so
    // initialisation already runs against the temporary tree and the fake window.
    void SetUp() override {
        ResetComMap(true);  // no serial port at all
        m_dlg = std::make_unique<CTR02UpdateDlg>(m_wnd);
        m_dlg->SetProgramDirectoryOverride(m_tree.Root());
        m_wnd.Attach(*m_dlg);
        m_dlg->OnInitDialog();
    }
    // The dialog goes first, while the window it refers to and the module still exist. The port
    // map is not a member of the fixture, so it is reset by hand to keep the empty map from
    // reaching later tests.
    void TearDown() override {
        m_dlg.reset();
        ResetComMap();
    }

    // The emulated module reports minor 5 as "V1.05". A second call in one test replaces the
    // module: the assignment destroys the old one before the new one is started.
    void StartModule(const sim::NetFaults& faults = {}) {
        sim::NetModuleConfig config;
        config.major = 1;
        config.minor = 5;
        config.restartSilenceMs = 700;
        config.faults = faults;
        m_module = std::make_unique<sim::NetModuleSim>(config);
        ASSERT_TRUE(m_module->Start());
    }

    // Network mode on, the module's address typed into the four fields.
    void TypeModuleAddress() {
        // The click toggles the box, so network mode must be off when this helper is called.
        ASSERT_TRUE(m_wnd.Click(IDC_TFTP));
        const std::string& a = m_module->Address();
        std::size_t from = 0;
        for (int id : {IDC_IP1, IDC_IP2, IDC_IP3, IDC_IP4}) {
            // The last field has no dot after it: find returns npos, and min cuts that to the
            // length. With nine characters and dots at 3, 5 and 7, from runs 0, 4, 6, 8 and the
            // last piece is the one character at 8.
            const std::size_t dot = std::min(a.find('.', from), a.size());
            ASSERT_TRUE(m_wnd.Type(id, a.substr(from, dot - from)));
            from = dot + 1;
        }
        ASSERT_TRUE(m_wnd.Enabled(IDC_CONNECT));
    }

    std::vector<std::string> BoxTexts() const {
        std::vector<std::string> texts;
        for (const auto& b : m_wnd.boxes) texts.push_back(b.text);
        return texts;
    }

    // Declared first and so destroyed last: the shortened waits hold until the module, dialog and
    // window are gone.
    ScopedNetworkWaits m_waits{{500, 2500, 300}};
    TempTree m_tree;
    FakeWindow m_wnd;
    std::unique_ptr<CTR02UpdateDlg> m_dlg;
    std::unique_ptr<sim::NetModuleSim> m_module;
};

// Only the serial controls that show in both port layouts. The port list and the four COM buttons
// depend on ComListShown and are checked apart from these.
constexpr int kSerialControls[] = {IDC_PORT_GROUP, IDC_COM_LABEL};
constexpr int kAddressControls[] = {IDC_IP_GROUP, IDC_IP1, IDC_IP2, IDC_IP3, IDC_IP4};

TEST_F(NetworkModeTest, CheckBoxSwitchesBetweenPortAndAddressControls) {
    // Base-unit mode with a filled slot panel before the switch.
    m_wnd.SetCheck(IDC_BASE_UNIT, true);
    m_wnd.SetCheck(IDC_LOWSPEED, true);
    m_dlg->ShowSlotPanel(true);
    // Every row gets a state and a type that differ from the idle defaults, so the checks after
    // the switch prove that the rows were really cleared.
    BaseUnitTarget unit;
    unit.m_nSlotCount = 9;
    for (SlotRow& row : unit.rows) {
        row.state = SLOT_UPDATED;
        row.m_strSlotType = "TQ42";
    }
    m_dlg->SetBaseUnit(unit);
    // Both values are taken before the first click: the width with the slot panel open, and the
    // port layout that the way back has to restore.
    const int fullWidth = m_wnd.width;
    const bool comList = m_dlg->ComListShown();

    ASSERT_TRUE(m_wnd.Click(IDC_TFTP));

    for (int id : kAddressControls) EXPECT_TRUE(m_wnd.Visible(id)) << id;
    for (int id : kSerialControls) EXPECT_FALSE(m_wnd.Visible(id)) << id;
    for (int id : {IDC_COM1, IDC_COM2, IDC_COM3, IDC_COM4, IDC_COM_PORT}) EXPECT_FALSE(m_wnd.Visible(id)) << id;
    for (int id : {IDC_BASE_UNIT, IDC_LOWSPEED}) {
        EXPECT_FALSE(m_wnd.Checked(id)) << id;
        EXPECT_FALSE(m_wnd.Enabled(id)) << id;
    }
    // Leaving base-unit mode also folds the slot panel away, which halves the window.
    EXPECT_EQ(m_wnd.width, fullWidth / 2);
    EXPECT_FALSE(m_wnd.Visible(IDC_SLOT_GROUP));
    for (std::size_t i = 0; i < 9; ++i) {
        EXPECT_EQ(m_dlg->BaseUnit().rows[i].state, SLOT_IDLE);
        EXPECT_EQ(m_dlg->BaseUnit().rows[i].m_strSlotType, "");
    }
    EXPECT_EQ(m_wnd.cursor, CursorShape::Arrow);

    ASSERT_TRUE(m_wnd.Click(IDC_TFTP));

    for (int id : kAddressControls) EXPECT_FALSE(m_wnd.Visible(id)) << id;
    for (int id : kSerialControls) EXPECT_TRUE(m_wnd.Visible(id)) << id;
    for (int id : {IDC_BASE_UNIT, IDC_LOWSPEED}) EXPECT_TRUE(m_wnd.Enabled(id)) << id;
    // Exactly one of the two port layouts returns: the list if it was shown before, otherwise the
    // four COM buttons.
    EXPECT_EQ(m_wnd.Visible(IDC_COM_PORT), comList);
    for (int id : {IDC_COM1, IDC_COM2, IDC_COM3, IDC_COM4}) EXPECT_EQ(m_wnd.Visible(id), !comList) << id;
}

// The hint asks for the serial module and Connect: network mode hides it
// (Connect keeps its state), the way back shows it again for the open port.
TEST_F(NetworkModeTest, TheConnectHintBelongsToTheSerialPort) {
    // The hint needs a port that really opens, so a pseudo-terminal stands behind COM 1.
    PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    MapComPort(1, pty.DevicePath());
    ASSERT_TRUE(m_dlg->SelectComPort(1));
    const int hints[] = {IDC_HINT1, IDC_HINT2, IDC_HINT3};
    for (int id : hints) ASSERT_TRUE(m_wnd.Visible(id)) << id;
    ASSERT_TRUE(m_wnd.Click(IDC_TFTP));
    for (int id : hints) EXPECT_FALSE(m_wnd.Visible(id)) << id;
    EXPECT_TRUE(m_wnd.Enabled(IDC_CONNECT));
    ASSERT_TRUE(m_wnd.Click(IDC_TFTP));
    for (int id : hints) EXPECT_TRUE(m_wnd.Visible(id)) << id;
    EXPECT_TRUE(m_wnd.Enabled(IDC_CONNECT));
}

TEST_F(NetworkModeTest, SwitchingBackSelectsTheComPlaceholderWhileItIsThere) {
    m_dlg->SetComListShown(true);
    m_wnd.ResetList(IDC_COM_PORT);
    m_wnd.AddListEntry(IDC_COM_PORT, "SelectCom");
    m_wnd.AddListEntry(IDC_COM_PORT, "COM 7");
    // "COM 7" at index 1 is selected, so a selection of 0 after the round trip can only come from
    // the switch back.
    m_wnd.SetListSelection(IDC_COM_PORT, 1);
    ASSERT_TRUE(m_wnd.Click(IDC_TFTP));
    ASSERT_TRUE(m_wnd.Click(IDC_TFTP));
    EXPECT_TRUE(m_wnd.Visible(IDC_COM_PORT));
    EXPECT_EQ(m_wnd.Selection(IDC_COM_PORT), 0);

    // Without the placeholder the selection stays as it was.
    m_wnd.DeleteListEntry(IDC_COM_PORT, 0);
    m_wnd.SetListSelection(IDC_COM_PORT, 0);
    ASSERT_TRUE(m_wnd.Click(IDC_TFTP));
    ASSERT_TRUE(m_wnd.Click(IDC_TFTP));
    EXPECT_EQ(m_wnd.Selection(IDC_COM_PORT), 0);
    // Index 0 is now "COM 7" itself. Comparing the whole list also shows that the placeholder was
    // not put back.
    EXPECT_EQ(m_wnd.Entries(IDC_COM_PORT), std::vector<std::string>{"COM 7"});
}

TEST_F(NetworkModeTest, ConnectThenUpdateWithExtendedFile) {
    if (!EchoAllowed()) GTEST_SKIP() << "the echo test needs an ICMP socket";
    if (!nettest::IsRoot()) GTEST_SKIP() << "the product's put goes to port 69, which needs root to serve";
    // The version text inside the image decides what the module reports after flashing, here 1.10,
    // whatever the file is called.
    const std::string image = std::string(600, 'x') + "TR49M V1.10" + std::string(600, 'y');
    m_tree.MakeFile("TR49M_6/A1.00", image);
    m_tree.MakeFile("TR49M_6/A1.10", image);
    // The name is the decoder prefix "TR49M_6_" plus the version with its dot turned into an
    // underscore: A1.10 gives A1_10.upd. Its last line sends sub.bin to the module under the name
    // "sub".
    m_tree.MakeFile("MPEGDecoder/TR49M_6_A1_10.upd", "wfcr\n;comment\nsub.bin sub\n");
    m_tree.MakeFile("MPEGDecoder/sub.bin", std::string(777, 's'));
    StartModule();
    ASSERT_EQ(m_module->TftpPort(), 69);
    TypeModuleAddress();

    ASSERT_TRUE(m_wnd.Click(IDC_CONNECT));

    EXPECT_TRUE(m_wnd.boxes.empty()) << (m_wnd.boxes.empty() ? "" : m_wnd.boxes[0].text);
    EXPECT_EQ(m_wnd.Text(IDC_DEVICE), "TR49M V1.05");
    // The newest version comes first and is preselected, so the Update below sends A1.10 without a
    // choice being made.
    EXPECT_EQ(m_wnd.Entries(IDC_VERSION), (std::vector<std::string>{"A1.10", "A1.00"}));
    EXPECT_EQ(m_wnd.Selection(IDC_VERSION), 0);
    EXPECT_EQ(m_dlg->Module().m_szUpdateDir, ".\\TR49M_6");
    // Relative to the update directory that Connect makes current: one level up from TR49M_6, then
    // into MPEGDecoder.
    EXPECT_EQ(m_dlg->Paths().m_szDecoderDir, "..\\MPEGDecoder\\TR49M_6_");
    EXPECT_EQ(m_dlg->Module().m_strModuleType, "TR49M");
    EXPECT_EQ(m_dlg->Module().m_strHwRevision, "6");
    EXPECT_EQ(CurrentDirectory(), Canonical(m_tree.Path("TR49M_6")));
    EXPECT_TRUE(m_wnd.Visible(IDC_VERSION_LABEL));
    EXPECT_TRUE(m_wnd.Enabled(IDC_UPDATE));
    EXPECT_EQ(m_wnd.focus, IDC_UPDATE);
    EXPECT_TRUE(m_wnd.Enabled(IDC_CONNECT));
    // After a Connect the mode box and the address fields are locked, so the target cannot change
    // before the run. Connect itself stays usable.
    EXPECT_FALSE(m_wnd.Enabled(IDC_TFTP));
    for (int id : {IDC_IP1, IDC_IP2, IDC_IP3, IDC_IP4}) EXPECT_FALSE(m_wnd.Enabled(id)) << id;

    m_wnd.answers = {BoxAnswer::Yes};  // update another
    // Connect is refused while the run goes on: it looks it.
    int looks = 0;
    int connectEnabled = 0;
    // The run asks for Escape again and again, and each query serves as a sample of the Connect
    // button. Returning false means Escape is not pressed, so the run goes on.
    m_wnd.escapeScript = [&](int) {
        ++looks;
        if (m_wnd.Enabled(IDC_CONNECT)) ++connectEnabled;
        return false;
    };
    ASSERT_TRUE(m_wnd.Click(IDC_UPDATE));
    // The script captures locals of this test by reference, while the window outlives them.
    m_wnd.escapeScript = nullptr;
    // Without at least one sample, the zero count in the next check would prove nothing.
    EXPECT_GT(looks, 0);
    EXPECT_EQ(connectEnabled, 0);
    EXPECT_TRUE(m_wnd.Enabled(IDC_CONNECT)) << "given back at the run's end";

    EXPECT_EQ(BoxTexts().size(), 2u);
    ASSERT_FALSE(m_wnd.boxes.empty());
    EXPECT_EQ(m_wnd.boxes[0].caption, "Attention");
    const auto files = m_module->Files();
    ASSERT_EQ(files.count("flash"), 1u);
    EXPECT_EQ(std::string(files.at("flash").begin(), files.at("flash").end()), image);
    ASSERT_EQ(files.count("sub"), 1u);
    EXPECT_EQ(files.at("sub").size(), 777u);
    // The minor version is held as its decimal digits read in hex: "10" becomes 0x10, not 10.
    EXPECT_EQ(m_module->Version(), std::make_pair(1, 0x10));
    EXPECT_TRUE(m_wnd.Enabled(IDC_TFTP));
    EXPECT_EQ(CurrentDirectory(), Canonical(m_tree.Root()));
}

TEST_F(NetworkModeTest, ConnectFailuresShowOneBoxAndKeepTheAddressControls) {
    if (!EchoAllowed()) GTEST_SKIP() << "the echo test needs an ICMP socket";
    struct Case {
        const char* what;
        bool answerUdp;
        bool makeTree;
        const char* box;
    };
    const Case cases[] = {
        {"no update directory", true, false, "No update available !\nError Code: 30"},
        {"echo but no identification", false, true, "Could not connect to module !\nTFTP-Error Code: 20"},
    };
    for (const Case& c : cases) {  // the tree only grows: the case without it comes first
        SCOPED_TRACE(c.what);
        if (c.makeTree) m_tree.MakeFile("TR49M_6/A1.00", "x");
        sim::NetFaults faults;
        faults.answerUdp = c.answerUdp;
        StartModule(faults);
        if (!m_wnd.GetCheck(IDC_TFTP)) {
            TypeModuleAddress();
        } else {
            // From the second case on the box is still checked. This click turns network mode off
            // so that the one in TypeModuleAddress turns it on again.
            ASSERT_TRUE(m_wnd.Click(IDC_TFTP));
            TypeModuleAddress();
        }
        // Drops the box of the previous case, since the comparison below expects exactly one.
        m_wnd.boxes.clear();

        ASSERT_TRUE(m_wnd.Click(IDC_CONNECT));

        EXPECT_EQ(BoxTexts(), std::vector<std::string>{c.box});
        EXPECT_EQ(m_wnd.Entries(IDC_VERSION).size(), 0u);
        EXPECT_TRUE(m_wnd.Enabled(IDC_TFTP));
        EXPECT_TRUE(m_wnd.Enabled(IDC_CONNECT));
        EXPECT_FALSE(m_wnd.Enabled(IDC_UPDATE));
        m_module->Stop();
    }
}

}  // namespace
