#pragma once
// A TQ module seated in a base unit slot, as it answers on the unit's slot
// bus. Each forwarded payload reaches it whole; it answers with the bytes it
// would put on the bus (the unit cuts them to the length it relays).
//
// What it understands, by the family of its type id (its own table, below in
// slot_module.cpp):
//   - "UU" (answered "UU"), the legacy queries (type, software version,
//     hardware revision), or in the extended variant the type and software
//     queries (answered with the value and CR LF, no echo on the bus);
//   - its family's version request (15 20 00, 15 11 00, 14 00, 14 02 + 14 03,
//     14 03 or 14 04) with the version text at the family's place;
//   - 15 01 01 (service mode) and then the boot switch (15 EF 00 answered EF,
//     or 15 EF answered 15 for the TQ49/TQ49H family);
//   - in the boot loader: the connect record, the erase request (seconds of
//     work), data records into a flash image of 64-byte pages (an extended
//     module refuses a record that crosses a page), the end record (standard)
//     or application checksum and reset (extended), after which it restarts
//     with the version of the programmed image;
//   - sub-device frames (15 E0 xx update mode, 3A E1 blocks, 3A E2 checksum,
//     3A E3 erase): recorded; the checksum is compared with the image received.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/boot_loader.h"
#include "sim/image_report.h"
#include "sim/slot_device.h"

namespace sim {

struct SlotModuleConfig {
    uint8_t typeId = 0x53;       // the module's own type id: decides its requests and replies
    std::string type;            // 5 characters; empty: the name of its family
    bool extended = false;       // the extended variant (set from the family by SlotModuleOf)
    std::array<uint8_t, 2> software{0x02, 0x21};  // shown as "2.21"
    uint8_t hardwareRevision = 2;
    // Version text of the sub-device (MPEG decoder, FPGA) put behind the
    // controller's version in the version replies, e.g. "v1.05".
    std::string subdeviceVersion;
    // Flash image, new version and programming faults. Its `extended` and
    // `erase` fields are set by the module from its variant.
    BootLoaderConfig boot;

    std::chrono::milliseconds eraseTime{1500};          // controller flash erase
    std::chrono::milliseconds subdeviceEraseTime{1500};  // 3A E3
    std::chrono::milliseconds checksumTime{1000};        // 3A E2 verdict
    std::chrono::milliseconds restartTime{0};            // silent after the closing exchange

    // ---- Fault injection ----
    bool silent = false;          // seated, but never answers
    unsigned unreadableReads = 0; // the first k version requests get no answer
    bool refuseBoot = false;      // the boot switch gets no answer
    // Answer to a sub-device checksum; 0: "O" when it matches the image
    // received, "E" otherwise.
    char checksumVerdict = 0;
    // Refusals: the request is answered "E" instead of its acknowledgement.
    bool refuseSubdeviceMode = false;   // 15 E0 xx
    bool refuseSubdeviceErase = false;  // 3A E3
    unsigned refuseBlock = 0;           // the n-th 3A E1 frame since the start (length and header count)
    // Sub-device version after an image whose checksum matched; empty: unchanged.
    std::string newSubdeviceVersion;
    // Told about every sub-device image at its checksum verdict (device "slot",
    // which the unit's owner may rename).
    ImageReporter reporter;
};

// The module of a type id with its family's name and variant; nullopt for an
// id no module family has.
std::optional<SlotModuleConfig> SlotModuleOf(uint8_t typeId);

// One request as the module received it.
struct SlotRequest {
    uint8_t command;               // the base unit's forward command letter
    std::vector<uint8_t> payload;
};

class SlotModule : public SlotDevice {
public:
    explicit SlotModule(SlotModuleConfig config);

    SlotAnswer Forward(uint8_t command, std::span<const uint8_t> payload, unsigned replyLength) override;

    SlotModuleConfig& Config() { return m_config; }
    const SlotModuleConfig& Config() const { return m_config; }
    const BootLoader& Loader() const { return m_loader; }
    const std::vector<uint8_t>& Flash() const { return m_loader.Flash(); }
    bool InBootLoader() const { return m_boot; }
    unsigned Restarts() const { return m_restarts; }
    unsigned VersionReads() const { return m_versionReads; }
    const std::vector<SlotRequest>& Requests() const { return m_requests; }

    // Sub-device traffic as received.
    unsigned SubdeviceModeRequests() const { return m_subdeviceModes; }
    const std::vector<std::vector<uint8_t>>& SubdeviceBlocks() const { return m_subdeviceBlocks; }
    std::optional<uint32_t> SubdeviceChecksum() const { return m_subdeviceChecksum; }
    unsigned SubdeviceErases() const { return m_subdeviceErases; }

private:
    SlotAnswer Record(const std::string& text);
    SlotAnswer ModeCommand(std::span<const uint8_t> payload);
    SlotAnswer VersionReply(std::span<const uint8_t> payload);
    SlotAnswer SubdeviceFrame(std::span<const uint8_t> payload);
    bool VersionReadable();
    std::string VersionText() const;  // "2.21"
    std::string TextReply(const std::string& value) const;
    uint32_t ImageChecksum() const;

    SlotModuleConfig m_config;
    BootLoader m_loader;
    bool m_serviceMode = false;
    bool m_boot = false;
    unsigned m_restarts = 0;
    unsigned m_versionReads = 0;
    std::chrono::steady_clock::time_point m_runningFrom{};
    std::vector<SlotRequest> m_requests;
    unsigned m_subdeviceModes = 0;
    std::vector<std::vector<uint8_t>> m_subdeviceBlocks;
    unsigned m_subdeviceFrames = 0;
    std::optional<uint32_t> m_subdeviceChecksum;
    unsigned m_subdeviceErases = 0;
};

}  // namespace sim
