#pragma once
// A TQ13A/TQ13B base unit on the serial line.
//
// Its own commands are binary frames addressed to slot 0: 00 00 B0 (version,
// 3 bytes), 00 00 30 (slot table, 9 ids), 00 00 A1 n (select slot n: 0x00, or
// 0x95 when the unit has no such slot). To the legacy type query it answers
// "TQ13A" like a module.
//
// Forward frames (00, slot 1 to 9, command, payload length + 2, reply length r,
// wait, payload) go to the SlotDevice seated in that slot; the unit relays its
// first r bytes followed by the slot number. The wait byte counts 100 ms (P,
// Q, T) or 10 s (S); a module that works longer than that, an empty slot, or a
// module giving fewer than r bytes leaves the request unanswered. The unit
// does not listen while it waits for its module.
//
// Versions up to 2.21 do not know the command S, and they cannot wait for a
// module's checksum verdict: a forwarded checksum frame (3A E2) is handed on
// and acknowledged by the unit itself with E2 and the slot number at once.
//
// Slot modules are seated from the configuration (BaseUnitConfig::Seat) or
// with SetSlot; ModuleInSlot seats a ModuleEmulator (with whatever handlers it
// carries). Module(n) gives a test each slot module's requests, flash image
// and sub-device traffic; while the unit is served, read them through
// SerialSim::Locked (the serving thread calls in with that lock held, and
// keeps it while a module works, e.g. for the seconds of an erase).
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/module_emulator.h"
#include "sim/sim_device.h"
#include "sim/slot_device.h"
#include "sim/slot_module.h"

namespace sim {

// A module emulator seated in a slot: the payload reaches it as if on its own line.
class ModuleInSlot : public SlotDevice {
public:
    explicit ModuleInSlot(std::shared_ptr<ModuleEmulator> module) : m_module(std::move(module)) {}
    SlotAnswer Forward(uint8_t command, std::span<const uint8_t> payload, unsigned replyLength) override;
    ModuleEmulator& Module() { return *m_module; }

private:
    std::shared_ptr<ModuleEmulator> m_module;
};

struct BaseUnitConfig {
    std::array<uint8_t, 3> version{2, 0x22, 0};
    std::array<uint8_t, 9> slotIds{};
    unsigned slotCount = 9;  // 8 (TQ13A) or 9 (TQ13B)
    std::string type = "TQ13A";
    unsigned baud = 19200;

    // Slot modules, index = slot number - 1; nothing seated where empty.
    std::array<std::optional<SlotModuleConfig>, 9> modules{};
    // Fault: the unit relays this byte instead of the slot number.
    std::array<std::optional<uint8_t>, 9> relayedSlotByte{};
    // Bytes the unit sends after every relayed reply (line noise, a prompt).
    std::vector<uint8_t> trailing;
    // Answer only after the time the request takes on the wire at `baud`: a
    // pty hands it over at once.
    bool paceRequests = false;
    // Send a reply byte by byte at the line rate, as a UART does, so the
    // program reads the first bytes while the last are still on the way.
    // (SerialSim::SetPacing instead holds a whole reply back for its time.)
    bool paceReplies = false;

    // Seats `module` in `slot` (1 to 9) and enters its type id in the slot
    // table; `probeOnly` enters 00 instead, so only the probe finds it.
    void Seat(unsigned slot, SlotModuleConfig module, bool probeOnly = false);
};

class BaseUnitEmulator : public SimDevice {
public:
    explicit BaseUnitEmulator(BaseUnitConfig config = {});

    BaseUnitConfig& Config() { return m_config; }
    void SetSlot(unsigned slot, std::shared_ptr<SlotDevice> device);  // slot 1 to 9
    // The slot module seated from the configuration (nullptr when none).
    SlotModule* Module(unsigned slot);
    unsigned SelectedSlot() const { return m_selected; }

    unsigned Baud() const override { return m_config.baud; }
    void Receive(const uint8_t* bytes, size_t count, SimLine& line) override;
    void Idle(SimLine& line) override;

private:
    // Bytes of the frame at the start of the pending input; 0 while incomplete,
    // SIZE_MAX when it is not a frame of the unit.
    size_t Handle(SimLine& line);
    void ForwardFrame(std::span<const uint8_t> frame, SimLine& line);
    bool KnowsCommandS() const;

    BaseUnitConfig m_config;
    std::array<std::shared_ptr<SlotDevice>, 9> m_slots{};
    std::array<std::shared_ptr<SlotModule>, 9> m_modules{};
    std::vector<uint8_t> m_pending;
    unsigned m_selected = 0;
};

}  // namespace sim
