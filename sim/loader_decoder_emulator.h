#pragma once
// The MPEG decoder of a TR02 or TR42 with its boot and flash loader, behind
// the controller's pass-through (type 03 record with the data byte 02,
// answered "."). The decoder runs at 9600 baud and answers the version
// request 02 53 00 01 56 with its version as plain text. The boot request
// 02 53 00 01 42 starts its boot loader at 57600 baud, which answers each
// further boot request with its greeting frame. Frames both ways: a
// frame byte, a command byte, a 16-bit length (most significant byte first)
// and the payload; the loader's replies carry a text.
//   - 02 46 ... "E0x<start>, 0x<size>": erases (slowly) from its flash base.
//   - 03 4D HH LL 2E 1C 00 00: the next HHLL bytes go into RAM; then it
//     reports "Prog loaded in RAM Start:". A block larger than its RAM
//     block (by loader version) is not taken. A block that lacks a byte
//     (lost on the line) waits for it: whatever comes next completes it.
//   - 02 46 ... "W0x<address>, 0x<length>": writes the RAM block to flash
//     when it lies inside the erased area and matches the block in RAM.
// The flash keeps what each write put there, so a test compares it with the
// image byte for byte.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sim/image_report.h"
#include "sim/module_emulator.h"

namespace sim {

struct LoaderDecoderConfig {
    std::string version = "MPEG-DEC V1_04";  // answer to the version request
    std::string loaderVersion = "1.05";      // in the boot loader's greeting
    unsigned eraseMs = 400;                  // the erase keeps the loader busy this long
    unsigned writeMs = 2;
    unsigned loadReportMs = 0;               // the load report follows a block's last byte this late

    // ---- Fault injection ----
    bool silentBoot = false;        // the boot loader never greets
    bool wrongGreeting = false;     // greets with another text
    bool refuseErase = false;
    unsigned refuseWrite = 0;       // >0: the k-th write is refused
    unsigned unansweredLoads = 0;   // the first k completed RAM loads are not reported
    unsigned rejectedLoads = 0;     // the k loads after those are answered with a failure text
    // The first k load headers are answered at once, before any of the
    // block's bytes, with a load report left over from an earlier block.
    unsigned strayLoadReports = 0;
};

class LoaderDecoder : public ModuleHandler {
public:
    explicit LoaderDecoder(LoaderDecoderConfig config = {}) : m_config(std::move(config)) {}

    LoaderDecoderConfig& Config() { return m_config; }
    bool InBootLoader() const { return m_loader; }
    // The flash from the loader's base address over the erased size.
    const std::vector<uint8_t>& Flash() const { return m_flash; }
    uint32_t ErasedSize() const { return m_erasedSize; }
    // Address and length of each accepted flash write.
    const std::vector<std::pair<uint32_t, uint32_t>>& Writes() const { return m_writes; }
    // Length of each block announced by a load header.
    const std::vector<uint32_t>& LoadHeaders() const { return m_loadHeaders; }
    // Load headers announcing more than the loader's RAM block holds (4064
    // bytes from loader version 0.90 on, 32768 before): not taken.
    unsigned OversizedLoads() const { return m_oversizedLoads; }
    uint32_t BlockLimit() const;
    unsigned VersionRequests() const { return m_versionRequests; }
    unsigned BootRequests() const { return m_bootRequests; }
    // Told about the flash after every accepted write ("decoder-loader", no checksum).
    void SetReporter(ImageReporter reporter) { m_reporter = std::move(reporter); }

    FrameTake OnBytes(ModuleEmulator& module, std::span<const uint8_t> pending, SimLine& line) override;
    bool OnRecord(ModuleEmulator& module, const SimRecord& record, SimLine& line) override;

    static constexpr uint32_t kFlashBase = 0x2C020000;

private:
    void Byte(ModuleEmulator& module, uint8_t byte, SimLine& line);
    void Frame(ModuleEmulator& module, SimLine& line);
    void Reply(SimLine& line, uint8_t command, const std::string& text);
    void FlashRequest(SimLine& line, const std::string& text);

    LoaderDecoderConfig m_config;
    ImageReporter m_reporter;
    bool m_passThrough = false;
    bool m_loader = false;
    std::vector<uint8_t> m_frame;
    std::vector<uint8_t> m_ram;
    uint32_t m_ramExpected = 0;
    bool m_collecting = false;
    bool m_erased = false;
    uint32_t m_erasedSize = 0;
    std::vector<uint8_t> m_flash;
    std::vector<std::pair<uint32_t, uint32_t>> m_writes;
    std::vector<uint32_t> m_loadHeaders;
    unsigned m_loads = 0;
    unsigned m_headers = 0;
    unsigned m_oversizedLoads = 0;
    unsigned m_writeRequests = 0;
    unsigned m_versionRequests = 0;
    unsigned m_bootRequests = 0;
};

}  // namespace sim
