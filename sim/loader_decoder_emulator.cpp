/*
 * Plays the decoder end of a serial line: a plain version answer at first, then a boot loader that
 * erases flash, takes blocks into RAM and copies them to flash. OnRecord opens the pass-through;
 * from then on OnBytes hands each byte to Byte, which either fills the announced RAM block or
 * grows a frame that Frame tries to complete. Two states steer this: m_loader, set by the first
 * boot request, and m_collecting, set by a load header. A flash write depends on an accepted erase
 * and a full RAM block before it.
 */
#include "sim/loader_decoder_emulator.h"

#include <chrono>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace sim {

namespace {

constexpr unsigned kDecoderBaud = 9600;
constexpr unsigned kLoaderBaud = 57600;
constexpr uint8_t kFlashCommand = 0x46;  // 'F'
constexpr uint8_t kStatusCommand = 0x53; // 'S'
constexpr uint8_t kLoadCommand = 0x4D;   // 'M'
constexpr size_t kLoadHeader = 8;
constexpr uint32_t kLargestFlash = 16u << 20;

void Wait(unsigned ms)
{
    if (ms > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
}

// "0x<hex>" at `pos` of `text`; false when it is not there.
bool HexAt(const std::string& text, size_t pos, uint32_t& value, size_t& end)
{
    if (text.compare(pos, 2, "0x") != 0) {
        return false;
    }
    const char* start = text.c_str() + pos + 2;
    char* stop = nullptr;
    const unsigned long v = std::strtoul(start, &stop, 16);
    // No digits after the prefix leave stop at start. Where unsigned long has 64 bits, a value
    // such as 0x100000000 is refused here instead of being cut to 32 bits.
    if (stop == start || v > 0xFFFFFFFFul) {
        return false;
    }
    value = static_cast<uint32_t>(v);
    end = static_cast<size_t>(stop - text.c_str());
    return true;
}

std::string Hex(uint32_t v)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", v);
    return text;
}

}  // namespace

bool LoaderDecoder::OnRecord(ModuleEmulator& module, const SimRecord& record, SimLine& line)
{
    if (m_passThrough || module.Mode() != "application" || !record.checksumOk || record.type != 0x03 ||
        record.data.size() != 1 || record.data[0] != 0x02) {
        return false;
    }
    line.SendByte('.');
    m_passThrough = true;
    m_frame.clear();
    module.SetMode("flash-loader");
    module.SetBaud(kDecoderBaud);
    // The loader reports a block once its last byte is in: it hears the
    // program's bytes no sooner than the line carries them.
    module.SetPacedInput(true);
    return true;
}

FrameTake LoaderDecoder::OnBytes(ModuleEmulator& module, std::span<const uint8_t> pending, SimLine& line)
{
    if (!m_passThrough || pending.empty()) {
        return {};
    }
    // One chunk may end a load header and begin its block, so m_collecting has to be looked at
    // anew for each byte.
    for (uint8_t byte : pending) {
        Byte(module, byte, line);
    }
    return {Take::Taken, pending.size()};
}

void LoaderDecoder::Byte(ModuleEmulator& module, uint8_t byte, SimLine& line)
{
    if (m_collecting) {
        m_ram.push_back(byte);
        // The size can't step past the target: Frame empties m_ram and accepts only lengths above
        // zero, and one byte is added at a time.
        if (m_ram.size() == m_ramExpected) {
            m_collecting = false;
            ++m_loads;
            // With unansweredLoads 1 and rejectedLoads 2, load 1 stays silent but keeps its block,
            // loads 2 and 3 fail and lose it, and load 4 is reported.
            if (m_loads <= m_config.unansweredLoads) {
                return;
            }
            if (m_loads <= m_config.unansweredLoads + m_config.rejectedLoads) {
                m_ram.clear();
                Reply(line, kLoadCommand, "Prog load failed");
                return;
            }
            Wait(m_config.loadReportMs);
            Reply(line, kLoadCommand, "Prog loaded in RAM Start: 0x1c2e0000 Len: " + Hex(m_ramExpected));
        }
        return;
    }
    if (m_frame.empty() && byte != 0x02 && byte != 0x03) {
        return;  // not the start of a frame: line noise
    }
    m_frame.push_back(byte);
    Frame(module, line);
}

