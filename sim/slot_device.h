#pragma once
// What a base unit sees of the module in one of its slots: a request goes in
// whole (the payload of a forward frame), an answer comes back after the time
// the module took.
#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

namespace sim {

struct SlotAnswer {
    std::vector<uint8_t> bytes;
    // False when the module kept quiet: the unit relays nothing, not even the
    // slot byte of a request that expects no module bytes.
    bool answered = true;
    // How long the module worked before answering (an erase takes seconds).
    std::chrono::milliseconds busy{0};
};

class SlotDevice {
public:
    virtual ~SlotDevice() = default;
    // The payload of a forward frame with the unit's command letter (P, Q, T
    // or S) and the number of bytes the unit will relay.
    virtual SlotAnswer Forward(uint8_t command, std::span<const uint8_t> payload, unsigned replyLength) = 0;
};

}  // namespace sim
