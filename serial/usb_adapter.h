#pragma once
// What is known of the USB serial adapter behind a port: its driver and, for
// FTDI chips, the latency timer, for which the adapter holds what the device
// sends before it passes it on (16 ms unless lowered). Every reply waits for
// it, so a run of many short exchanges pays it once each.
#include <optional>
#include <string>

struct UsbAdapterInfo {
    std::string driver;                      // ftdi_sio, cp210x, ch341, pl2303 (Windows: ftdibus); empty: none known
    std::optional<unsigned> latencyTimerMs;  // the adapter's latency timer, where the system tells it
    std::string ttyName;                     // the kernel's name of the line (ttyUSB0); empty: not known
};

// Linux: /sys/class/tty/<name>/device/driver and .../latency_timer of the
// device the path names (through symbolic links). TRTQ_SYSFS_ROOT, when set,
// stands for /sys (tests point it at a stand-in tree). Windows: the FTDI
// driver's PortName and LatencyTimer under
// HKLM\SYSTEM\CurrentControlSet\Enum\FTDIBUS\<device>\<instance>\Device Parameters
// (driver "ftdibus"); nothing known of other adapters.
UsbAdapterInfo ReadUsbAdapterInfo(const std::string& devicePath);

// "ftdi_sio, latency timer 16 ms"; empty when nothing is known.
std::string DescribeUsbAdapter(const UsbAdapterInfo& info);

// A port as the windows show it: its device, and the adapter behind it where
// something is known of it ("/dev/ttyUSB0 (ftdi_sio, latency timer 16 ms)").
std::string DescribePortDevice(const std::string& devicePath);

// When the timer stays above 1 ms: what it costs a run of `exchanges`
// replies and how to lower it; empty otherwise.
std::string UsbLatencyWarning(const std::string& devicePath, const UsbAdapterInfo& info, unsigned exchanges);
