#pragma once
// SHA-256 (FIPS 180-4), for recording exactly which file was flashed.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class Sha256 {
public:
    Sha256();
    void Update(const void* data, size_t size);
    void Update(std::string_view data) { Update(data.data(), data.size()); }
    // The digest; the object is spent afterwards (start a new one).
    std::array<uint8_t, 32> Finish();

private:
    void Block(const uint8_t* block);

    std::array<uint32_t, 8> m_state;
    std::array<uint8_t, 64> m_buffer{};
    size_t m_buffered = 0;
    uint64_t m_length = 0;  // bytes so far
};

// The digest as 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::string_view data);
std::string DigestHex(const std::array<uint8_t, 32>& digest);
// Of a whole file read as bytes; nothing when it cannot be opened or read.
std::optional<std::string> Sha256OfFile(const std::string& path);
