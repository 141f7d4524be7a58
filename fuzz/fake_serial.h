#pragma once
// A serial port played by a fuzz target. The protocol code above it is the
// program's own; only the device file and the clock are replaced: every read
// hands over the next chunk the target scripted (never more than was asked),
// writes are recorded, and the millisecond pauses of the poll loops cost
// nothing (see fake_serial.cpp).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "serial/serial_port.h"

class ComPort {
public:
    // Bytes the device sends, handed over read by read: read i gets at most
    // chunks[i] bytes (0 when the script has no chunk left for it).
    std::vector<uint8_t> input;
    std::vector<unsigned> chunks;
    size_t inputPos = 0;
    size_t chunkPos = 0;
    unsigned reads = 0;

    // Everything written to the port, in order.
    std::vector<uint8_t> written;
    unsigned purges = 0;

    // WaitForReplyText: the texts asked for, and whether the device sends them.
    std::vector<std::string> awaitedTexts;
    bool textSeen = false;

    void Reset()
    {
        *this = ComPort();
    }
    // Appends one read's worth of device bytes.
    void AddChunk(const std::vector<uint8_t>& bytes)
    {
        input.insert(input.end(), bytes.begin(), bytes.end());
        chunks.push_back(static_cast<unsigned>(bytes.size()));
    }
};
