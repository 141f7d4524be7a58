// The Update run in network mode against the emulated TR49M: the image goes
// out as "flash", the module restarts and comes back, the versions are
// compared and the extended update file is carried out.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "app/TR02UpdateDlg.h"
#include "tests/support/dialog_setup.h"
#include "network/network_steps.h"
#include "net_test_support.h"
#include "network/network_waits.h"
#include "network/tftp_client.h"
#include "sim/net_module_sim.h"
#include "tests/support/fake_window.h"
#include "tests/support/temp_tree.h"

namespace {

// Runs OnUpdate directly on a dialog whose state Connected has set by hand, so no echo test is
// involved and only the right to serve port 69 is required. A test writes the extended update file
// it needs, starts the module, calls Connected and queues the answers to the questions, all before
// OnUpdate, which returns only when the run is over. The checks then compare the boxes in order,
// the status history, the recorded pauses and what the module received.
const std::string kImage = std::string(700, 'i') + "TR49M V1.01" + std::string(900, 'j');
const std::string kDecoderImage(1300, 'd');

class NetworkUpdateTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so nothing below it needs the
        // check again.
        if (!nettest::IsRoot()) GTEST_SKIP() << "the product's put goes to port 69, which needs root to serve";
        m_tree.MakeFile("TR49M_6/A1.01", kImage);
        // Both files hold the same image, whose text says V1.01. Selecting A1.01 therefore matches
        // after the restart, and selecting A1.05 does not.
        m_tree.MakeFile("TR49M_6/A1.05", kImage);
        m_tree.MakeFile("MPEGDecoder/x.bin", kDecoderImage);
    }

    // The module starts as 1.00, older than either file, so a flash that took effect is visible in
    // its version.
    void StartModule(const sim::NetFaults& faults = {}) {
        sim::NetModuleConfig config;
        config.major = 1;
        config.minor = 0;
        config.restartSilenceMs = 900;
        config.faults = faults;
        m_module = std::make_unique<sim::NetModuleSim>(config);
        ASSERT_TRUE(m_module->Start());
        ASSERT_EQ(m_module->TftpPort(), 69);
    }

    // The state a network Connect leaves: socket open, target set, update
    // directory current, version list filled.
    void Connected(const std::string& selected) {
        // This run object serves only to open the network; OnUpdate is called afterwards without
        // it.
        UpdateRun connect;
        StepContext ctx = m_dlg.Context(connect);
        ASSERT_TRUE(StartNetwork(ctx, m_dlg.Network()));
        m_dlg.Network().TargetAddress = m_module->Address();
        EditPaths(m_dlg, [&](ProgramPaths& p) { p.m_szProgramDir = m_tree.Root(); });
        EditModule(m_dlg, [&](ModuleTarget& m) { m.m_szUpdateDir = ".\\TR49M_6"; });
        // Relative to TR49M_6, which is why the chdir below has to happen before OnUpdate looks
        // for the extended update file.
        EditPaths(m_dlg, [&](ProgramPaths& p) { p.m_szDecoderDir = "..\\MPEGDecoder\\TR49M_6_"; });
        EditModule(m_dlg, [&](ModuleTarget& m) { m.m_strModuleType = "TR49M"; });
        EditModule(m_dlg, [&](ModuleTarget& m) { m.m_strHwRevision = "6"; });
        // Differs from the selectable versions, so the question about an equal version stays away
        // unless a test changes this text.
        EditModule(m_dlg, [&](ModuleTarget& m) { m.m_strDevice = "TR49M V1.00"; });
        EditModule(m_dlg, [&](ModuleTarget& m) { m.m_szUpdateFile = selected; });
        ASSERT_EQ(::chdir(m_tree.Path("TR49M_6").c_str()), 0);
        m_wnd.SetCheck(IDC_TFTP, true);
        // Locked as after a real Connect. ExpectNetworkEndState can then show that the run itself
        // released these controls.
        m_wnd.EnableControl(IDC_TFTP, false);
        for (int id : {IDC_IP1, IDC_IP2, IDC_IP3, IDC_IP4}) m_wnd.EnableControl(id, false);
        m_wnd.ResetList(IDC_VERSION);
        m_wnd.AddListEntry(IDC_VERSION, selected);
        m_wnd.SetListSelection(IDC_VERSION, 0);
        m_wnd.EnableControl(IDC_UPDATE, true);
        m_wnd.EnableControl(IDC_VERSION, true);
    }

    std::vector<std::string> BoxTexts() const {
        std::vector<std::string> texts;
        for (const auto& b : m_wnd.boxes) texts.push_back(b.text);
        return texts;
    }

    // Looks through the whole history, because later texts replace earlier ones in the control.
    // The match is exact, including a trailing newline.
    bool StatusShown(const std::string& text) const {
        const auto& h = m_wnd.Control(IDC_STATUS).textHistory;
        return std::find(h.begin(), h.end(), text) != h.end();
    }

    // The state after a finished, failed or declined run alike: the address can be edited again,
    // but the version list is empty and Update is off, so the next update needs a new Connect.
    void ExpectNetworkEndState() const {
        EXPECT_TRUE(m_wnd.Enabled(IDC_TFTP));
        for (int id : {IDC_IP1, IDC_IP2, IDC_IP3, IDC_IP4}) EXPECT_TRUE(m_wnd.Enabled(id));
        EXPECT_TRUE(m_wnd.Enabled(IDC_CONNECT));
        EXPECT_TRUE(m_wnd.Enabled(IDC_EXIT));
        EXPECT_FALSE(m_wnd.Enabled(IDC_UPDATE));
        EXPECT_EQ(m_wnd.Entries(IDC_VERSION).size(), 0u);
    }

    // The members are destroyed from the bottom up: module, dialog, window, tree, and the
    // shortened waits last.
    ScopedNetworkWaits m_waits{{300, 2500, 250}};
    TempTree m_tree;
    FakeWindow m_wnd;
    CTR02UpdateDlg m_dlg{m_wnd};
    std::unique_ptr<sim::NetModuleSim> m_module;
};