void LoaderDecoder::Frame(ModuleEmulator& module, SimLine& line)
{
    if (m_frame.size() < 4) {
        return;
    }
    const uint32_t length = (uint32_t{m_frame[2]} << 8) | m_frame[3];
    if (m_frame[0] == 0x03) {
        // A load header is complete at eight bytes whatever its length field says, since that
        // field counts the block that follows. The last four bytes are not examined.
        if (m_frame.size() < kLoadHeader) {
            return;
        }
        if (m_loader && m_frame[1] == kLoadCommand && length > BlockLimit()) {
            // More than its RAM block holds: the header is not taken, and the
            // bytes that follow are read as frames or noise.
            ++m_oversizedLoads;
        } else if (m_loader && m_frame[1] == kLoadCommand && length > 0) {
            m_loadHeaders.push_back(length);
            m_ram.clear();
            m_ramExpected = length;
            m_collecting = true;
            if (++m_headers <= m_config.strayLoadReports) {
                Reply(line, kLoadCommand, "Prog loaded in RAM Start: 0x1c2e0000 Len: " + Hex(length));
            }
        }
        m_frame.clear();
        return;
    }
    // Frame runs after every byte it is given, so this lets a frame through exactly when its last
    // payload byte arrives; with length 0 that is the fourth byte.
    if (m_frame.size() < 4 + length) {
        return;
    }
    const std::string payload(m_frame.begin() + 4, m_frame.end());
    const uint8_t command = m_frame[1];
    m_frame.clear();
    if (command == kStatusCommand && payload == "V" && !m_loader) {
        ++m_versionRequests;
        line.Send(m_config.version + "\r\n");
    } else if (command == kStatusCommand && payload == "B") {
        ++m_bootRequests;
        if (!m_loader) {
            // The application jumps into the boot loader, which starts at its
            // own speed and waits for a boot request there.
            m_loader = true;
            module.SetBaud(kLoaderBaud);
            // The first boot request only switches the speed; the greeting comes with the next
            // one.
            return;
        }
        if (!m_config.silentBoot) {
            Reply(line, kStatusCommand,
                  (m_config.wrongGreeting ? "BTL:: Boot Version: " : "BTL:: BootLoader Version: ") +
                      m_config.loaderVersion);
        }
    } else if (command == kFlashCommand && m_loader) {
        FlashRequest(line, payload);
    }
}

void LoaderDecoder::FlashRequest(SimLine& line, const std::string& text)
{
    uint32_t first = 0;
    uint32_t second = 0;
    size_t end = 0;
    // For "E0x2c020000, 0x10000" the first number ends at index 11, the separator fills 11 and 12,
    // and the second number starts at 13 and must reach the end of the text.
    if (text.size() < 2 || !HexAt(text, 1, first, end) || text.compare(end, 2, ", ") != 0 ||
        !HexAt(text, end + 2, second, end) || end != text.size()) {
        return;  // not understood: no answer
    }
    if (text[0] == 'E') {
        Wait(m_config.eraseMs);
        if (m_config.refuseErase || first != kFlashBase || second > kLargestFlash) {
            Reply(line, kFlashCommand, "FLM:: Erase Flash failed");
            return;
        }
        m_erased = true;
        m_erasedSize = second;
        m_flash.assign(second, 0xFF);
        m_writes.clear();
        Reply(line, kFlashCommand, "FLM:: Erase Flash from: " + Hex(first) + " to " + Hex(first + second));
        return;
    }
    if (text[0] == 'W') {
        Wait(m_config.writeMs);
        ++m_writeRequests;
        // The write must name the length of the block held in RAM. The sum is taken in 64 bits
        // because address plus length could wrap in 32: offset 0xFE0 with length 0xFE0 needs an
        // erased size of at least 0x1FC0.
        const bool inside = m_erased && first >= kFlashBase && second == m_ram.size() && !m_collecting &&
                            uint64_t{first} - kFlashBase + second <= m_erasedSize;
        if (!inside || m_writeRequests == m_config.refuseWrite) {
            Reply(line, kFlashCommand, "FLM:: Write Flash failed");
            return;
        }
        std::copy(m_ram.begin(), m_ram.end(), m_flash.begin() + (first - kFlashBase));
        m_writes.emplace_back(first, second);
        if (m_reporter) {
            ImageReport report;
            report.device = "decoder-loader";
            report.image = m_flash;
            m_reporter(report);
        }
        Reply(line, kFlashCommand, "FLM:: Write Flash from " + Hex(first) + " to " + Hex(first + second));
    }
}

uint32_t LoaderDecoder::BlockLimit() const
{
    // The loader's version as "major.minor": from 0.90 on it holds 4064 bytes
    // of a block, before that 32768.
    const std::string& v = m_config.loaderVersion;
    const size_t dot = v.rfind('.');
    const long major = dot == std::string::npos ? 0 : std::strtol(v.c_str(), nullptr, 10);
    const long minor = dot == std::string::npos ? std::strtol(v.c_str(), nullptr, 10)
                                                : std::strtol(v.c_str() + dot + 1, nullptr, 10);
    // "1.05" gives 105 and "0.90" gives 90, both 4064; "0.89" gives 89, so 32768. The minor part
    // is read as a whole number, so "0.9" counts as 9.
    return major * 100 + minor >= 90 ? 4064 : 32768;
}

void LoaderDecoder::Reply(SimLine& line, uint8_t command, const std::string& text)
{
    std::vector<uint8_t> frame{0x02, command, static_cast<uint8_t>(text.size() >> 8),
                               static_cast<uint8_t>(text.size())};
    frame.insert(frame.end(), text.begin(), text.end());
    line.Send(frame);
}

}  // namespace sim
