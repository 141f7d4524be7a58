// Windows keeps an adapter's latency timer in its driver's settings, out of
// reach of a program without the vendor's library: nothing is known.
#include "serial/usb_adapter.h"

UsbAdapterInfo ReadUsbAdapterInfo(const std::string&) { return {}; }