TEST_F(NetworkUpdateTest, FlashRestartVersionCheckAndExtendedSteps) {
    // Covers the kinds of line in one file: a command word, a comment, a wait with and without a
    // value, and a transfer of x.bin under the name "dec".
    m_tree.MakeFile("MPEGDecoder/TR49M_6_A1_01.upd", "wfcr\n;comment line\nwait=3\nwait\nx.bin dec\n");
    StartModule();
    Connected("A1.01");
    m_wnd.answers = {BoxAnswer::Yes};  // update another

    m_dlg.OnUpdate();

    const auto files = m_module->Files();
    ASSERT_EQ(files.count("flash"), 1u);
    EXPECT_EQ(std::string(files.at("flash").begin(), files.at("flash").end()), kImage);
    ASSERT_EQ(files.count("dec"), 1u);
    EXPECT_EQ(std::string(files.at("dec").begin(), files.at("dec").end()), kDecoderImage);
    EXPECT_EQ(m_module->Version(), std::make_pair(1, 1));

    ASSERT_EQ(m_wnd.boxes.size(), 2u);
    EXPECT_EQ(m_wnd.boxes[0].caption, "Attention");
    EXPECT_EQ(m_wnd.boxes[0].text.rfind("The module was sucessfully updated.", 0), 0u);
    EXPECT_EQ(m_wnd.boxes[1].text, "Do you wish to update another TR49M ?");
    // The byte counts are the full file sizes: 700 + 11 + 900 = 1611 for the image with its
    // version text, and 1300 for x.bin.
    for (const char* status : {"switch to boot and programming", "1611 byte send", "waiting for controller reset...",
                               "execute extended update file !", "execute wait command ...", "cmd: x.bin dec\n",
                               "1300 byte send", "OK: x.bin dec\n"})
        EXPECT_TRUE(StatusShown(status)) << status;
    // wait=3: 100 pauses of 30 ms; the line "wait" alone pauses nothing.
    EXPECT_EQ(std::count(m_wnd.sleeps.begin(), m_wnd.sleeps.end(), 30u), 100);
    // The module was polled until it answered again, in pauses of 600 ms.
    EXPECT_GE(std::count(m_wnd.sleeps.begin(), m_wnd.sleeps.end(), 600u), 11);
    EXPECT_GE(m_module->UdpRequests(), 2);
    EXPECT_EQ(m_dlg.Module().m_strDevice, "");  // the catalog is reset at the end
    ExpectNetworkEndState();
}

