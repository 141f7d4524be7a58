// The latency warning of trtqupdate-cli: a stand-in sysfs tree
// (TRTQ_SYSFS_ROOT) makes the emulator's pty look like an FTDI adapter.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/cli/process.h"
#include "tests/support/pty.h"

namespace {

namespace fs = std::filesystem;

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

class UsbLatency : public ::testing::TestWithParam<unsigned> {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() / ("trtq-usblat-" + std::to_string(::getpid()) + "-" +
                                             std::to_string(GetParam()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        m_link = (m_dir / "ttyCOM1").string();
        m_tree = (m_dir / "tree").string();
        m_sysfs = (m_dir / "sys").string();
    }
    void TearDown() override {
        m_sim.reset();
        fs::remove_all(m_dir);
    }

    bool StartModule() {
        m_sim = std::make_unique<BackgroundProcess>(
            std::vector<std::string>{BuiltProgram("trtq-sim"), "--link", m_link, "--quiet", "module", "--type",
                                     "TR49M", "--software", "1.05", "--tree", m_tree},
            (m_dir / "sim.log").string());
        return WaitUntil([&] { return fs::exists(m_link) || !m_sim->Running(); }, 20000) && fs::exists(m_link);
    }
    // The pty the link names, as sysfs would show an FTDI adapter's line.
    std::string FakeAdapter(unsigned timerMs) {
        const std::string name = fs::canonical(m_link).filename().string();
        const fs::path device = fs::path(m_sysfs) / "class" / "tty" / name / "device";
        fs::create_directories(device);
        fs::create_directories(fs::path(m_sysfs) / "bus" / "usb-serial" / "drivers" / "ftdi_sio");
        fs::create_symlink(fs::path(m_sysfs) / "bus" / "usb-serial" / "drivers" / "ftdi_sio", device / "driver");
        std::ofstream(device / "latency_timer") << timerMs << '\n';
        return name;
    }
    ProcessResult Update() {
        const std::string root = m_sysfs;
        return RunProcess({VirtualTimeCli(), "update", "--no-history", "--com", "1=" + m_link, "--port", "1",
                           "--program-dir", m_tree},
                          120000, {}, [root] { return ::setenv("TRTQ_SYSFS_ROOT", root.c_str(), 1) == 0; });
    }

    fs::path m_dir;
    std::string m_link;
    std::string m_tree;
    std::string m_sysfs;
    std::unique_ptr<BackgroundProcess> m_sim;
};

// Above 1 ms the update says once, in one line, what the timer costs its
// records and how to lower it; at 1 ms it says nothing. The run itself goes
// on either way.
TEST_P(UsbLatency, AnUpdateWarnsOnceOfATimerAbove1ms) {
    ASSERT_TRUE(StartModule()) << (m_sim ? m_sim->Output() : "");
    const unsigned timer = GetParam();
    const std::string name = FakeAdapter(timer);
    const ProcessResult r = Update();
    ASSERT_EQ(r.Result(), 0) << r.out << r.err;
    const std::string start = "warning: the USB serial adapter of " + m_link + " (ftdi_sio, latency timer ";
    if (timer <= 1) {
        EXPECT_EQ(Count(r.err, "USB serial adapter"), 0u) << r.err;
        return;
    }
    ASSERT_EQ(Count(r.err, "USB serial adapter"), 1u) << r.err;
    const size_t at = r.err.find(start + std::to_string(timer) + " ms)");
    ASSERT_NE(at, std::string::npos) << r.err;
    const std::string line = r.err.substr(at, r.err.find('\n', at) - at);
    // The cost counts the records the run sends, each up to the whole timer.
    EXPECT_NE(line.find(" replies of up to " + std::to_string(timer) + " ms each)"), std::string::npos) << line;
    EXPECT_EQ(line.find(" 0 replies"), std::string::npos) << line;
    EXPECT_NE(line.find("/sys/bus/usb-serial/devices/" + name + "/latency_timer"), std::string::npos) << line;
    EXPECT_NE(line.find("device manager"), std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(Timers, UsbLatency, ::testing::Values(16u, 1u));

}  // namespace
