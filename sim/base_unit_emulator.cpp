/*
 * Plays the base unit's end of a serial line. Receive gathers bytes in m_pending, and Handle takes
 * from its front a colon record, a command to the unit itself (slot 0) or a frame for slots 1 to
 * 9. ForwardFrame passes a slot frame's payload to the seated device, cuts the answer to the
 * requested length and sends it back with a slot byte added. Delays are real sleeps on the calling
 * thread, so Receive blocks until the reply is out.
 */
#include "sim/base_unit_emulator.h"

#include <cstdint>
#include <thread>

namespace sim {

namespace {

// Collects what a seated module transmits.
class CaptureLine : public SimLine {
public:
    void Send(const uint8_t* bytes, size_t count) override { out.insert(out.end(), bytes, bytes + count); }
    std::vector<uint8_t> out;
};

// Cannot clash with a real byte count, nor with 0, which Handle returns for a request that is
// still incomplete.
constexpr size_t kNotMine = SIZE_MAX;

}  // namespace

SlotAnswer ModuleInSlot::Forward(uint8_t command, std::span<const uint8_t> payload, unsigned replyLength) {
    (void)command, (void)replyLength;
    CaptureLine capture;
    m_module->Receive(payload.data(), payload.size(), capture);
    // The unit frames each request on its own: a half frame left in the
    // module must not spoil the next one.
    m_module->Idle(capture);
    return {capture.out, true, std::chrono::milliseconds{0}};
}

void BaseUnitConfig::Seat(unsigned slot, SlotModuleConfig module, bool probeOnly) {
    if (slot < 1 || slot > 9) {
        return;
    }
    // With probeOnly the ID table reports 0x00 although the module is seated and still gets
    // frames. The ID must be read before the move below.
    slotIds[slot - 1] = probeOnly ? 0x00 : module.typeId;
    modules[slot - 1] = std::move(module);
}

BaseUnitEmulator::BaseUnitEmulator(BaseUnitConfig config) : m_config(std::move(config)) {
    for (size_t i = 0; i < 9; ++i) {
        if (m_config.modules[i]) {
            m_modules[i] = std::make_shared<SlotModule>(*m_config.modules[i]);
            m_slots[i] = m_modules[i];
        }
    }
}

SlotModule* BaseUnitEmulator::Module(unsigned slot) {
    return slot >= 1 && slot <= 9 ? m_modules[slot - 1].get() : nullptr;
}

bool BaseUnitEmulator::KnowsCommandS() const {
    // Compares the two version bytes in order: 2, 0x21 is too old, while 2, 0x22 and 3, 0x00 both
    // pass.
    return m_config.version[0] > 2 || (m_config.version[0] == 2 && m_config.version[1] > 0x21);
}

void BaseUnitEmulator::SetSlot(unsigned slot, std::shared_ptr<SlotDevice> device) {
    if (slot >= 1 && slot <= 9) {
        m_slots[slot - 1] = std::move(device);
        // Null for a device that is not a SlotModule: Module() then returns null, yet frames still
        // reach the device through m_slots.
        m_modules[slot - 1] = std::dynamic_pointer_cast<SlotModule>(m_slots[slot - 1]);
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
            // Dropping a single byte lets the scan find a request that starts right behind the
            // noise.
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
        // Other records, and those with a bad checksum, are consumed without an answer.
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
            // A refused number leaves m_selected as it was; 0 is accepted.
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
    // The length byte also counts the reply length and wait bytes: 5 means 3 payload bytes and a
    // 9-byte frame. Values below 2 give an empty payload instead of wrapping.
    const size_t payloadLength = p[3] >= 2 ? p[3] - 2u : 0u;
    if (p.size() < 6 + payloadLength) {
        return 0;
    }
    ForwardFrame(std::span<const uint8_t>(p).first(6 + payloadLength), line);
    return 6 + payloadLength;
}

void BaseUnitEmulator::ForwardFrame(std::span<const uint8_t> frame, SimLine& line) {
    using std::chrono::milliseconds;
    const uint8_t slot = frame[1];
    const uint8_t command = frame[2];
    const unsigned replyLength = frame[4];
    const auto payload = frame.subspan(6);
    if (m_config.paceRequests && m_config.baud > 0) {
        // Ten bit times per byte: 12 bytes at 9600 baud take 12500 microseconds.
        std::this_thread::sleep_for(std::chrono::microseconds(frame.size() * 10'000'000ull / m_config.baud));
    }
    const auto& device = m_slots[slot - 1];
    if (!device || slot > m_config.slotCount) {
        return;
    }
    const bool commandS = command == 'S';
    if (commandS && !KnowsCommandS()) {
        return;
    }
    // A wait byte of 3 means 300 ms, or 30 s for command S.
    const milliseconds wait(frame[5] * (commandS ? 10000u : 100u));
    const bool ownChecksumAck =
        !KnowsCommandS() && payload.size() >= 2 && payload[0] == 0x3A && payload[1] == 0xE2;
    // The device gets the request even when the unit acknowledges by itself; its answer is then
    // ignored.
    SlotAnswer answer = device->Forward(command, payload, replyLength);
    std::vector<uint8_t> reply;
    if (ownChecksumAck) {
        reply.push_back(0xE2);
    } else {
        if (!answer.answered || answer.bytes.size() < replyLength || answer.busy > wait) {
            // Nothing within the unit's wait: it gives up on the request. It
            // was busy all the same.
            std::this_thread::sleep_for(std::min(answer.busy, wait));
            return;
        }
        std::this_thread::sleep_for(answer.busy);
        reply.assign(answer.bytes.begin(), answer.bytes.begin() + replyLength);
    }
    reply.push_back(m_config.relayedSlotByte[slot - 1].value_or(slot));
    reply.insert(reply.end(), m_config.trailing.begin(), m_config.trailing.end());
    if (!m_config.paceReplies || m_config.baud == 0) {
        line.Send(reply);
        return;
    }
    const auto byteTime = std::chrono::nanoseconds(10'000'000'000ull / m_config.baud);
    auto due = std::chrono::steady_clock::now();
    for (uint8_t byte : reply) {
        // Adding to the due time, not to the current time, keeps late wake-ups from piling up over
        // a long reply.
        due += byteTime;
        std::this_thread::sleep_until(due);
        line.SendByte(byte);
    }
}

}  // namespace sim
