#pragma once
// Serves a recorded wire trace (the text the program writes with --trace) as
// if it were the device: every request the program sends must be the next
// one of the recording, byte for byte, and is answered with what the device
// answered then, at the speed the line ran at then. The first request that
// differs ends the replay; the device answers nothing from there on.
//
// The trace is read here with a reader of its own: the emulators share no
// code with the program.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/sim_device.h"

namespace sim {

// One line of a trace that the replay acts on.
struct TraceEntry {
    enum class Kind { Request, Reply, Speed, Parity };
    Kind kind = Kind::Request;
    std::vector<uint8_t> bytes;  // Request, Reply
    unsigned value = 0;          // Speed: baud; Parity: 0 none, 1 odd, 2 even
    size_t line = 0;             // line number in the trace file, from 1
};

// Reads the lines of one serial port of a trace: `port` (as the trace names
// it, "COM1"), or the first port that carries bytes when empty. Lines of
// other ports, of network peers and of other kinds (open, step, verdict) are
// passed over; a read that brought nothing is no reply. False with the line
// number and the reason for a line that is not a trace line, for a trace
// without a request, and for a trace whose size cap was reached (its end is
// not what the device did).
bool ParseTrace(const std::string& text, const std::string& port, std::vector<TraceEntry>& entries,
                std::string& error);

class TraceReplay : public SimDevice {
public:
    // `lineBaud` tells the speed the program's end of the line is set to.
    TraceReplay(std::vector<TraceEntry> entries, std::function<unsigned()> lineBaud);

    unsigned Baud() const override { return m_baud; }
    int Parity() const override { return m_parity; }
    // The recording knows the speed every request was written at: bytes the
    // transport cannot place (read just after a change of the line settings,
    // such as the last record before the line goes back to 19200) are taken
    // at the speed the recording expects them at.
    bool MidTransfer() const override { return true; }
    void Receive(const uint8_t* bytes, size_t count, SimLine& line) override;

    size_t RequestCount() const { return m_requestCount; }
    // Requests matched in full so far.
    size_t RequestsDone() const { return m_requestsDone; }
    // Every request came as recorded (and was answered).
    bool Finished() const { return m_next == m_entries.size() && m_partial == 0; }
    // The first difference, once there is one: what to tell the person.
    const std::optional<std::string>& Difference() const { return m_difference; }
    // Ends the replay from outside: a request that came only in part and
    // then stopped for `quiet`, or requests that never came (`ending`: the
    // replay is being stopped), count as a difference.
    void CheckStalled(std::chrono::steady_clock::time_point now, std::chrono::milliseconds quiet, bool ending);

private:
    // Plays the entries after a matched request up to the next request:
    // replies are sent, speed and parity changes taken.
    void Advance(SimLine& line);
    void Differ(const std::vector<uint8_t>& got);
    std::string Where() const;

    std::vector<TraceEntry> m_entries;
    std::function<unsigned()> m_lineBaud;
    size_t m_next = 0;      // the entry expected next (a request, or the end)
    size_t m_partial = 0;   // bytes of that request already matched
    std::vector<uint8_t> m_partialBytes;
    size_t m_requestCount = 0;
    size_t m_requestsDone = 0;
    unsigned m_baud = 19200;
    int m_parity = 0;
    std::chrono::steady_clock::time_point m_lastByte{};
    std::optional<std::string> m_difference;
};

// The bytes as the trace writes them: "3A 30 31".
std::string HexBytes(const std::vector<uint8_t>& bytes);

}  // namespace sim
