// The decoder flash loader's reply reader (ReadLoaderReply) and the erase and
// write requests that take its answer, over a port whose reads hand over
// fuzzer-chosen chunks.
//
// Properties: a reply is taken only as one whole frame (4 + P bytes, P at most
// 95) that no read overshot, reached within polls - 1 reads; its text is the
// payload up to a zero byte; nothing else is taken; the reader never reads
// past its poll budget. Erase and write succeed only on a whole frame whose
// text begins with their reply text, and send exactly their request.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fake_serial.h"
#include "fuzz/fuzz_support.h"
#include "protocol/loader_commands.h"

namespace {

struct Expected {
    bool taken = false;
    std::string text;
    unsigned readsUsed = 0;  // reads the reader makes before it answers or stops gathering
};

// The frame rule read from the device's side: chunks arrive read by read;
// the length is known from the fourth byte on; the frame is taken when the
// bytes gathered equal 4 + P exactly, and given up when a read goes past it
// or P does not fit the 100-byte buffer with its terminating zero.
Expected Reference(const ComPort& port, unsigned polls)
{
    Expected e;
    std::vector<uint8_t> got;
    size_t pos = 0;
    long total = -1;
    const unsigned reads = polls > 1 ? polls - 1 : 0;
    for (unsigned i = 0; i < reads; ++i) {
        e.readsUsed = i + 1;
        const unsigned chunk = i < port.chunks.size() ? std::min(port.chunks[i], 10u) : 0;
        for (unsigned k = 0; k < chunk && pos < port.input.size(); ++k) got.push_back(port.input[pos++]);
        if (total < 0 && got.size() >= 4) total = 4 + ((long{got[2]} << 8) | got[3]);
        if (total < 0) continue;
        if (total > 99 || static_cast<long>(got.size()) > total) return Expected{false, {}, e.readsUsed};
        if (static_cast<long>(got.size()) == total) {
            e.taken = true;
            const char* text = reinterpret_cast<const char*>(got.data() + 4);
            e.text.assign(text, strnlen(text, got.size() - 4));
            return e;
        }
    }
    return e;
}

std::string LowerHex(uint32_t v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%x", v);
    return buf;
}

ComPort g_port;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Mode, polls, a size or address, then chunks: a count byte and that many
    // device bytes, one chunk per read.
    ByteReader in(data, size);
    const unsigned mode = in.Byte() % 3;
    const unsigned polls = in.Byte() % 121;
    const uint32_t value = in.U32();
    g_port.Reset();
    while (!in.Empty()) {
        const size_t n = in.Byte() % 13;
        g_port.AddChunk(in.Bytes(n));
    }
    const Expected want = Reference(g_port, polls);

    std::string text = "left over";
    if (mode == 0) {
        const bool taken = ReadLoaderReply(&g_port, polls, text);
        FUZZ_CHECK(taken == want.taken, "a reply is taken exactly when it is one whole frame");
        FUZZ_CHECK(text == want.text, "the text is the frame's payload");
        FUZZ_CHECK(text.size() <= 95, "the text fits the reply buffer");
        FUZZ_CHECK(g_port.written.empty(), "the reader sends nothing");
    } else {
        const bool erase = mode == 1;
        const uint32_t address = kLoaderFlashBase + (value & 0xFFFFF);
        const uint32_t length = value >> 20;
        const bool ok = erase ? EraseLoaderFlash(&g_port, value, polls)
                              : WriteLoaderFlash(&g_port, address, length, polls);
        const std::string payload = erase ? "E0x2c020000, 0x" + LowerHex(value)
                                          : "W0x" + LowerHex(address) + ", 0x0000" + LowerHex(length);
        std::vector<uint8_t> request{0x02, 0x46, 0x00, static_cast<uint8_t>(payload.size())};
        request.insert(request.end(), payload.begin(), payload.end());
        FUZZ_CHECK(g_port.written == request, "the request goes out as one frame with its payload length");
        const char* prefix = erase ? "FLM:: Erase Flash from:" : "FLM:: Write Flash from";
        FUZZ_CHECK(ok == (want.taken && want.text.rfind(prefix, 0) == 0),
                   "the request succeeds only on a whole frame that begins with its reply text");
    }
    FUZZ_CHECK(g_port.reads <= want.readsUsed, "no read beyond the poll budget or after giving up");
    return 0;
}
