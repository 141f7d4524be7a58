// The network steps: their boxes and what they leave in the targets and the
// window, against the emulated TR49M and the kernel's echo.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "app/TR02UpdateDlg.h"
#include "net_test_support.h"
#include "network/network_waits.h"
#include "network/tftp_client.h"
#include "sim/net_module_sim.h"
#include "network/network_steps.h"
#include "tests/support/fake_window.h"
#include "tests/support/step_harness.h"

namespace {

class NetworkDialogTest : public ::testing::Test {
protected:
    void StartModule(const sim::NetFaults& faults = {}) {
        sim::NetModuleConfig config;
        config.major = 1;
        config.minor = 5;
        config.faults = faults;
        m_module = std::make_unique<sim::NetModuleSim>(config);
        ASSERT_TRUE(m_module->Start());
        m_net.TargetAddress = m_module->Address();
    }
    std::vector<std::string> BoxTexts() const {
        std::vector<std::string> texts;
        for (const auto& b : m_wnd.boxes) texts.push_back(b.text);
        return texts;
    }

    ScopedNetworkWaits m_waits{{300, 2500, 250}};
    StepHarness m_h;
    FakeWindow& m_wnd = m_h.wnd;
    StepContext m_ctx = m_h.Ctx();
    ModuleTarget m_target;
    NetworkTarget m_net;
    std::unique_ptr<sim::NetModuleSim> m_module;
};

TEST_F(NetworkDialogTest, IdentificationReadsTypeRevisionAndVersion) {
    struct Case {
        std::vector<uint8_t> reply;
        const char* device;
    };
    const Case cases[] = {
        {{0x35, 0x01, 0x05}, "TR49M V1.05"},
        {{0x35, 0x02}, "TR49M V2.00"},
        {{0x35}, "TR49M V0.00"},
        {{0x35, 0x1A, 0xFF, 0x00}, "TR49M V1a.ff"},
    };
    for (const Case& c : cases) {
        sim::NetFaults faults;
        faults.udpReply = c.reply;
        StartModule(faults);
        std::string type;
        uint8_t revision = 0;
        ASSERT_TRUE(IdentifyNetworkModule(m_ctx, m_net, m_target, type, revision, true)) << c.device;
        EXPECT_EQ(type, "TR49M");
        EXPECT_EQ(revision, 6);
        EXPECT_EQ(m_target.m_strDevice, c.device);
        EXPECT_EQ(m_wnd.Text(IDC_DEVICE), c.device);
        EXPECT_EQ(m_module->LastUdpDatagram(), (std::vector<uint8_t>{0x20}));
        m_module->Stop();
    }
    EXPECT_TRUE(m_wnd.boxes.empty());
}

TEST_F(NetworkDialogTest, IdentificationFailuresReportOnlyWhenAsked) {
    sim::NetFaults silent;
    silent.answerUdp = false;
    sim::NetFaults other;
    other.udpReply = {0x36, 0x01, 0x05};
    for (const sim::NetFaults& f : {silent, other}) {
        StartModule(f);
        m_target.m_strDevice = "unchanged";
        std::string type;
        uint8_t revision = 0;
        m_wnd.boxes.clear();
        EXPECT_FALSE(IdentifyNetworkModule(m_ctx, m_net, m_target, type, revision, false));
        EXPECT_TRUE(m_wnd.boxes.empty());
        EXPECT_FALSE(IdentifyNetworkModule(m_ctx, m_net, m_target, type, revision, true));
        EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Could not connect to module !\nTFTP-Error Code: 20"});
        EXPECT_EQ(m_wnd.boxes[0].caption, "Error message");
        EXPECT_EQ(m_target.m_strDevice, "unchanged");
        m_module->Stop();
    }
}

TEST_F(NetworkDialogTest, EchoTestUsesTheFourOctets) {
    const int raw = ::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
    const int dgram = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_ICMP);
    const bool allowed = raw >= 0 || dgram >= 0;
    if (raw >= 0) ::close(raw);
    if (dgram >= 0) ::close(dgram);
    if (!allowed) GTEST_SKIP() << "no ICMP socket allowed here";

    m_net.m_strIp = {"127", "0", "0", "1"};
    EXPECT_TRUE(CheckModuleReachable(m_ctx, m_net));
    EXPECT_EQ(m_net.TargetAddress, "127.0.0.1");
    EXPECT_TRUE(m_wnd.boxes.empty());

    // Four empty fields: the address is the three dots, and it stays the target.
    m_net.m_strIp = {"", "", "", ""};
    EXPECT_FALSE(CheckModuleReachable(m_ctx, m_net));
    EXPECT_EQ(m_net.TargetAddress, "...");
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"PING couldn't send to: ... !\nTFTP-Error Code: 2005"});
}

TEST_F(NetworkDialogTest, PutFileShowsTheBoxOfEachFailure) {
    StartModule();
    ASSERT_TRUE(StartNetwork(m_ctx, m_net));
    nettest::ScratchDir dir;
    struct Case {
        std::string command;
        std::string box;
    };
    const Case cases[] = {
        {"onlyone", "internal error! TFTP-Usage: local_filename remote_filename !\nTFTP-Error Code: 2006"},
        {dir.File("absent") + ",flash", "File incorrect filename! not found !\nTFTP-Error Code: 2009"},
        {dir.File("absent") + " flash", "File " + dir.File("absent") + " not found !\nTFTP-Error Code: 2009"},
    };
    for (const Case& c : cases) {
        m_wnd.boxes.clear();
        const StepResult r = TftpPutFile(m_ctx, m_net, c.command);
        EXPECT_EQ(r.outcome, StepOutcome::Failed);
        EXPECT_EQ(BoxTexts(), std::vector<std::string>{c.box});
        // The step's code is the one its box shows.
        EXPECT_EQ(c.box.substr(c.box.size() - 4), std::to_string(r.code));
    }
}

