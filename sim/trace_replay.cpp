// The replay of a recorded wire trace (see trace_replay.h and docs/trace.md).
#include "sim/trace_replay.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace sim {
namespace {

bool HexDigit(char c, unsigned& value) {
    if (c >= '0' && c <= '9') value = static_cast<unsigned>(c - '0');
    else if (c >= 'A' && c <= 'F') value = static_cast<unsigned>(c - 'A' + 10);
    else if (c >= 'a' && c <= 'f') value = static_cast<unsigned>(c - 'a' + 10);
    else return false;
    return true;
}

bool ParseHexByte(const std::string& word, uint8_t& byte) {
    unsigned high = 0, low = 0;
    if (word.size() != 2 || !HexDigit(word[0], high) || !HexDigit(word[1], low)) return false;
    byte = static_cast<uint8_t>(high << 4 | low);
    return true;
}

// "12.345678": seconds with a fraction.
bool IsTime(const std::string& word) {
    const size_t dot = word.find('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i) {
        if (i != dot && (word[i] < '0' || word[i] > '9')) return false;
    }
    return true;
}

// A network peer is "A.B.C.D:PORT"; a serial port has no colon.
bool IsSerialPort(const std::string& where) { return where != "-" && where.find(':') == std::string::npos; }

}  // namespace

std::string HexBytes(const std::vector<uint8_t>& bytes) {
    std::string text;
    char hex[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(hex, sizeof hex, "%02X", bytes[i]);
        if (i > 0) text += ' ';
        text += hex;
    }
    return text.empty() ? "(nothing)" : text;
}

bool ParseTrace(const std::string& text, const std::string& port, std::vector<TraceEntry>& entries,
                std::string& error) {
    entries.clear();
    std::string chosen = port;
    std::istringstream in(text);
    std::string lineText;
    size_t number = 0;
    size_t requests = 0;
    while (std::getline(in, lineText)) {
        ++number;
        if (!lineText.empty() && lineText.back() == '\r') lineText.pop_back();
        if (lineText.empty()) continue;
        std::istringstream fields(lineText);
        std::string time, kind, where;
        fields >> time >> kind >> where;
        auto fail = [&](const std::string& why) {
            error = "line " + std::to_string(number) + ": " + why;
            return false;
        };
        if (!IsTime(time) || kind.empty() || where.empty()) return fail("not a trace line");
        if (kind == "cap") return fail("the trace reached its size cap; its end is not what the device did");
        const bool bytes = kind == ">" || kind == "<";
        if (!bytes && kind != "speed" && kind != "parity") continue;  // open, close, step, verdict, ...
        if (!IsSerialPort(where)) continue;
        if (chosen.empty() && bytes) chosen = where;
        if (!chosen.empty() && where != chosen) continue;
        TraceEntry entry;
        entry.line = number;
        std::string word;
        if (bytes) {
            entry.kind = kind == ">" ? TraceEntry::Kind::Request : TraceEntry::Kind::Reply;
            while (fields >> word) {
                uint8_t b = 0;
                if (!ParseHexByte(word, b)) return fail("'" + word + "' is no byte in hexadecimal");
                entry.bytes.push_back(b);
            }
            // A write of nothing asks nothing, a read of nothing got nothing.
            if (entry.bytes.empty()) continue;
            if (entry.kind == TraceEntry::Kind::Request) ++requests;
        } else if (kind == "speed") {
            entry.kind = TraceEntry::Kind::Speed;
            char* end = nullptr;
            fields >> word;
            const unsigned long baud = std::strtoul(word.c_str(), &end, 10);
            if (word.empty() || *end != '\0' || baud == 0 || baud > 4000000) return fail("bad speed '" + word + "'");
            entry.value = static_cast<unsigned>(baud);
        } else {
            entry.kind = TraceEntry::Kind::Parity;
            fields >> word;
            if (word == "none") entry.value = 0;
            else if (word == "odd") entry.value = 1;
            else if (word == "even") entry.value = 2;
            else return fail("bad parity '" + word + "'");
        }
        entries.push_back(std::move(entry));
    }
    if (requests == 0) {
        error = chosen.empty() ? "the trace holds no serial request" : "the trace holds no request on " + chosen;
        return false;
    }
    return true;
}

