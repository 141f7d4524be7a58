// The UDP identification exchange: the reply datagram turned into the reply
// text (into the 256-character buffer of the identification) and that text
// read as a TR49M answer; and the payload token of a UDP command.
//
// Properties: the reply text fits its buffer and is "0x", whole lower-case
// digit pairs of the datagram's leading bytes and a line feed; a module is
// taken as a TR49M exactly when the first byte is 0x35, with the next two
// bytes as its version (0 where missing); a hexadecimal payload gives one byte
// per digit pair, a text payload its characters and a line feed.
#include <array>
#include <cctype>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "network/udp_command.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A buffer size selector (0: the identification's 256 characters), a
    // payload token up to a line feed, then the reply datagram.
    ByteReader in(data, size);
    const uint16_t selector = in.U16();
    const size_t capacity = selector == 0 ? 256 : selector % 1025u;
    const std::string token = in.Line(300);
    const std::vector<uint8_t> datagram = in.Rest();

    // Reply text of a hexadecimal command.
    const std::string text = FormatUdpReply(std::span<const uint8_t>(datagram.data(), datagram.size()), true, capacity);
    FUZZ_CHECK(capacity == 0 ? text.empty() : text.size() <= capacity - 1, "the reply text fits its buffer");
    if (!text.empty()) {
        FUZZ_CHECK(text.rfind("0x", 0) == 0 && text.back() == '\n' && text.size() % 2 == 1,
                   "a hexadecimal reply is 0x, digit pairs and a line feed");
        const size_t bytes = (text.size() - 3) / 2;
        FUZZ_CHECK(bytes <= datagram.size(), "no more bytes than came");
        for (size_t i = 0; i < bytes; ++i) {
            char pair[3];
            std::snprintf(pair, sizeof pair, "%02x", datagram[i]);
            FUZZ_CHECK(text.compare(2 + 2 * i, 2, pair) == 0, "each pair is its byte in lower case");
        }
        FUZZ_CHECK(bytes == datagram.size() || text.size() + 2 > capacity - 1,
                   "bytes are left out only where the buffer ends");
    }

    // The identification reads that text.
    int major = -1;
    int minor = -1;
    const bool tr49m = ParseIdentificationReply(text, major, minor);
    const size_t shown = text.size() >= 3 ? (text.size() - 3) / 2 : 0;
    FUZZ_CHECK(tr49m == (shown >= 1 && datagram[0] == 0x35), "a TR49M is one whose first reply byte is 0x35");
    if (tr49m) {
        FUZZ_CHECK(major == (shown >= 2 ? datagram[1] : 0) && minor == (shown >= 3 ? datagram[2] : 0),
                   "the version is the next two reply bytes, 0 where missing");
    }

    // A text reply: the bytes up to the first zero, and a line feed.
    const std::string plain = FormatUdpReply(std::span<const uint8_t>(datagram.data(), datagram.size()), false, capacity);
    FUZZ_CHECK(capacity == 0 ? plain.empty() : plain.size() <= capacity - 1, "the text reply fits its buffer");
    FUZZ_CHECK(plain.find('\0') == std::string::npos, "a text reply stops at a zero byte");

    // The payload token.
    std::string upper = token;
    std::array<uint8_t, 1024> out{};
    bool hex = false;
    const size_t length = ParseUdpPayload(upper, out, hex);
    FUZZ_CHECK(length <= out.size(), "the datagram fits its buffer");
    std::string cut = token.substr(0, 255);
    for (char& c : cut) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    FUZZ_CHECK(upper == cut, "the token is upper-cased in place");
    FUZZ_CHECK(hex == (cut.rfind("0X", 0) == 0), "hexadecimal exactly when the token begins with 0x");
    if (hex) {
        FUZZ_CHECK(length == (cut.size() - 2) / 2, "one byte per digit pair, an odd digit dropped");
        for (size_t i = 0; i < length; ++i) {
            const unsigned hi = static_cast<unsigned>(HexDigitValue(cut[2 + 2 * i]));
            const unsigned lo = static_cast<unsigned>(HexDigitValue(cut[3 + 2 * i]));
            FUZZ_CHECK(hi < 16 && lo < 16 && out[i] == hi * 16 + lo, "each pair gives its byte");
            if (IsHex(cut[2 + 2 * i]) && IsHex(cut[3 + 2 * i]))
                FUZZ_CHECK(out[i] == HexByte(cut, 2 + 2 * i), "digits of either case give their value");
        }
    } else {
        FUZZ_CHECK(length == cut.size() + 1 && cut.compare(0, cut.size(), reinterpret_cast<const char*>(out.data()),
                                                          cut.size()) == 0 &&
                       out[cut.size()] == '\n',
                   "a text payload is its characters and a line feed");
    }
    return 0;
}