TEST_F(NetworkDialogTest, PutFileShowsByteCountAndProgressInTheControls) {
    if (!nettest::IsRoot()) GTEST_SKIP() << "the product's put goes to port 69, which needs root to serve";
    StartModule();
    ASSERT_EQ(m_module->TftpPort(), 69);
    ASSERT_TRUE(StartNetwork(m_ctx, m_net));
    nettest::ScratchDir dir;
    const auto bytes = nettest::PatternBytes(1000);
    nettest::WriteFile(dir.File("img"), bytes);

    EXPECT_EQ(TftpPutFile(m_ctx, m_net, dir.File("img") + " flash").outcome, StepOutcome::Programmed);

    EXPECT_TRUE(m_wnd.boxes.empty());
    EXPECT_EQ(m_module->Files().at("flash"), bytes);
    EXPECT_EQ(m_wnd.Text(IDC_STATUS), "1000 byte send");
    EXPECT_EQ(m_wnd.Control(IDC_PROGRESS).progressPos, 100);
}

}  // namespace

namespace {

// The wait for a restarted module: 100 pauses of 600 ms with the progress
// running, the module asked every tenth pause from the tenth on.
class NetworkRestartWaitTest : public ::testing::Test {
protected:
    void StartModule(bool answers) {
        sim::NetModuleConfig config;
        config.major = 1;
        config.minor = 5;
        config.faults.answerUdp = answers;
        m_module = std::make_unique<sim::NetModuleSim>(config);
        ASSERT_TRUE(m_module->Start());
        m_net.TargetAddress = m_module->Address();
    }
    size_t Pauses(unsigned ms) const { return static_cast<size_t>(std::count(m_h.wnd.sleeps.begin(), m_h.wnd.sleeps.end(), ms)); }

    ScopedNetworkWaits m_waits{{300, 2500, 20}};
    StepHarness m_h;
    StepContext m_ctx = m_h.Ctx();
    ModuleTarget m_target;
    NetworkTarget m_net;
    std::unique_ptr<sim::NetModuleSim> m_module;
};

TEST_F(NetworkRestartWaitTest, SilentModuleIsWaitedForOneHundredPauses) {
    StartModule(false);
    m_target.m_strDevice = "TR49M V1.00";
    const StepResult r = WaitForNetworkModule(m_ctx, m_net, m_target, "Do you wish to abbort validate ?");
    EXPECT_EQ(r.outcome, StepOutcome::Unverified);
    EXPECT_EQ(r.reported, "");
    EXPECT_EQ(Pauses(600), 100u);
    EXPECT_EQ(m_h.wnd.sleeps.size(), 100u);
    // Asked at the pauses 10, 20, ... 90.
    EXPECT_EQ(m_module->UdpRequests(), 9);
    const auto& positions = m_h.wnd.Control(IDC_PROGRESS).progressHistory;
    ASSERT_FALSE(positions.empty());
    EXPECT_EQ(positions.back(), 99);
    EXPECT_EQ(m_target.m_strDevice, "TR49M V1.00");
    EXPECT_TRUE(m_h.wnd.boxes.empty());
    EXPECT_FALSE(m_h.run.interrupted);
}

TEST_F(NetworkRestartWaitTest, ModuleThatAnswersEndsTheWaitWithItsVersion) {
    StartModule(true);
    const StepResult r = WaitForNetworkModule(m_ctx, m_net, m_target, "Do you wish to abbort validate ?");
    EXPECT_EQ(r.outcome, StepOutcome::Programmed);
    EXPECT_EQ(r.reported, "TR49M V1.05");
    EXPECT_EQ(m_target.m_strDevice, "TR49M V1.05");
    EXPECT_EQ(m_h.wnd.Text(IDC_DEVICE), "TR49M V1.05");
    // Pauses 0 to 10; the module answered when first asked.
    EXPECT_EQ(Pauses(600), 11u);
    EXPECT_EQ(m_module->UdpRequests(), 1);
    EXPECT_TRUE(m_h.wnd.boxes.empty());
}

TEST_F(NetworkRestartWaitTest, YesToTheEscapeQuestionAbortsTheWait) {
    StartModule(false);
    m_h.wnd.escapeAfterQueries = 3;
    m_h.wnd.answers.push_back(BoxAnswer::Yes);
    const StepResult r = WaitForNetworkModule(m_ctx, m_net, m_target, "Do you wish to abbort validate ?");
    EXPECT_EQ(r.outcome, StepOutcome::Aborted);
    ASSERT_EQ(m_h.wnd.boxes.size(), 1u);
    EXPECT_EQ(m_h.wnd.boxes[0].text, "Do you wish to abbort validate ?");
    EXPECT_EQ(m_h.wnd.boxes[0].caption, "Question");
    EXPECT_TRUE(m_h.run.interrupted);
    EXPECT_LT(Pauses(600), 100u);
}

}  // namespace