TraceReplay::TraceReplay(std::vector<TraceEntry> entries, std::function<unsigned()> lineBaud)
    : m_entries(std::move(entries)), m_lineBaud(std::move(lineBaud)) {
    for (const auto& e : m_entries) {
        if (e.kind == TraceEntry::Kind::Request) ++m_requestCount;
    }
    // The settings the line had before the first request.
    while (m_next < m_entries.size() && m_entries[m_next].kind != TraceEntry::Kind::Request) {
        const TraceEntry& e = m_entries[m_next++];
        if (e.kind == TraceEntry::Kind::Speed) m_baud = e.value;
        if (e.kind == TraceEntry::Kind::Parity) m_parity = static_cast<int>(e.value);
    }
}

std::string TraceReplay::Where() const {
    return "request " + std::to_string(m_requestsDone + 1) + " of " + std::to_string(m_requestCount);
}

void TraceReplay::Differ(const std::vector<uint8_t>& got) {
    std::string text;
    if (m_next >= m_entries.size()) {
        text = "request " + std::to_string(m_requestCount + 1) + " is not in the recording (it ends after " +
               std::to_string(m_requestCount) + "): got " + HexBytes(got);
    } else {
        const TraceEntry& expected = m_entries[m_next];
        text = Where() + " (trace line " + std::to_string(expected.line) + ") differs: expected " +
               HexBytes(expected.bytes) + ", got " + HexBytes(got);
    }
    const unsigned line = m_lineBaud ? m_lineBaud() : 0;
    if (line != 0 && line != m_baud) {
        text += "; the line runs at " + std::to_string(line) + " baud, the recording at " + std::to_string(m_baud);
    }
    m_difference = text;
}

void TraceReplay::Receive(const uint8_t* bytes, size_t count, SimLine& line) {
    if (m_difference || count == 0) return;
    m_lastByte = std::chrono::steady_clock::now();
    for (size_t i = 0; i < count; ++i) {
        if (m_next >= m_entries.size()) {
            Differ(std::vector<uint8_t>(bytes + i, bytes + count));
            return;
        }
        const std::vector<uint8_t>& expected = m_entries[m_next].bytes;
        m_partialBytes.push_back(bytes[i]);
        if (bytes[i] != expected[m_partial]) {
            // What came of this request, up to the end of this chunk.
            m_partialBytes.insert(m_partialBytes.end(), bytes + i + 1, bytes + count);
            Differ(m_partialBytes);
            return;
        }
        if (++m_partial == expected.size()) {
            m_partial = 0;
            m_partialBytes.clear();
            ++m_requestsDone;
            ++m_next;
            Advance(line);
        }
    }
}

void TraceReplay::Advance(SimLine& line) {
    bool speedChanged = false;
    while (m_next < m_entries.size() && m_entries[m_next].kind != TraceEntry::Kind::Request) {
        const TraceEntry& e = m_entries[m_next++];
        switch (e.kind) {
            case TraceEntry::Kind::Speed:
                speedChanged = speedChanged || e.value != m_baud;
                m_baud = e.value;
                break;
            case TraceEntry::Kind::Parity:
                m_parity = static_cast<int>(e.value);
                break;
            case TraceEntry::Kind::Reply:
                // The program changed speed between its request and reading
                // the reply: it was read at the new speed, so it goes out
                // once the program's end runs at it (bounded: a program that
                // never changes gets it garbled, as on a cable).
                if (speedChanged && m_lineBaud) {
                    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
                    while (m_lineBaud() != m_baud && std::chrono::steady_clock::now() < deadline) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    }
                }
                speedChanged = false;
                line.Send(e.bytes);
                break;
            case TraceEntry::Kind::Request:
                break;
        }
    }
}

void TraceReplay::CheckStalled(std::chrono::steady_clock::time_point now, std::chrono::milliseconds quiet,
                               bool ending) {
    if (m_difference || m_next >= m_entries.size()) return;
    const TraceEntry& expected = m_entries[m_next];
    if (m_partial > 0 && (ending || now - m_lastByte >= quiet)) {
        m_difference = Where() + " (trace line " + std::to_string(expected.line) + ") came only in part: expected " +
                       HexBytes(expected.bytes) + ", got " + HexBytes(m_partialBytes);
    } else if (ending) {
        m_difference = Where() + " (trace line " + std::to_string(expected.line) + ") never came: expected " +
                       HexBytes(expected.bytes);
    }
}

}  // namespace sim
