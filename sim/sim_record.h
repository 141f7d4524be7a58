#pragma once
// Command records as a module's firmware reads them: ":" length address type
// data checksum in hexadecimal digits of either case, CR/LF not part of it.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace sim {

struct SimRecord {
    std::string text;  // ":" through the checksum, exactly as received
    uint8_t length = 0;
    uint16_t address = 0;
    uint8_t type = 0;
    std::vector<uint8_t> data;
    uint8_t checksum = 0;
    bool checksumOk = false;  // all bytes from the length through the checksum sum to 0
    // The CR/LF bytes already received right behind the record, and how many
    // of them a handler took with its reply: a device that echoes line ends
    // sends them right behind its answer, not after a pause of its own.
    std::string lineEnds;
    mutable size_t lineEndsTaken = 0;
};

enum class ScanResult { NotARecord, Incomplete, Complete };

// Looks for a record at the start of `bytes`. Complete: `record` is filled
// and `used` tells how many bytes it took (CR/LF after it are left alone).
ScanResult ScanRecord(std::span<const uint8_t> bytes, SimRecord& record, size_t& used);

// Hex digit pair of a byte, as modules write them in text replies.
std::string HexByte(uint8_t value, bool upperCase = true);

}  // namespace sim