// The flash succeeds and the module comes back as 1.01, but 1.05 was selected. The comparison
// fails the run and keeps the extended lines from being carried out, so "flash" arrives and "dec"
// does not.
TEST_F(NetworkUpdateTest, ModuleBackWithAnotherVersionFailsWithoutExtendedSteps) {
    m_tree.MakeFile("MPEGDecoder/TR49M_6_A1_05.upd", "x.bin dec\n");
    StartModule();
    Connected("A1.05");  // the image says 1.01
    m_wnd.answers = {BoxAnswer::Yes};

    m_dlg.OnUpdate();

    EXPECT_EQ(m_module->Files().count("flash"), 1u);
    EXPECT_EQ(m_module->Files().count("dec"), 0u);
    ASSERT_EQ(m_wnd.boxes.size(), 2u);
    EXPECT_EQ(m_wnd.boxes[0].text.rfind("Could not update the module !", 0), 0u);
    EXPECT_EQ(m_wnd.boxes[0].caption, "Error message");
    ExpectNetworkEndState();
}

TEST_F(NetworkUpdateTest, FailedTransferShowsItsErrorThenTheFailureReport) {
    m_tree.MakeFile("MPEGDecoder/TR49M_6_A1_01.upd", "x.bin dec\n");
    sim::NetFaults faults;
    // The module refuses the first data block with an error packet of its own.
    faults.errorAtBlock = 1;
    faults.errorCode = 3;
    faults.errorText = "Flash full";
    StartModule(faults);
    Connected("A1.01");
    m_wnd.answers = {BoxAnswer::Yes};

    m_dlg.OnUpdate();

    ASSERT_EQ(m_wnd.boxes.size(), 3u);
    // The box carries both sides: code 3 and the text from the module, then the program's own code
    // 2013. The failure report and the question about another module follow as separate boxes.
    EXPECT_EQ(m_wnd.boxes[0].text, "TFTP-Socket error 3: Flash full !\nTFTP-Error Code: 2013");
    EXPECT_EQ(m_wnd.boxes[1].text.rfind("Could not update the module !", 0), 0u);
    EXPECT_EQ(m_module->UdpRequests(), 0);  // no wait for a restart
    ExpectNetworkEndState();
}

TEST_F(NetworkUpdateTest, FailedExtendedTransferStopsTheLines) {
    // The first line fails because its file does not exist. The second is valid, so the absence of
    // "dec2" shows that the lines stopped there.
    m_tree.MakeFile("MPEGDecoder/TR49M_6_A1_01.upd", "missing.bin dec\nx.bin dec2\n");
    StartModule();
    Connected("A1.01");
    m_wnd.answers = {BoxAnswer::Yes};

    m_dlg.OnUpdate();

    EXPECT_EQ(m_module->Files().count("dec2"), 0u);
    ASSERT_EQ(m_wnd.boxes.size(), 3u);
    EXPECT_EQ(m_wnd.boxes[0].text, "File missing.bin not found !\nTFTP-Error Code: 2009");
    EXPECT_EQ(m_wnd.boxes[1].text.rfind("Could not update the module !", 0), 0u);
    EXPECT_TRUE(StatusShown("NOK: missing.bin dec\n"));
}

