/*
 * Parses one colon record from the front of a byte buffer without keeping state, so a caller can
 * gather more bytes and scan again, and formats single bytes as hexadecimal pairs.
 */
#include "sim/sim_record.h"

namespace sim {

namespace {

int DigitValue(uint8_t c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

ScanResult ScanRecord(std::span<const uint8_t> bytes, SimRecord& record, size_t& used) {
    used = 0;
    if (bytes.empty() || bytes[0] != ':') {
        return ScanResult::NotARecord;
    }
    // Every character after the mark must be a digit until the record is whole.
    size_t digits = 0;
    // The count stops at the size the length byte sets, so hex digits behind a whole record are
    // left unread: length 00 needs 2 * (0 + 5) = 10 digits, and ":00000001FF" uses 11 bytes.
    while (1 + digits < bytes.size() && DigitValue(bytes[1 + digits]) >= 0) {
        ++digits;
        if (digits >= 2) {
            const size_t length = static_cast<size_t>(DigitValue(bytes[1]) * 16 + DigitValue(bytes[2]));
            if (digits == 2 * (length + 5)) {
                break;
            }
        }
    }
    if (digits < 2) {
        return 1 + digits < bytes.size() ? ScanResult::NotARecord : ScanResult::Incomplete;
    }
    const size_t length = static_cast<size_t>(DigitValue(bytes[1]) * 16 + DigitValue(bytes[2]));
    const size_t needed = 2 * (length + 5);
    if (digits < needed) {
        // A byte left behind the digits is what stopped the count, so the record is broken; with
        // none left, more input can still complete it.
        return 1 + digits < bytes.size() ? ScanResult::NotARecord : ScanResult::Incomplete;
    }
    std::vector<uint8_t> raw;
    raw.reserve(length + 5);
    unsigned sum = 0;
    for (size_t i = 0; i < needed; i += 2) {
        const auto value = static_cast<uint8_t>(DigitValue(bytes[1 + i]) * 16 + DigitValue(bytes[2 + i]));
        raw.push_back(value);
        sum += value;
    }
    record.text.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(1 + needed));
    record.length = raw[0];
    record.address = static_cast<uint16_t>(raw[1] << 8 | raw[2]);
    record.type = raw[3];
    record.data.assign(raw.begin() + 4, raw.end() - 1);
    record.checksum = raw.back();
    // A wrong checksum still returns Complete, so the caller has to look at this flag before it
    // uses the data.
    record.checksumOk = (sum & 0xFFu) == 0;
    used = 1 + needed;
    return ScanResult::Complete;
}

std::string HexByte(uint8_t value, bool upperCase) {
    const char* digits = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
    return {digits[value >> 4], digits[value & 0x0F]};
}

}  // namespace sim
