#include "serial/usb_adapter.h"

#include <cstdio>

std::string DescribeUsbAdapter(const UsbAdapterInfo& info) {
    std::string text = info.driver;
    if (info.latencyTimerMs) {
        text += (text.empty() ? "" : ", ") + std::string("latency timer ") + std::to_string(*info.latencyTimerMs) + " ms";
    }
    return text;
}

std::string UsbLatencyWarning(const std::string& devicePath, const UsbAdapterInfo& info, unsigned exchanges) {
    if (!info.latencyTimerMs || *info.latencyTimerMs <= 1) return {};
    const unsigned ms = *info.latencyTimerMs;
    // Each reply waits up to the whole timer, and about half of it on average.
    char cost[96];
    std::snprintf(cost, sizeof cost, "up to %.1f s (%u replies of up to %u ms each)",
                  static_cast<double>(exchanges) * ms / 1000.0, exchanges, ms);
    const std::string start = "warning: the USB serial adapter of " + devicePath + " (" + DescribeUsbAdapter(info) +
                              ") holds every reply for its latency timer: this run may take " + cost +
                              " longer. Lower it to 1 ms: ";
#ifdef _WIN32
    // The FTDI driver's own setting; it takes effect when the port is opened again.
    return start + "in the device manager, the port's Properties, Port Settings, Advanced, Latency Timer (msec).";
#else
    // The sysfs name is the kernel's, not that of a link the port was opened by.
    std::string name = info.ttyName.empty() ? devicePath : info.ttyName;
    if (const auto slash = name.find_last_of('/'); slash != std::string::npos) name = name.substr(slash + 1);
    return start + "on Linux `echo 1 | sudo tee /sys/bus/usb-serial/devices/" + name + "/latency_timer` (or `setserial " +
           devicePath + " low_latency`); on Windows the driver's latency timer in the device manager (port settings, "
           "Advanced).";
#endif
}

std::string DescribePortDevice(const std::string& devicePath) {
    const std::string adapter = devicePath.empty() ? std::string() : DescribeUsbAdapter(ReadUsbAdapterInfo(devicePath));
    return adapter.empty() ? devicePath : devicePath + " (" + adapter + ")";
}
