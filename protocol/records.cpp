/*
 * Builds and checks colon-led hex records, holds the protocol variant flag and computes two
 * running CRCs. Building and checking share the digit helpers and mirror each other: the checksum
 * appended by one makes the byte sum tested by the other come out at zero. Apart from the flag,
 * nothing is kept between calls, so a CRC over several blocks continues only through the value the
 * caller passes back in.
 */
#include "protocol/records.h"

#include <array>
#include <string_view>

bool g_extendedProtocol = false;

bool IsExtendedProtocol() { return g_extendedProtocol; }

char NibbleToHexChar(unsigned value) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    return kDigits[value & 0x0Fu];
}

unsigned HexCharToNibble(char c) {
    // Deliberately unchecked: modules send well-formed digits, and the
    // callers read fixed positions whose meaning they already know.
    const auto uc = static_cast<unsigned char>(c);
    // Characters below '0' wrap to huge values here, so IsValidRecord tests each digit before
    // converting it.
    if (uc < ':') {
        return static_cast<unsigned>(uc) - static_cast<unsigned>('0');
    }
    // Clearing bit 0x20 folds lower case onto upper: 'a' (0x61) becomes 0x41, and 65 - 55 gives
    // 10.
    return (static_cast<unsigned>(uc) & ~0x20u) - 55u;
}

namespace {

void AppendHexByte(std::string& out, unsigned byte) {
    out.push_back(NibbleToHexChar(byte >> 4));
    out.push_back(NibbleToHexChar(byte));
}

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

}  // namespace

std::string BuildRecord(uint8_t type, uint16_t address, const uint8_t* data, size_t length) {
    // The length field has two digits; anything longer cannot be expressed.
    if (length > 0xFF || (length > 0 && data == nullptr)) {
        // An empty string signals failure; a built record has at least 11 characters.
        return {};
    }
    std::string record;
    record.reserve(1 + 2 * (5 + length));
    record.push_back(':');
    unsigned sum = 0;
    const std::array<unsigned, 4> head{static_cast<unsigned>(length), static_cast<unsigned>(address) >> 8u,
                                         static_cast<unsigned>(address) & 0xFFu, type};
    for (unsigned byte : head) {
        AppendHexByte(record, byte);
        sum += byte;
    }
    for (size_t i = 0; i < length; ++i) {
        AppendHexByte(record, data[i]);
        sum += data[i];
    }
    // Two's complement of the sum: type 5, address 0 and data 01 add up to 7, giving F9. The outer
    // mask turns 0x100 into 00 when the sum is a multiple of 256.
    AppendHexByte(record, (0x100u - (sum & 0xFFu)) & 0xFFu);
    return record;
}

bool IsValidRecord(const std::string& record) {
    std::string_view text = record;
    if (text.size() >= 2 && text.substr(text.size() - 2) == "\r\n") {
        text.remove_suffix(2);
    }
    // ":" + length, address (2), type, checksum at the least.
    if (text.size() < 11 || text[0] != ':' || (text.size() - 1) % 2 != 0) {
        return false;
    }
    unsigned sum = 0;
    for (size_t i = 1; i < text.size(); i += 2) {
        if (!IsHexDigit(text[i]) || !IsHexDigit(text[i + 1])) {
            return false;
        }
        sum += HexCharToNibble(text[i]) * 16u + HexCharToNibble(text[i + 1]);
    }
    const unsigned length = HexCharToNibble(text[1]) * 16u + HexCharToNibble(text[2]);
    // The length field counts data bytes only; the 5 covers length, two address bytes, type and
    // checksum.
    if (text.size() != 1 + 2 * (5 + static_cast<size_t>(length))) {
        return false;
    }
    return (sum & 0xFFu) == 0;
}

uint32_t Crc32Update(size_t count, const uint8_t* bytes, uint32_t value) {
    if (bytes == nullptr) {
        return value;
    }
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) {
            c = (c & 1u) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
        }
        table[n] = c;
    }
    // No inversion before or after, so any preset or final XOR is up to the caller.
    for (size_t i = 0; i < count; ++i) {
        value = (value >> 8) ^ table[(value ^ bytes[i]) & 0xFFu];
    }
    return value;
}

uint16_t Crc16Update(size_t count, const uint8_t* bytes, uint16_t value) {
    if (bytes == nullptr) {
        return value;
    }
    unsigned v = value;
    for (size_t i = 0; i < count; ++i) {
        v = ((v >> 8) | (v << 8)) & 0xFFFFu;
        v ^= bytes[i];
        v ^= (v & 0xFFu) >> 4;
        // The mask drops bits shifted past 16, which would otherwise come back down in the next
        // byte swap.
        v = (v ^ (v << 12)) & 0xFFFFu;
        v = (v ^ ((v & 0xFFu) << 5)) & 0xFFFFu;
    }
    return static_cast<uint16_t>(v);
}
