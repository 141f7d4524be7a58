#pragma once
// The FPGA behind a module's controller (TR42E, TR4xA, TR40A, TR57), as the
// controller and the FPGA's configuration loader see the line.
//
// The controller answers the FPGA version query with two raw bytes and, on
// the FPGA update command, acknowledges and passes every following frame to
// the FPGA: ":" E3 erases its configuration flash, ":" E1 n and n bytes is
// one block of 1 to 64 bytes (a longer one is refused, as is any block
// before an accepted erase), ":" E2 and four bytes (00 00 h l) is the CRC-16 of the whole
// image, which the FPGA checks against its own and answers "O" when they
// agree. After the verdict the module restarts at its base speed with the
// new FPGA version. The CRC here is computed bit by bit (CCITT polynomial,
// start 0xFFFF), apart from any table the program uses.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sim/image_report.h"
#include "sim/module_emulator.h"

namespace sim {

struct FpgaConfig {
    std::array<uint8_t, 2> version{0x10, 0x50};      // answer to the version query
    std::array<uint8_t, 2> versionAfter{0x10, 0x60};  // after an image passed its check
    size_t flashSize = 0x40000;                       // the configuration flash, bytes
    // The configuration in its flash before any update.
    std::vector<uint8_t> installed = {'F', 'P', 'G', 'A', ' ', '1', '.', '5', '0'};
    // A configuration flash takes its time; the verdict does too.
    unsigned eraseMs = 300;
    unsigned blockMs = 1;
    unsigned verdictMs = 150;

    // ---- Fault injection ----
    bool silentVersion = false;   // the version query gets no answer
    bool refuseUpdateMode = false;// the update command is answered "?"
    bool refuseErase = false;     // the erase is answered 0x00
    unsigned refuseBlock = 0;     // >0: the k-th block is answered 0x00
    bool wrongVerdict = false;    // "E" although the CRC agrees
    bool trailingBytes = false;   // every frame answer is followed by CR LF noise
    long garbleByte = -1;         // >=0: this byte of the image arrives inverted (a line fault)
};

// The CRC-16 of the FPGA's loader over `bytes` (polynomial 0x1021, MSB first,
// start 0xFFFF, no final inversion).
uint16_t FpgaCrc16(const uint8_t* bytes, size_t count, uint16_t crc = 0xFFFF);

class FpgaHandler : public ModuleHandler {
public:
    explicit FpgaHandler(FpgaConfig config = {}) : m_config(config), m_flash(m_config.installed) {}

    FpgaConfig& Config() { return m_config; }
    // What the FPGA received since its last erase, in order.
    const std::vector<uint8_t>& Image() const { return m_image; }
    const std::vector<size_t>& BlockSizes() const { return m_blocks; }
    // The configuration flash: the installed configuration until an erase is
    // accepted, then what the accepted blocks put there. A refused erase
    // leaves it as it was, and blocks go only into erased flash.
    const std::vector<uint8_t>& Flash() const { return m_flash; }
    unsigned Erases() const { return m_erases; }
    // The CRC the program sent with its last check (h l), and the verdict given.
    uint16_t ReceivedCrc() const { return m_receivedCrc; }
    char Verdict() const { return m_verdict; }
    unsigned Programmed() const { return m_programmed; }  // images that passed the check
    unsigned VersionQueries() const { return m_versionQueries; }
    bool InUpdateMode() const { return m_updateMode; }
    // Told about every image at its checksum verdict (device "fpga").
    void SetReporter(ImageReporter reporter) { m_reporter = std::move(reporter); }

    FrameTake OnBytes(ModuleEmulator& module, std::span<const uint8_t> pending, SimLine& line) override;
    bool OnRecord(ModuleEmulator& module, const SimRecord& record, SimLine& line) override;

private:
    void Answer(SimLine& line, uint8_t byte, unsigned delayMs) const;

    FpgaConfig m_config;
    ImageReporter m_reporter;
    bool m_updateMode = false;
    std::vector<uint8_t> m_image;
    std::vector<size_t> m_blocks;
    std::vector<uint8_t> m_flash;
    bool m_erased = false;
    unsigned m_erases = 0;
    uint16_t m_receivedCrc = 0;
    char m_verdict = 0;
    unsigned m_programmed = 0;
    unsigned m_versionQueries = 0;
};

}  // namespace sim
