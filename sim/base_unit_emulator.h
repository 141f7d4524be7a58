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
// first r bytes followed by the slot number. An empty slot, or a device giving
// fewer than r bytes, leaves the request unanswered. ModuleInSlot seats a
// ModuleEmulator (with whatever handlers it carries).
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "sim/module_emulator.h"
#include "sim/sim_device.h"

namespace sim {

class SlotDevice {
public:
    virtual ~SlotDevice() = default;
    // The payload of a forward frame; returns what the module answered.
    virtual std::vector<uint8_t> Forward(uint8_t command, std::span<const uint8_t> payload, unsigned replyLength,
                                         unsigned waitUnits) = 0;
};

// A module emulator seated in a slot: the payload reaches it as if on its own line.
class ModuleInSlot : public SlotDevice {
public:
    explicit ModuleInSlot(std::shared_ptr<ModuleEmulator> module) : m_module(std::move(module)) {}
    std::vector<uint8_t> Forward(uint8_t command, std::span<const uint8_t> payload, unsigned replyLength,
                                 unsigned waitUnits) override;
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
};

class BaseUnitEmulator : public SimDevice {
public:
    explicit BaseUnitEmulator(BaseUnitConfig config = {});

    BaseUnitConfig& Config() { return m_config; }
    void SetSlot(unsigned slot, std::shared_ptr<SlotDevice> device);  // slot 1 to 9
    unsigned SelectedSlot() const { return m_selected; }

    unsigned Baud() const override { return m_config.baud; }
    void Receive(const uint8_t* bytes, size_t count, SimLine& line) override;
    void Idle(SimLine& line) override;

private:
    // Bytes of the frame at the start of the pending input; 0 while incomplete,
    // SIZE_MAX when it is not a frame of the unit.
    size_t Handle(SimLine& line);

    BaseUnitConfig m_config;
    std::array<std::shared_ptr<SlotDevice>, 9> m_slots{};
    std::vector<uint8_t> m_pending;
    unsigned m_selected = 0;
};

}  // namespace sim