// A line may only send a file of MPEGDecoder: one that climbs out of it or
// names an absolute path is refused as a missing file, though it exists.
TEST_F(NetworkUpdateTest, ExtendedLineNamingAFileOutsideTheDecoderFolderIsRefused) {
    m_tree.MakeFile("outside.txt", "not for the module");
    // Three ways to reach the same existing file: up with a slash, up with a backslash, and by its
    // full path.
    for (const std::string& local : {std::string("../outside.txt"), std::string("..\\outside.txt"),
                                     m_tree.Path("outside.txt")}) {
        SCOPED_TRACE(local);
        m_tree.MakeFile("MPEGDecoder/TR49M_6_A1_01.upd", local + " dec\nx.bin dec2\n");
        // Each pass gets its own module and an empty box list, so the counts below belong to this
        // spelling alone. MakeFile has already replaced the update file with one that names it.
        m_module.reset();
        m_wnd.boxes.clear();
        StartModule();
        Connected("A1.01");
        m_wnd.answers = {BoxAnswer::Yes};

        m_dlg.OnUpdate();

        EXPECT_EQ(m_module->Files().count("dec"), 0u);
        // The valid second line is not sent either: a refused name stops the run just as a missing
        // file does.
        EXPECT_EQ(m_module->Files().count("dec2"), 0u);
        ASSERT_GE(m_wnd.boxes.size(), 2u);
        EXPECT_EQ(m_wnd.boxes[0].text, "File " + local + " not found !\nTFTP-Error Code: 2009");
        EXPECT_EQ(m_wnd.boxes[1].text.rfind("Could not update the module !", 0), 0u);
    }
}

TEST_F(NetworkUpdateTest, MissingExtendedFileAskedAndYesStopsBeforeAnythingIsSent) {
    StartModule();
    Connected("A1.01");
    m_wnd.answers = {BoxAnswer::Yes};  // abort

    m_dlg.OnUpdate();

    // One box only: after the abort there is neither a failure report nor a question about another
    // module.
    ASSERT_EQ(m_wnd.boxes.size(), 1u);
    EXPECT_EQ(m_wnd.boxes[0].caption, "Question");
    EXPECT_NE(m_wnd.boxes[0].text.find("Error Code: 2040\nDo you wish to abbort updating?"), std::string::npos);
    EXPECT_TRUE(m_module->Seen().empty());
    ExpectNetworkEndState();
}

TEST_F(NetworkUpdateTest, SameVersionQuestionNoLeavesTheModuleAlone) {
    // The extended file is present so that the question about a missing one does not come up and
    // take the queued answer.
    m_tree.MakeFile("MPEGDecoder/TR49M_6_A1_01.upd", "x.bin dec\n");
    StartModule();
    Connected("A1.01");
    // Must follow Connected, which writes V1.00. Now the device text equals the selected A1.01 and
    // the run asks before sending.
    EditModule(m_dlg, [&](ModuleTarget& m) { m.m_strDevice = "TR49M V1.01"; });
    m_wnd.answers = {BoxAnswer::No};

    m_dlg.OnUpdate();

    ASSERT_EQ(m_wnd.boxes.size(), 1u);
    EXPECT_EQ(m_wnd.boxes[0].caption, "Version conflict");
    EXPECT_TRUE(m_module->Seen().empty());
    ExpectNetworkEndState();
}

TEST_F(NetworkUpdateTest, EscapeDuringTheRestartWaitGoesToTheReport) {
    m_tree.MakeFile("MPEGDecoder/TR49M_6_A1_01.upd", "x.bin dec\n");
    StartModule();
    Connected("A1.01");
    // Escape is tied to the number of queries, not to time. The first box below shows that it fell
    // into the wait for the restart.
    m_wnd.escapeAfterQueries = 3;
    m_wnd.answers = {BoxAnswer::Yes, BoxAnswer::Yes};  // abort validate, update another

    m_dlg.OnUpdate();

    std::vector<std::string> texts = BoxTexts();
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0], "Do you wish to abbort validate ?");
    // The new version was never seen: an aborted run, not a success.
    EXPECT_EQ(texts[1].rfind("Could not update the module !", 0), 0u);
    ASSERT_TRUE(m_dlg.LastVerdict().has_value());
    EXPECT_EQ(m_dlg.LastVerdict()->text, "aborted");
    // The extended lines wait for a confirmed version, and the abort came before one was seen.
    EXPECT_EQ(m_module->Files().count("dec"), 0u);
}

}  // namespace
