/*
 * Plays the controller's FPGA commands and the FPGA's loader as one state machine. OnRecord serves
 * the application mode and, on the update command, sets m_updateMode; from then on it declines
 * records and OnBytes takes the raw frames. An image needs an accepted erase, then blocks, then
 * the check, whose verdict ends update mode whether it passed or not. Received bytes collect in
 * m_image for the CRC and are copied to m_flash.
 */
#include "sim/fpga_emulator.h"

#include <chrono>
#include <thread>

namespace sim {

namespace {

constexpr uint8_t kFrameStart = 0x3A;
constexpr uint8_t kBlock = 0xE1;
constexpr size_t kLargestBlock = 64;
constexpr uint8_t kCheck = 0xE2;
constexpr uint8_t kErase = 0xE3;

}  // namespace

// Each byte is folded into the top half and shifted out bit by bit: from 0xFFFF, the byte 0xFF
// gives 0x00FF and after eight shifts 0xFF00. Passing an earlier result as crc continues over
// further bytes.
uint16_t FpgaCrc16(const uint8_t* bytes, size_t count, uint16_t crc)
{
    for (size_t i = 0; i < count; ++i) {
        crc = static_cast<uint16_t>(crc ^ (bytes[i] << 8));
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x8000) != 0 ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
        }
    }
    return crc;
}

// Sleeps on the caller's thread, so OnBytes goes on only after the answer was sent.
void FpgaHandler::Answer(SimLine& line, uint8_t byte, unsigned delayMs) const
{
    if (delayMs > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    }
    // A device's UART sends the noise right behind the answer, so it goes
    // out in the same write: split, a busy machine could hold it back past
    // the reply's end, which no cable does.
    if (m_config.trailingBytes) {
        line.Send({byte, '\r', '\n'});
    } else {
        line.SendByte(byte);
    }
}

bool FpgaHandler::OnRecord(ModuleEmulator& module, const SimRecord& record, SimLine& line)
{
    // Requiring exactly one data byte also makes the data[0] reads below valid.
    if (m_updateMode || module.Mode() != "application" || !record.checksumOk || record.data.size() != 1) {
        return false;
    }
    // The version query: two raw bytes, whatever the protocol variant.
    if (record.type == 0x05 && record.data[0] == 0x09) {
        // A silenced query is still counted and taken, so a test can see that it arrived.
        ++m_versionQueries;
        if (!m_config.silentVersion) {
            line.Send({m_config.version[0], m_config.version[1]});
        }
        return true;
    }
    // The FPGA update command: from now on the controller passes frames through.
    if (record.type == 0x03 && record.data[0] == 0x06) {
        if (m_config.refuseUpdateMode) {
            line.SendByte('?');
            return true;
        }
        line.SendByte('.');
        m_updateMode = true;
        module.SetMode("fpga");
        return true;
    }
    return false;
}

FrameTake FpgaHandler::OnBytes(ModuleEmulator& module, std::span<const uint8_t> pending, SimLine& line)
{
    if (!m_updateMode || pending.empty()) {
        return {};
    }
    if (pending[0] != kFrameStart) {
        return {};  // noise between frames
    }
    if (pending.size() < 2) {
        // No state changes before a frame is complete, so a repeated call with more bytes counts
        // nothing twice.
        return {Take::NeedMore, 0};
    }
    switch (pending[1]) {
    case kErase:
        ++m_erases;
        // The record of the last image goes even when the erase is refused; the flash and m_erased
        // change only when it is accepted.
        m_image.clear();
        m_blocks.clear();
        if (!m_config.refuseErase) {
            m_flash.clear();
            m_erased = true;
        }
        Answer(line, m_config.refuseErase ? 0x00 : kErase, m_config.eraseMs);
        return {Take::Taken, 2};
    case kBlock: {
        // A frame is three bytes plus its data: 3A E1 02 needs five in all.
        if (pending.size() < 3 || pending.size() < 3u + pending[2]) {
            return {Take::NeedMore, 0};
        }
        const size_t n = pending[2];
        // Refused blocks are listed too, and the push comes before the test so that refuseBlock
        // counts from 1. With 2, the second block since the erase fails, and the same data sent
        // again is the third and can pass.
        m_blocks.push_back(n);
        const bool refused = (m_config.refuseBlock != 0 && m_blocks.size() == m_config.refuseBlock) || n == 0 ||
                             n > kLargestBlock || !m_erased || m_image.size() + n > m_config.flashSize;
        if (!refused) {
            const size_t first = m_image.size();
            m_image.insert(m_image.end(), pending.begin() + 3, pending.begin() + 3 + static_cast<std::ptrdiff_t>(n));
            // The index counts over the whole image: with 64-byte blocks, byte 70 falls in the
            // second one, where first is 64. The inversion comes before the copy to flash, so the
            // CRC and the flash both see the fault.
            if (m_config.garbleByte >= 0 && static_cast<size_t>(m_config.garbleByte) >= first &&
                static_cast<size_t>(m_config.garbleByte) < m_image.size()) {
                m_image[static_cast<size_t>(m_config.garbleByte)] ^= 0xFF;
            }
            m_flash.insert(m_flash.end(), m_image.begin() + static_cast<std::ptrdiff_t>(first), m_image.end());
        }
        Answer(line, refused ? 0x00 : kBlock, m_config.blockMs);
        // A refused block is consumed whole as well, or its data would be read as new frames.
        return {Take::Taken, 3 + n};
    }
    case kCheck: {
        if (pending.size() < 6) {
            return {Take::NeedMore, 0};
        }
        const uint32_t value = (uint32_t{pending[2]} << 24) | (uint32_t{pending[3]} << 16) |
                               (uint32_t{pending[4]} << 8) | pending[5];
        m_receivedCrc = static_cast<uint16_t>(value);
        const uint16_t computed = FpgaCrc16(m_image.data(), m_image.size());
        // All 32 bits are compared, so 00 01 h l fails even when h l is right, although
        // m_receivedCrc keeps only h l.
        const bool agrees = value == computed;
        m_verdict = agrees && !m_config.wrongVerdict ? 'O' : 'E';
        if (m_reporter) {
            m_reporter({"fpga", m_image, true, "crc16", computed, value, m_verdict});
        }
        Answer(line, static_cast<uint8_t>(m_verdict), m_config.verdictMs);
        // Clearing m_erased makes the next image start with its own erase.
        m_updateMode = false;
        m_erased = false;
        if (m_verdict == 'O') {
            ++m_programmed;
            // Later version queries read this field, so they report the new version.
            m_config.version = m_config.versionAfter;
        }
        // The module restarts with the new configuration at its base speed.
        module.SetBaud(module.Config().baseBaud);
        // OnRecord answers only in this mode, so without it the next version query would be
        // declined.
        module.SetMode("application");
        return {Take::Taken, 6};
    }
    default:
        return {};
    }
}

}  // namespace sim
