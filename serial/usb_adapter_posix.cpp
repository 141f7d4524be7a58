// The adapter's driver and latency timer from sysfs.
#include "serial/usb_adapter.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

UsbAdapterInfo ReadUsbAdapterInfo(const std::string& devicePath) {
    UsbAdapterInfo info;
    if (devicePath.empty()) return info;
    const char* root = std::getenv("TRTQ_SYSFS_ROOT");
    const fs::path sysfs = root != nullptr && *root != '\0' ? fs::path(root) : fs::path("/sys");
    // A stable name (/dev/serial/by-id/..., a link of one's own) leads to the
    // kernel's name of the line, which sysfs knows it by.
    std::error_code ec;
    fs::path device = fs::canonical(devicePath, ec);
    if (ec) device = devicePath;
    const std::string name = device.filename().string();
    if (name.empty() || name == "." || name == "..") return info;
    const fs::path dir = sysfs / "class" / "tty" / name / "device";
    const fs::path driver = fs::read_symlink(dir / "driver", ec);
    if (!ec) info.driver = driver.filename().string();
    std::ifstream timer(dir / "latency_timer");
    unsigned long ms = 0;
    if (timer >> ms && ms <= 255) info.latencyTimerMs = static_cast<unsigned>(ms);
    if (!info.driver.empty() || info.latencyTimerMs) info.ttyName = name;
    return info;
}
