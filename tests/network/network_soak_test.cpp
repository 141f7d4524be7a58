// The network road over a long session and against a module that goes away:
// the emulated TR49M serves from a process of its own, so that every
// descriptor, thread and page counted here is the program's.
//   - The module falls silent in the middle of a put: the last block goes out
//     again four times, then the put ends with 2012 and its box, and the run
//     leaves no descriptor, thread or process behind.
//   - 200 network Connects in one window: descriptors, threads and resident
//     memory after the last equal those after the first.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "app/TR02UpdateDlg.h"
#include "tests/support/dialog_setup.h"
#include "net_test_support.h"
#include "network/network_waits.h"
#include "network/tftp_client.h"
#include "serial/com_map.h"
#include "sim/net_module_sim.h"
#include "tests/support/fake_window.h"
#include "tests/support/temp_tree.h"

namespace {

// AddressSanitizer keeps freed memory in quarantine instead of handing it out
// again, so resident memory grows with every allocation there; its own leak
// check stands in for the resident-memory comparison in that build.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kFreedMemoryIsReused = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kFreedMemoryIsReused = false;
#else
constexpr bool kFreedMemoryIsReused = true;
#endif
#else
constexpr bool kFreedMemoryIsReused = true;
#endif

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

// What the process holds: open descriptors, threads, resident memory.
struct Footprint {
    int descriptors = 0;
    int threads = 0;
    long rssKiB = 0;
};

Footprint Measure() {
    Footprint f;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        ++f.descriptors;
    }
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Threads:", 0) == 0) f.threads = std::stoi(line.substr(8));
        if (line.rfind("VmRSS:", 0) == 0) f.rssKiB = std::stol(line.substr(6));
    }
    return f;
}

std::string Show(const Footprint& f) {
    return std::to_string(f.descriptors) + " descriptors, " + std::to_string(f.threads) + " threads, " +
           std::to_string(f.rssKiB) + " KiB resident";
}

// True when the process has no child at all (none was started, or every one was reaped).
bool NoChildren() {
    errno = 0;
    return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

// The emulated TR49M in a child process: it tells its address and serves
// until the pipe from the parent closes.
class ModuleProcess {
public:
    ~ModuleProcess() { Stop(); }

    bool Start(const sim::NetModuleConfig& config) {
        int toChild[2];
        int fromChild[2];
        if (::pipe2(toChild, O_CLOEXEC) != 0) return false;
        if (::pipe2(fromChild, O_CLOEXEC) != 0) {
            ::close(toChild[0]);
            ::close(toChild[1]);
            return false;
        }
        std::fflush(nullptr);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(toChild[1]);
            ::close(fromChild[0]);
            sim::NetModuleSim module(config);
            int rc = 1;
            if (module.Start() && module.TftpPort() == TFTP_PORT) {
                const std::string address = module.Address() + "\n";
                if (::write(fromChild[1], address.data(), address.size()) == static_cast<ssize_t>(address.size())) {
                    char c = 0;
                    while (::read(toChild[0], &c, 1) > 0) {
                    }
                    rc = 0;
                }
            }
            module.Stop();
            ::_exit(rc);
        }
        ::close(toChild[0]);
        ::close(fromChild[1]);
        m_toChild = toChild[1];
        if (m_pid < 0) {
            ::close(fromChild[0]);
            return false;
        }
        char c = 0;
        while (::read(fromChild[0], &c, 1) == 1 && c != '\n') m_address += c;
        ::close(fromChild[0]);
        return !m_address.empty();
    }

    void Stop() {
        if (m_toChild >= 0) ::close(m_toChild);
        m_toChild = -1;
        if (m_pid > 0) ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

    const std::string& Address() const { return m_address; }

private:
    pid_t m_pid = -1;
    int m_toChild = -1;
    std::string m_address;
};

class NetworkSoakTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!EchoAllowed()) GTEST_SKIP() << "the echo test needs an ICMP socket";
        if (!nettest::IsRoot()) GTEST_SKIP() << "the product's put goes to port 69, which needs root to serve";
        ResetComMap(true);  // no serial port at all
        m_dlg = std::make_unique<CTR02UpdateDlg>(m_wnd);
        m_dlg->SetProgramDirectoryOverride(m_tree.Root());
        m_wnd.Attach(*m_dlg);
        m_dlg->OnInitDialog();
    }
    void TearDown() override {
        m_dlg.reset();
        m_module.Stop();
        ResetComMap();
    }

    void StartModule(const sim::NetFaults& faults = {}) {
        sim::NetModuleConfig config;
        config.major = 1;
        config.minor = 5;
        config.restartSilenceMs = 700;
        config.faults = faults;
        ASSERT_TRUE(m_module.Start(config));
    }

    // Network mode on, the module's address typed into the four fields.
    void TypeModuleAddress() {
        ASSERT_TRUE(m_wnd.Click(IDC_TFTP));
        const std::string& a = m_module.Address();
        std::size_t from = 0;
        for (int id : {IDC_IP1, IDC_IP2, IDC_IP3, IDC_IP4}) {
            const std::size_t dot = std::min(a.find('.', from), a.size());
            ASSERT_TRUE(m_wnd.Type(id, a.substr(from, dot - from)));
            from = dot + 1;
        }
    }

    // One Connect that really happened: the identification wrote the device
    // text and the version list anew, from a transfer socket of its own.
    void Connect() {
        EditModule(*m_dlg, [&](ModuleTarget& m) { m.m_strDevice.clear(); });
        m_wnd.ResetList(IDC_VERSION);
        const uint16_t previousPort = TransferPort();
        ASSERT_TRUE(m_wnd.Click(IDC_CONNECT));
        ASSERT_TRUE(m_wnd.boxes.empty()) << m_wnd.boxes[0].text;
        ASSERT_EQ(m_dlg->Module().m_strDevice, "TR49M V1.05");
        ASSERT_EQ(m_wnd.Entries(IDC_VERSION).size(), 2u);
        ASSERT_TRUE(m_wnd.Enabled(IDC_UPDATE));
        ASSERT_NE(TransferPort(), previousPort);
    }
    uint16_t TransferPort() const { return m_dlg->Network().TransferSocket.LocalPort(); }

    // What the fake window keeps of a run: dropped, so that the resident
    // memory measured is the program's and not the window's records.
    void ForgetWindowHistory() {
        m_wnd.boxes.clear();
        m_wnd.sleeps.clear();
        m_wnd.cursorHistory.clear();
        for (int id : {IDC_STATUS, IDC_DEVICE, IDC_PROGRESS, IDC_VERSION}) {
            auto& control = const_cast<FakeControl&>(m_wnd.Control(id));
            control.textHistory.clear();
            control.textHistory.shrink_to_fit();
            control.progressHistory.clear();
            control.progressHistory.shrink_to_fit();
        }
    }

    ScopedNetworkWaits m_waits{{300, 2500, 300}};
    TempTree m_tree;
    FakeWindow m_wnd;
    std::unique_ptr<CTR02UpdateDlg> m_dlg;
    ModuleProcess m_module;
};

