#pragma once
// What the shared serial operations (serial_port.cpp) need from the platform
// file behind serial_port.h (serial_port_posix.cpp, serial_port_win32.cpp).
// Includes no platform header.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "serial/serial_port.h"

namespace serial_detail {

using Clock = std::chrono::steady_clock;

// The read timing of the port: a read ends when the count arrived, when the
// interval passed between two bytes, or when constant + multiplier * count
// passed in all.
struct ReadTiming {
    std::chrono::microseconds interval{0};
    std::chrono::microseconds totalMultiplier{0};
    std::chrono::microseconds totalConstant{0};
};

// When the last byte written can have left the port: the line carries 10 bit
// times a byte at the rate it runs at, after what it still carries. Real
// UARTs run a little off their nominal rate (a USB adapter at 57600 baud
// sends at 57692), so the earliest moment is reckoned as well: the bytes
// crossing a few percent faster than nominal, less a few milliseconds for
// the moment the write was timed. Only input before that moment can be
// older than the last write.
class LineClock {
public:
    // How much faster than nominal a real line may run, in per mille.
    static constexpr long kFastLinePerMille = 30;
    static constexpr std::chrono::milliseconds kEarlyMargin{5};

    void SetLineRate(unsigned baud) { m_baud = baud; }
    // `count` bytes handed to the driver by a write that began at `start`.
    void NoteWritten(Clock::time_point start, std::size_t count) {
        if (m_baud == 0) return;
        const auto byteTime = std::chrono::nanoseconds(10'000'000'000ull / m_baud);
        m_lineFree = std::max(start, m_lineFree) + byteTime * static_cast<long>(count);
        const auto fastByteTime = byteTime * 1000 / (1000 + kFastLinePerMille);
        m_earliestFree = std::max(start, m_earliestFree) + fastByteTime * static_cast<long>(count);
    }
    Clock::time_point LineFree() const { return m_lineFree; }
    // Input that arrives before this answers something written earlier.
    Clock::time_point EarliestFree() const { return m_earliestFree - kEarlyMargin; }

private:
    unsigned m_baud = 0;
    Clock::time_point m_lineFree{};
    Clock::time_point m_earliestFree{};
};

// The rates the protocol may ask for; anything else leaves the speed alone.
bool IsProtocolRate(unsigned baud);

// One read with the port's read timing. Once `enough` bytes are in, the gap
// that ends the read is `tailInterval` instead of the port's interval. False
// when the read itself failed (a hang-up, a port error).
bool TimedRead(ComPort& port, uint8_t* buffer, std::size_t count, std::size_t& got, std::size_t enough,
               std::chrono::microseconds tailInterval);
// The port's gap between two bytes that ends a read.
std::chrono::microseconds ReadInterval(ComPort& port);
// The rate the port receives at now; 0 when it cannot be read.
unsigned InputBaud(ComPort& port);
// When the last byte written has left the port at the nominal rate.
Clock::time_point LineFree(ComPort& port);
// The earliest moment it can have left on a line running fast.
Clock::time_point EarliestLineFree(ComPort& port);
// The device went away (the flag only; ComPortGone also looks at the line).
bool MarkedGone(ComPort& port);

// Lines of the wire trace (common/wire_trace.h) for this port; nothing while
// no trace is open.
void TraceBytes(const ComPort* port, char direction, const uint8_t* data, std::size_t count);
void TraceEvent(const ComPort* port, const char* kind, const std::string& text);

}  // namespace serial_detail
