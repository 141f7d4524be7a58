// The USB serial adapter behind a port, read from a stand-in for /sys (no
// adapter is attached where the tests run): the tree is laid out as the
// kernel lays out /sys/class/tty/<name>/device for each kind of adapter.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "serial/usb_adapter.h"

namespace {

namespace fs = std::filesystem;

class StandInSysfs {
public:
    StandInSysfs() {
        char pattern[] = "/tmp/trtq-sysfs-XXXXXX";
        if (::mkdtemp(pattern) != nullptr) m_root = pattern;
        ::setenv("TRTQ_SYSFS_ROOT", m_root.c_str(), 1);
    }
    ~StandInSysfs() {
        ::unsetenv("TRTQ_SYSFS_ROOT");
        std::error_code ec;
        fs::remove_all(m_root, ec);
    }
    StandInSysfs(const StandInSysfs&) = delete;
    StandInSysfs& operator=(const StandInSysfs&) = delete;

    // A tty whose device is bound to `driver` (empty: no driver link) and
    // has `timer` as its latency_timer file (nullopt: no such file).
    void AddTty(const std::string& name, const std::string& driver, const std::optional<std::string>& timer) {
        // As in the kernel's tree: the port device lies under the USB
        // interface, the class entry links to it, the driver link points into
        // the bus's drivers.
        const fs::path device = m_root / "devices/pci0000:00/usb1/1-1/1-1:1.0" / name;
        fs::create_directories(device / "tty" / name);
        fs::create_directories(m_root / "class/tty");
        fs::create_symlink(device / "tty" / name, m_root / "class/tty" / name);
        fs::create_symlink(device, device / "tty" / name / "device");
        if (!driver.empty()) {
            fs::create_directories(m_root / "bus/usb-serial/drivers" / driver);
            fs::create_symlink(m_root / "bus/usb-serial/drivers" / driver, device / "driver");
        }
        if (timer) std::ofstream(device / "latency_timer") << *timer;
    }
    const fs::path& Root() const { return m_root; }

private:
    fs::path m_root;
};

TEST(UsbAdapter, DriverAndLatencyTimerAsSysfsTellsThem) {
    StandInSysfs sysfs;
    sysfs.AddTty("ttyUSB0", "ftdi_sio", "16\n");
    sysfs.AddTty("ttyUSB1", "ftdi_sio", "1\n");
    sysfs.AddTty("ttyUSB2", "cp210x", std::nullopt);
    sysfs.AddTty("ttyUSB3", "", "junk\n");
    sysfs.AddTty("ttyUSB4", "ch341", "300\n");  // no timer an adapter can have
    struct Case {
        const char* path;
        const char* driver;
        std::optional<unsigned> timer;
        const char* shown;
    };
    const Case cases[] = {
        {"/dev/ttyUSB0", "ftdi_sio", 16u, "ftdi_sio, latency timer 16 ms"},
        {"/dev/ttyUSB1", "ftdi_sio", 1u, "ftdi_sio, latency timer 1 ms"},
        {"/dev/ttyUSB2", "cp210x", std::nullopt, "cp210x"},
        {"/dev/ttyUSB3", "", std::nullopt, ""},
        {"/dev/ttyUSB4", "ch341", std::nullopt, "ch341"},
        {"/dev/ttyS9", "", std::nullopt, ""},  // not in the tree: a port without an adapter
        {"", "", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const UsbAdapterInfo info = ReadUsbAdapterInfo(c.path);
        EXPECT_EQ(info.driver, c.driver);
        EXPECT_EQ(info.latencyTimerMs, c.timer);
        EXPECT_EQ(DescribeUsbAdapter(info), c.shown);
    }
}

TEST(UsbAdapter, StableNameLeadsToTheKernelsName) {
    StandInSysfs sysfs;
    sysfs.AddTty("ttyUSB7", "ftdi_sio", "16");
    // A link such as /dev/serial/by-id/usb-FTDI_...-if00-port0 -> ttyUSB7;
    // the link's target need not exist for its name to count.
    const fs::path dev = sysfs.Root() / "dev";
    fs::create_directories(dev);
    std::ofstream(dev / "ttyUSB7").put('\0');
    fs::create_symlink(dev / "ttyUSB7", dev / "usb-FTDI_FT232R-if00-port0");
    const UsbAdapterInfo info = ReadUsbAdapterInfo((dev / "usb-FTDI_FT232R-if00-port0").string());
    EXPECT_EQ(info.driver, "ftdi_sio");
    EXPECT_EQ(info.latencyTimerMs, std::optional<unsigned>(16));
}

TEST(UsbAdapter, WarningOnlyAboveOneMillisecondWithTheCostOfTheRun) {
    EXPECT_EQ(UsbLatencyWarning("/dev/ttyUSB0", {"ftdi_sio", 1u, ""}, 4096), "");
    EXPECT_EQ(UsbLatencyWarning("/dev/ttyUSB0", {"cp210x", std::nullopt, ""}, 4096), "");
    const std::string warning = UsbLatencyWarning("/dev/ttyUSB0", {"ftdi_sio", 16u, ""}, 4096);
    EXPECT_NE(warning.find("up to 65.5 s (4096 replies of up to 16 ms each)"), std::string::npos) << warning;
    EXPECT_NE(warning.find("/sys/bus/usb-serial/devices/ttyUSB0/latency_timer"), std::string::npos) << warning;
    EXPECT_NE(warning.find("device manager"), std::string::npos) << warning;
}

}  // namespace