// The module takes blocks 1 and 2 and then answers nothing more: block 2
// goes out again at each of four timeouts, the fifth ends the put with 2012
// and its box, the run reports the failure, and nothing the put opened stays
// open.
TEST_F(NetworkSoakTest, ModuleSilentMidTransferRetriesThenFailsAndLeavesNothingBehind) {
    const std::string image = std::string(600, 'x') + "TR49M V1.10" + std::string(1000, 'y');
    m_tree.MakeFile("TR49M_6/A1.00", image);
    m_tree.MakeFile("TR49M_6/A1.10", image);
    m_tree.MakeFile("MPEGDecoder/TR49M_6_A1_10.upd", "sub.bin sub\n");
    sim::NetFaults faults;
    faults.dropAckOfBlock = 2;
    faults.dropAckTimes = 1000;  // from block 2 on the module is gone
    StartModule(faults);
    TypeModuleAddress();
    Connect();
    ASSERT_FALSE(NoChildren());  // the module's process, nothing else yet
    const Footprint before = Measure();

    m_wnd.answers = {BoxAnswer::Yes};  // update another
    ASSERT_TRUE(m_wnd.Click(IDC_UPDATE));

    std::vector<std::string> texts;
    for (const auto& b : m_wnd.boxes) texts.push_back(b.text);
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0], "TFTP-Socket error !\nTFTP-Error Code: 2012");
    EXPECT_EQ(m_wnd.boxes[0].caption, "Error message");
    EXPECT_EQ(texts[1].rfind("Could not update the module !", 0), 0u);
    EXPECT_EQ(texts[2], "Do you wish to update another TR49M ?");
    // Four retransmissions of block 2 (1024 bytes read by then), each shown
    // with the retry count before it was raised.
    std::vector<std::string> retries;
    for (const std::string& text : m_wnd.Control(IDC_STATUS).textHistory) {
        if (text.find("RetryCnt") != std::string::npos) retries.push_back(text);
    }
    EXPECT_EQ(retries, (std::vector<std::string>{"1024 byte send; RetryCnt: 0\r", "1024 byte send; RetryCnt: 1\r",
                                                 "1024 byte send; RetryCnt: 2\r", "1024 byte send; RetryCnt: 3\r"}));
    EXPECT_TRUE(m_wnd.Enabled(IDC_CONNECT));
    EXPECT_TRUE(m_wnd.Enabled(IDC_TFTP));

    const Footprint after = Measure();
    std::cout << "before the put: " << Show(before) << "\nafter the failed put: " << Show(after) << "\n";
    EXPECT_EQ(after.descriptors, before.descriptors);
    EXPECT_EQ(after.threads, before.threads);
    m_module.Stop();
    EXPECT_TRUE(NoChildren()) << "the run left a process behind";
}

// A shift of Connects: after the first, the process holds what it will hold
// after the two hundredth. Resident memory may move by allocator noise only:
// glibc keeps up to its trim threshold (128 KiB) of freed heap above the top,
// and a few pages of stack and library data are touched late; 256 KiB
// covers both, and a leak of 1.3 KiB or more per Connect exceeds it.
TEST_F(NetworkSoakTest, TwoHundredConnectsHoldNoMoreThanOne) {
    m_tree.MakeFile("TR49M_6/A1.00", "x");
    m_tree.MakeFile("TR49M_6/A1.10", "y");
    StartModule();
    TypeModuleAddress();
    constexpr int kConnects = 200;
    constexpr long kRssToleranceKiB = 256;
    Footprint first;
    Footprint middle;
    for (int i = 1; i <= kConnects; ++i) {
        SCOPED_TRACE(i);
        Connect();
        if (HasFatalFailure()) return;
        ForgetWindowHistory();
        if (i == 1) first = Measure();
        if (i == kConnects / 2) middle = Measure();
    }
    const Footprint last = Measure();
    std::cout << "after connect 1: " << Show(first) << "\nafter connect " << kConnects / 2 << ": " << Show(middle)
              << "\nafter connect " << kConnects << ": " << Show(last) << " (resident " << std::showpos
              << last.rssKiB - first.rssKiB << std::noshowpos << " KiB since the first)\n";
    EXPECT_EQ(last.descriptors, first.descriptors);
    EXPECT_EQ(last.threads, first.threads);
    if (kFreedMemoryIsReused) {
        EXPECT_LE(last.rssKiB - first.rssKiB, kRssToleranceKiB);
    }
}

}  // namespace
