// The serial operations that are the same on every platform: they reach the
// device only through serial_port.h and serial_port_platform.h.
#include "serial/serial_port.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <thread>
#include <vector>

#include "common/wire_trace.h"
#include "serial/serial_port_platform.h"
#include "serial/ui_hooks.h"

using serial_detail::Clock;

namespace {

constexpr unsigned kReplyWindowSize = 2048;
constexpr unsigned kReplyWindowDrop = 1024;

constexpr unsigned kProtocolRates[] = {2400, 9600, 19200, 38400, 57600, 115200};

// Every read of this file goes through here, so that the trace sees each one.
bool TracedRead(ComPort& port, uint8_t* buffer, std::size_t count, std::size_t& got, std::size_t enough,
                std::chrono::microseconds tailInterval) {
    const bool ok = serial_detail::TimedRead(port, buffer, count, got, enough, tailInterval);
    serial_detail::TraceBytes(&port, '<', buffer, got);
    return ok;
}

bool TimedRead(ComPort& port, uint8_t* buffer, std::size_t count, std::size_t& got) {
    return TracedRead(port, buffer, count, got, count, serial_detail::ReadInterval(port));
}

void SleepOnePoll() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

uint32_t g_lastPumpTick = 0;

}  // namespace

bool serial_detail::IsProtocolRate(unsigned baud) {
    for (unsigned rate : kProtocolRates) {
        if (rate == baud) return true;
    }
    return false;
}

void serial_detail::TraceBytes(const ComPort* port, char direction, const uint8_t* data, std::size_t count) {
    if (wire_trace::Active()) wire_trace::Bytes(direction, wire_trace::PortName(port), data, count);
}

void serial_detail::TraceEvent(const ComPort* port, const char* kind, const std::string& text) {
    if (wire_trace::Active()) wire_trace::Event(kind, wire_trace::PortName(port), text);
}

bool ReadComBytes(ComPort* port, uint8_t* buffer, unsigned count, unsigned& bytesRead) {
    bytesRead = 0;
    if (count == 0 || port == nullptr || buffer == nullptr) return false;
    std::size_t got = 0;
    const bool ok = TimedRead(*port, buffer, count, got);
    bytesRead = static_cast<unsigned>(got);
    return ok;
}

bool ReadComReply(ComPort* port, uint8_t* buffer, unsigned count, unsigned needed, unsigned& bytesRead) {
    bytesRead = 0;
    if (count == 0 || port == nullptr || buffer == nullptr) return false;
    // Behind a complete reply, bytes the device sends back to back follow one
    // character time (10 bits) apart at the line speed; a quiet of a character
    // and a half ends the reply (the usual end-of-frame gap of serial
    // protocols). The port's 1 ms interval stays the upper bound: at 115200
    // baud the wait is 0.13 ms instead of 1 ms per reply.
    std::chrono::microseconds tail = serial_detail::ReadInterval(*port);
    const unsigned baud = serial_detail::InputBaud(*port);
    if (baud > 0) tail = std::min(tail, std::chrono::microseconds(15'000'000 / baud + 1));
    std::size_t got = 0;
    const bool ok = TracedRead(*port, buffer, count, got, needed, tail);
    bytesRead = static_cast<unsigned>(got);
    return ok;
}

bool ReadComBytes(ComPort* port, uint8_t* buffer, unsigned count) {
    unsigned ignored = 0;
    return ReadComBytes(port, buffer, count, ignored);
}

bool PurgeComInput(ComPort* port) {
    unsigned waiting = 0;
    if (!ComInputCount(port, waiting) || waiting == 0) return false;
    // Exactly what was counted: bytes arriving after the query stay queued.
    std::vector<uint8_t> scratch(waiting);
    std::size_t got = 0;
    return TimedRead(*port, scratch.data(), scratch.size(), got);
}

bool AwaitComOutputSent(ComPort* port) {
    if (port == nullptr) return false;
    const Clock::time_point lineFree = serial_detail::LineFree(*port);
    const Clock::time_point earliest = serial_detail::EarliestLineFree(*port);
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (now >= lineFree) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(lineFree - now).count() + 1;
        // The step may outlast the line time by up to a millisecond: input
        // that comes in that margin came after the line was free.
        if (AwaitComInput(port, static_cast<unsigned>(std::min<long long>(left, 100)))) {
            if (Clock::now() < earliest) return true;
            // A line running a little fast has carried the last byte
            // already: the input answers it. The wait still lasts the
            // nominal line time, so that what it begins counts from there.
            std::this_thread::sleep_until(lineFree);
            return false;
        }
    }
}

bool WaitForInput(ComPort* port, unsigned polls) {
    unsigned waiting = 0;
    if (!ComInputCount(port, waiting)) return false;
    // Each poll ends early when a byte arrives: the answer is seen at once
    // instead of at the end of a 1 ms sleep. A device that went away will
    // send nothing more: the wait ends there.
    for (unsigned i = 0; i < polls && !serial_detail::MarkedGone(*port); ++i) {
        if (AwaitComInput(port, 1)) return true;
    }
    return false;
}

bool WaitForReplyText(ComPort* port, unsigned textLength, const char* text, unsigned polls) {
    unsigned waiting = 0;
    if (!ComInputCount(port, waiting)) return false;
    if (text == nullptr && textLength > 0) return false;
    std::array<uint8_t, kReplyWindowSize> window{};
    std::size_t held = 0;
    for (unsigned i = 0; i < polls && !serial_detail::MarkedGone(*port); ++i) {
        SleepOnePoll();
        if (ComInputCount(port, waiting) && waiting > 0) {
            uint8_t byte = 0;
            std::size_t got = 0;
            if (TimedRead(*port, &byte, 1, got) && got == 1) {
                if (held == window.size()) {
                    std::memmove(window.data(), window.data() + kReplyWindowDrop, held - kReplyWindowDrop);
                    held -= kReplyWindowDrop;
                }
                window[held++] = byte;
            }
        }
        if (held >= textLength &&
            (textLength == 0 || std::memcmp(window.data() + held - textLength, text, textLength) == 0)) {
            return true;
        }
    }
    return false;
}

void PreciseDelay(unsigned ms) {
    // Busy-waits: a 1 ms sleep may last much longer on a loaded machine.
    const Clock::time_point target = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < target) {
    }
}

bool PumpMessages(unsigned minIntervalMs) {
    const uint32_t now = TickCount();
    if (static_cast<uint32_t>(now - g_lastPumpTick) < minIntervalMs) return false;
    g_lastPumpTick = now;
    CurrentUiHooks().DispatchPendingMessages();
    NotifyWaitWatcher();
    return true;
}
