#include "workflows/adapter_notice.h"

#include <string>

#include "serial/serial_port.h"
#include "serial/usb_adapter.h"

void NoticeAdapterLatency(StepContext& ctx, unsigned exchanges)
{
    if (ctx.port == nullptr) {
        return;
    }
    const std::string path = ComPortPath(ctx.port);
    const std::string text = UsbLatencyWarning(path, ReadUsbAdapterInfo(path), exchanges);
    if (!text.empty()) {
        ctx.ui.ShowNotice("usb-latency " + path, text);
    }
}
