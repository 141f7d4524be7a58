#pragma once
// Command records (":" length address type data checksum as hex digits), the
// protocol variant flag, and hex and CRC helpers.
#include <cstddef>
#include <cstdint>
#include <string>

// Legacy or extended protocol variant of the connected module; set at every
// identification (GetModuleType).
extern bool g_extendedProtocol;
bool IsExtendedProtocol();

char NibbleToHexChar(unsigned value);  // upper-case digit of the low four bits
unsigned HexCharToNibble(char c);      // either case; no validity check

// Builds ":LLAAAATT<data>CC" with upper-case digits, no line end.
std::string BuildRecord(uint8_t type, uint16_t address, const uint8_t* data, size_t length);
// True when the bytes from the length through the checksum sum to 0 mod 256.
bool IsValidRecord(const std::string& record);

uint32_t Crc32Update(size_t count, const uint8_t* bytes, uint32_t value);
uint16_t Crc16Update(size_t count, const uint8_t* bytes, uint16_t value);
