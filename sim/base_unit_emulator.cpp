#include "sim/base_unit_emulator.h"

#include <cstdint>

namespace sim {

namespace {

// Collects what a seated module transmits.
class CaptureLine : public SimLine {
public:
    void Send(const uint8_t* bytes, size_t count) override { out.insert(out.end(), bytes, bytes + count); }
    std::vector<uint8_t> out;
};

constexpr size_t kNotMine = SIZE_MAX;

}  // namespace

std::vector<uint8_t> ModuleInSlot::Forward(uint8_t command, std::span<const uint8_t> payload, unsigned replyLength,
                                           unsigned waitUnits) {
    (void)command, (void)replyLength, (void)waitUnits;
    CaptureLine capture;
    m_module->Receive(payload.data(), payload.size(), capture);
    // The unit frames each request on its own: a half frame left in the
    // module must not spoil the next one.
    m_module->Idle(capture);
    return capture.out;
}

BaseUnitEmulator::BaseUnitEmulator(BaseUnitConfig config) : m_config(std::move(config)) {}

void BaseUnitEmulator::SetSlot(unsigned slot, std::shared_ptr<SlotDevice> device) {
    if (slot >= 1 && slot <= 9) {
        m_slots[slot - 1] = std::move(device);
    }
}

void BaseUnitEmulator::Receive(const uint8_t* bytes, size_t count, SimLine& line) {
    m_pending.insert(m_pending.end(), bytes, bytes + count);
    while (!m_pending.empty()) {
        size_t used = Handle(line);
        if (used == 0) {
            return;
        }
        if (used == kNotMine) {
            used = 1;  // noise
        }
        m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(used));
    }
}

void BaseUnitEmulator::Idle(SimLine& line) {
    (void)line;
    m_pending.clear();
}

size_t BaseUnitEmulator::Handle(SimLine& line) {
    const auto& p = m_pending;
    if (p[0] == ':') {
        SimRecord record;
        size_t used = 0;
        switch (ScanRecord(p, record, used)) {
        case ScanResult::Incomplete: return 0;
        case ScanResult::NotARecord: return kNotMine;
        case ScanResult::Complete: break;
        }
        // The unit answers the legacy type query like a module.
        if (record.checksumOk && record.type == 0x05 && record.data.size() == 1 && record.data[0] == 0x01) {
            line.Send(m_config.type);
        }
        return used;
    }
    if (p[0] != 0x00) {
        return kNotMine;  // "UU", line ends and noise
    }
    if (p.size() < 3) {
        return 0;
    }
    const uint8_t slot = p[1];
    const uint8_t command = p[2];
    if (slot == 0) {
        switch (command) {
        case 0xB0: line.Send(m_config.version.data(), m_config.version.size()); return 3;
        case 0x30: line.Send(m_config.slotIds.data(), m_config.slotIds.size()); return 3;
        case 0xA1: {
            if (p.size() < 4) {
                return 0;
            }
            const uint8_t n = p[3];
            if (n <= m_config.slotCount) {
                m_selected = n;
                line.SendByte(0x00);
            } else {
                line.SendByte(0x95);
            }
            return 4;
        }
        default: return kNotMine;
        }
    }
    if (slot > 9) {
        return kNotMine;
    }
    if (p.size() < 6) {
        return 0;
    }
    const size_t payloadLength = p[3] >= 2 ? p[3] - 2u : 0u;
    if (p.size() < 6 + payloadLength) {
        return 0;
    }
    const unsigned replyLength = p[4];
    const auto& device = m_slots[slot - 1];
    if (device && slot <= m_config.slotCount) {
        std::vector<uint8_t> reply =
            device->Forward(command, std::span<const uint8_t>(p).subspan(6, payloadLength), replyLength, p[5]);
        if (reply.size() >= replyLength) {
            reply.resize(replyLength);
            reply.push_back(slot);
            line.Send(reply);
        }
    }
    return 6 + payloadLength;
}

}  // namespace sim
