// The wire trace: a file written a line at a time, with a size cap.
#include "common/wire_trace.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>

#include "common/utf8_path.h"

namespace wire_trace {
namespace {

using Clock = std::chrono::steady_clock;

// More than the cap line takes.
constexpr std::size_t kRoomForTheCapLine = 128;

struct Trace {
    std::ofstream file;
    Clock::time_point start;
    std::size_t cap = 0;
    std::size_t written = 0;
    bool capped = false;
};

// The window's timers and the core may trace from more than one thread.
std::mutex g_mutex;
std::unique_ptr<Trace> g_trace;
// Read without the lock: the serial layer asks before every read and write.
std::atomic<bool> g_active{false};
std::map<const void*, std::string> g_portNames;

std::string Stamp(const Trace& trace) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - trace.start).count();
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%06lld", static_cast<long long>(us / 1000000),
                  static_cast<long long>(us % 1000000));
    return text;
}

// A word of a line: never empty, never with a blank or a line end in it, so
// that a line always splits into the same fields.
std::string Word(const std::string& text) {
    if (text.empty()) return "-";
    std::string word = text;
    for (char& c : word) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') c = '_';
    }
    return word;
}

// Text after the fields: one line.
std::string OneLine(const std::string& text) {
    std::string line = text;
    for (char& c : line) {
        if (c == '\r' || c == '\n') c = ' ';
    }
    return line;
}

// Writes one line (without its time) under the lock. The line that would
// pass the cap is replaced by the one saying the cap was reached.
void Put(const std::string& rest) {
    if (!g_trace || g_trace->capped) return;
    Trace& trace = *g_trace;
    std::string line = Stamp(trace) + ' ' + rest + '\n';
    const std::string capLine = Stamp(trace) + " cap - " + std::to_string(trace.cap) +
                                " bytes reached, the rest of the run is not traced\n";
    if (trace.written + line.size() + capLine.size() > trace.cap) {
        line = capLine;
        trace.capped = true;
    }
    trace.file.write(line.data(), static_cast<std::streamsize>(line.size()));
    trace.file.flush();
    trace.written += line.size();
}

}  // namespace

bool Open(const std::string& path, std::string& error, std::size_t cap, bool append) {
    auto trace = std::make_unique<Trace>();
    trace->file.open(PathFromUtf8(path), std::ios::binary | (append ? std::ios::app : std::ios::trunc));
    if (!trace->file) {
        error = "cannot write the trace file " + path;
        return false;
    }
    trace->start = Clock::now();
    trace->cap = cap;
    if (append) {
        std::error_code ec;
        const auto held = std::filesystem::file_size(PathFromUtf8(path), ec);
        trace->written = ec ? 0 : static_cast<std::size_t>(held);
        // A file that already reached its cap (its last line says so) gets no more.
        trace->capped = trace->written + kRoomForTheCapLine > cap;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    g_trace = std::move(trace);
    g_active = true;
    Put("trace - trtqupdate wire trace 1");
    return true;
}

void Close() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_trace.reset();
    g_active = false;
}

bool Active() { return g_active; }

void Bytes(char direction, const std::string& where, const uint8_t* data, std::size_t count) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_trace) return;
    static const char kHex[] = "0123456789ABCDEF";
    std::string line(1, direction);
    line += ' ';
    line += Word(where);
    line.reserve(line.size() + 3 * count);
    for (std::size_t i = 0; i < count; ++i) {
        line += ' ';
        line += kHex[data[i] >> 4];
        line += kHex[data[i] & 0x0F];
    }
    Put(line);
}

void Event(const std::string& kind, const std::string& where, const std::string& text) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_trace) return;
    Put(Word(kind) + ' ' + Word(where) + (text.empty() ? "" : ' ' + OneLine(text)));
}

void NamePort(const void* port, const std::string& name) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_portNames[port] = Word(name);
}

void ForgetPort(const void* port) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_portNames.erase(port);
}

std::string PortName(const void* port) {
    std::lock_guard<std::mutex> lock(g_mutex);
    const auto found = g_portNames.find(port);
    return found == g_portNames.end() ? "-" : found->second;
}

std::string TargetTracePath(const std::string& path, const std::string& target) {
    std::string name;
    for (char c : target) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                           c == '-';
        name += plain ? c : '_';
    }
    return path + "-" + name;
}

}  // namespace wire_trace
