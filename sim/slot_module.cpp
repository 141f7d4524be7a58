/*
 * Emulates a module in a base unit slot, turning each forwarded payload into an answer or silence.
 * Forward logs the payload and picks the handler by its first bytes: mode switches, version
 * requests, colon records or sub-device frames. An update runs through shared state: service mode
 * allows the boot switch, m_boot lets write and closing records through to m_loader, and a restart
 * reported by the loader brings the application back with new software after restartTime. A
 * sub-device image takes its own path, where mode E0 empties the block list, E1 frames fill it and
 * E2 checks it.
 */
#include "sim/slot_module.h"

#include <algorithm>
#include <cstdio>

#include "sim/sim_record.h"

namespace sim {

namespace {

// How a family answers the version request of its own kind.
enum class VersionForm {
    None,     // no version request (the unit shows nothing for it)
    Decimal,  // 15 11 00: major and minor as two numbers
    // The same value makes ImageChecksum use CRC-32, so giving a family this form changes its
    // image check too.
    Text17,   // 15 20 00: 17 bytes, the text from byte 0
    Text16,   // 14 <code>: 16 bytes, the text from `offset`
    Pair,     // 14 02 (decoder line) and 14 03 (controller line, text from byte 1)
};

// One row per type id with the module's version dialect and boot switch; several ids can share a
// type, as 0x53 and 0x57 do. `extended` reaches a module only through SlotModuleOf, since
// SlotModule goes by the flag in its config.
struct Family {
    uint8_t id;
    const char* type;
    bool extended;
    VersionForm form;
    uint8_t code;       // Text16: second byte of the request
    uint8_t offset;     // Text16: where the version text starts
    bool shortSwitch;   // boot switch 15 EF (answered 15) instead of 15 EF 00 (answered EF)
};

constexpr Family kFamilies[] = {
    {0x42, "TQ85_", false, VersionForm::None, 0, 0, false},
    {0x43, "TQ82_", false, VersionForm::None, 0, 0, false},
    {0x44, "TQ86_", false, VersionForm::None, 0, 0, false},
    {0x45, "TQ89_", false, VersionForm::None, 0, 0, false},
    {0x4A, "TQ84_", false, VersionForm::None, 0, 0, false},
    {0x50, "TQ11_", false, VersionForm::None, 0, 0, false},
    {0x51, "TQ11S", false, VersionForm::None, 0, 0, false},
    {0x52, "TQ19_", false, VersionForm::Decimal, 0, 0, false},
    {0x53, "TQ424", false, VersionForm::Text17, 0, 0, false},
    {0x54, "TQ51_", false, VersionForm::None, 0, 0, false},
    {0x55, "TQ51S", false, VersionForm::None, 0, 0, false},
    {0x56, "TQ49_", false, VersionForm::Text16, 0x03, 2, true},
    {0x57, "TQ424", false, VersionForm::Text17, 0, 0, false},
    {0x58, "TQ424", false, VersionForm::Text17, 0, 0, false},
    {0x59, "TQ424", false, VersionForm::Text17, 0, 0, false},
    {0x5A, "TQ49_", false, VersionForm::Text16, 0x03, 2, true},
    {0x5C, "TQ88_", false, VersionForm::Text16, 0x00, 2, false},
    {0x5D, "TQ88_", false, VersionForm::Text16, 0x00, 2, false},
    {0x5E, "TQ48_", false, VersionForm::Text16, 0x04, 2, false},
    {0x5F, "TQ19A", false, VersionForm::Text16, 0x00, 2, false},
    {0x60, "TQ87_", false, VersionForm::None, 0, 0, false},
    {0x61, "TQ80_", false, VersionForm::None, 0, 0, false},
    {0x62, "TQ18_", false, VersionForm::Text16, 0x00, 2, false},
    {0x63, "TQ40C", false, VersionForm::Text17, 0, 0, false},
    {0x64, "TQ40T", false, VersionForm::Text17, 0, 0, false},
    {0x65, "TQ51A", false, VersionForm::Text16, 0x00, 2, false},
    {0x66, "TQ11A", false, VersionForm::Text16, 0x00, 2, false},
    {0x67, "TQ724", true, VersionForm::Pair, 0, 0, false},
    {0x68, "TQ724", true, VersionForm::Pair, 0, 0, false},
    {0x69, "TQ724", true, VersionForm::Pair, 0, 0, false},
    {0x6A, "TQ724", true, VersionForm::Pair, 0, 0, false},
    {0x6B, "TQ49H", false, VersionForm::Text16, 0x03, 2, true},
    {0x6C, "TQ70_", true, VersionForm::Pair, 0, 0, false},
    {0x6D, "TQ49M", false, VersionForm::Text16, 0x03, 1, false},
};

const Family* FamilyOf(uint8_t id) {
    for (const Family& f : kFamilies) {
        if (f.id == id) return &f;
    }
    return nullptr;
}

unsigned FromBcd(uint8_t b) { return (b >> 4) * 10u + (b & 0x0Fu); }

// resize also cuts, so text longer than `size` loses its end and the answer keeps its fixed
// length.
std::vector<uint8_t> Padded(const std::string& text, size_t size) {
    std::vector<uint8_t> bytes(text.begin(), text.end());
    bytes.resize(size, 0x00);
    return bytes;
}

bool Same(std::span<const uint8_t> payload, std::initializer_list<uint8_t> bytes) {
    return payload.size() == bytes.size() && std::equal(bytes.begin(), bytes.end(), payload.begin());
}

SlotAnswer Quiet() { return {{}, false, std::chrono::milliseconds{0}}; }
SlotAnswer Bytes(std::vector<uint8_t> bytes, std::chrono::milliseconds busy = std::chrono::milliseconds{0}) {
    return {std::move(bytes), true, busy};
}
SlotAnswer Byte(uint8_t byte) { return Bytes({byte}); }
SlotAnswer Text(const std::string& text, std::chrono::milliseconds busy = std::chrono::milliseconds{0}) {
    return Bytes(std::vector<uint8_t>(text.begin(), text.end()), busy);
}

}  // namespace

std::optional<SlotModuleConfig> SlotModuleOf(uint8_t typeId) {
    const Family* family = FamilyOf(typeId);
    if (family == nullptr) return std::nullopt;
    SlotModuleConfig config;
    config.typeId = typeId;
    config.type = family->type;
    config.extended = family->extended;
    return config;
}

SlotModule::SlotModule(SlotModuleConfig config)
    : m_config(std::move(config)), m_loader([this] {
          // m_loader is built from m_config, so m_config has to be declared before it in the
          // class: members are initialised in declaration order, not in the order of this list.
          // The erase kind follows `extended`, whatever the config's boot part says.
          BootLoaderConfig boot = m_config.boot;
          boot.extended = m_config.extended;
          boot.erase = m_config.extended ? EraseKind::A : EraseKind::BCurrent;
          return boot;
      }()) {
    if (m_config.type.empty()) {
        const Family* family = FamilyOf(m_config.typeId);
        m_config.type = family != nullptr ? family->type : "TQ___";
    }
    m_config.type.resize(5, '_');
}

// The software bytes are BCD, so hexadecimal output shows the version as people read it: 0x01,
// 0x04 gives "1.04".
std::string SlotModule::VersionText() const {
    char text[16];
    std::snprintf(text, sizeof text, "%x.%02x", m_config.software[0], m_config.software[1]);
    return text;
}

// On the slot bus an extended module answers a text request with the value
// and a line end; the echo it gives on a line of its own is left out.
std::string SlotModule::TextReply(const std::string& value) const { return value + "\r\n"; }

// Has a side effect: each call while the application runs counts as a read, and the first
// unreadableReads of them fail. With 2 and a count from 0, the third read is the first to succeed.
// Callers therefore test the request first and put this call last in the condition, so a request
// that doesn't match isn't counted.
bool SlotModule::VersionReadable() {
    if (m_boot || std::chrono::steady_clock::now() < m_runningFrom) {
        return false;  // the application is not running
    }
    ++m_versionReads;
    return m_versionReads > m_config.unreadableReads;
}

SlotAnswer SlotModule::Forward(uint8_t command, std::span<const uint8_t> payload, unsigned replyLength) {
    (void)replyLength;
    // Logged before the checks below, so requests to a silent module are recorded too.
    m_requests.push_back({command, std::vector<uint8_t>(payload.begin(), payload.end())});
    if (m_config.silent || payload.empty()) {
        return Quiet();
    }
    if (Same(payload, {'U', 'U'})) {
        return Text("UU");
    }
    // Has to precede the record test: both kinds start with a colon, but E1 to E3 are raw bytes
    // and not hex digits, so Record would drop these frames.
    if (payload[0] == ':' && payload.size() >= 2 && payload[1] >= 0xE1 && payload[1] <= 0xE3) {
        return SubdeviceFrame(payload);
    }
    if (payload[0] == ':') {
        return Record(std::string(payload.begin(), payload.end()));
    }
    if (payload[0] == 0x15) {
        return ModeCommand(payload);
    }
    if (payload[0] == 0x14) {
        return VersionReply(payload);
    }
    return Quiet();
}

// Handles requests that start with 15; what isn't a mode switch goes on to VersionReply, as 15 11
// 00 and 15 20 00 are version requests.
SlotAnswer SlotModule::ModeCommand(std::span<const uint8_t> payload) {
    const Family* family = FamilyOf(m_config.typeId);
    const bool shortSwitch = family != nullptr && family->shortSwitch;
    if (Same(payload, {0x15, 0x01, 0x01})) {
        m_serviceMode = true;
        return Byte(0x01);
    }
    if (Same(payload, {0x15, 0xEF, 0x00}) || Same(payload, {0x15, 0xEF})) {
        // The switch needs service mode and the family's own form: 0x56 takes 15 EF and answers
        // 15, while 0x53 takes 15 EF 00 and answers EF. A refused switch leaves service mode on,
        // so it can be tried again.
        if (!m_serviceMode || m_config.refuseBoot || shortSwitch != (payload.size() == 2)) {
            return Quiet();
        }
        m_serviceMode = false;
        m_boot = true;
        return Byte(shortSwitch ? 0x15 : 0xEF);
    }
    if (payload.size() == 3 && payload[1] == 0xE0) {
        if (!m_serviceMode) return Quiet();
        if (m_config.refuseSubdeviceMode) return Byte('E');
        m_serviceMode = false;
        ++m_subdeviceModes;
        m_subdeviceBlocks.clear();  // a new image follows
        return Byte(0xE0);
    }
    return VersionReply(payload);
}

SlotAnswer SlotModule::VersionReply(std::span<const uint8_t> payload) {
    const Family* family = FamilyOf(m_config.typeId);
    if (family == nullptr) return Quiet();
    const std::string version = VersionText();
    const std::string sub = m_config.subdeviceVersion.empty() ? "" : " " + m_config.subdeviceVersion;
    switch (family->form) {
    case VersionForm::None: return Quiet();
    case VersionForm::Decimal:
        if (!Same(payload, {0x15, 0x11, 0x00}) || !VersionReadable()) return Quiet();
        return Bytes({static_cast<uint8_t>(FromBcd(m_config.software[0])),
                      static_cast<uint8_t>(FromBcd(m_config.software[1]))});
    case VersionForm::Text17:
        if (!Same(payload, {0x15, 0x20, 0x00}) || !VersionReadable()) return Quiet();
        // With software 01 04 and sub-device "v1.04" the text is "1.04 v1.04", 10 characters, and
        // 7 zero bytes fill it to 17.
        return Bytes(Padded(version.substr(0, 4) + sub, 17));
    case VersionForm::Text16: {
        if (!Same(payload, {0x14, family->code}) || !VersionReadable()) return Quiet();
        // The answer opens with bytes of the request, so the version lands at `offset`: 14 03
        // "1.04" for 0x56, 03 "1.04" for 0x6D. The braces build the string from characters, which
        // keeps a code of 0x00 as a real byte.
        std::string text = family->offset == 2 ? std::string{'\x14', static_cast<char>(family->code)}
                                                : std::string{static_cast<char>(family->code)};
        return Bytes(Padded(text + version.substr(0, 4) + sub, 16));
    }
    case VersionForm::Pair: {
        // One version read is the decoder line followed by the controller line.
        // With a decoder version to show, each line fills its 16 bytes with blanks.
        const auto line = [&](const std::string& text) {
            std::vector<uint8_t> bytes = Padded(text, 16);
            // Blanks replace only the padding behind the text; min keeps the start inside the 16
            // bytes when a longer text was cut.
            if (!sub.empty()) std::replace(bytes.begin() + static_cast<long>(std::min<size_t>(text.size(), 16)), bytes.end(), uint8_t{0}, uint8_t{' '});
            return bytes;
        };
        if (Same(payload, {0x14, 0x02})) {
            if (!VersionReadable()) return Quiet();
            return Bytes(line("MPEG" + sub));
        }
        if (Same(payload, {0x14, 0x03})) {
            // Tests the running state itself rather than calling VersionReadable, so a pair of
            // requests counts as one read.
            if (m_boot || std::chrono::steady_clock::now() < m_runningFrom) return Quiet();
            return Bytes(line(std::string{'\x03'} + version.substr(0, 4) + sub));
        }
        return Quiet();
    }
    }
    return Quiet();
}

// Order matters in here: application queries and connect records are answered before the loader
// sees them, since types 03 and 05 have other meanings further down. Bytes behind the first record
// are ignored.
SlotAnswer SlotModule::Record(const std::string& text) {
    SimRecord record;
    size_t used = 0;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    if (ScanRecord(std::span<const uint8_t>(bytes, text.size()), record, used) != ScanResult::Complete) {
        return Quiet();
    }
    const auto done = [&](const std::string& value) {
        return m_config.extended ? Text(TextReply(value)) : Text(value);
    };
    const bool query = record.checksumOk && record.data.size() >= 1;

    // Application queries.
    if (!m_config.extended && query && record.type == 0x05 && record.data.size() == 1 && !m_boot) {
        // In the boot loader type 05 is a start record, so this query is limited to the running
        // application. Values go out raw: software 01 04 is two bytes here, but the text "0104"
        // and a line end on an extended module.
        switch (record.data[0]) {
        case 0x01: return Text(m_config.type);
        case 0x02:
            if (!VersionReadable()) return Quiet();
            return Bytes({m_config.software[0], m_config.software[1]});
        case 0x03: return Byte(m_config.hardwareRevision);
        default: return Quiet();
        }
    }
    if (m_config.extended && query && record.type == 0x09 && record.data.size() == 5 && !m_boot) {
        switch (record.data[4]) {
        case 0x10: return Text(TextReply(m_config.type));
        case 0x11:
            if (!VersionReadable()) return Quiet();
            return Text(TextReply(HexByte(m_config.software[0]) + HexByte(m_config.software[1])));
        case 0x12: return Text(TextReply(HexByte(m_config.hardwareRevision)));
        default: return Quiet();
        }
    }
    if (m_config.extended && query && record.type == 0x05 && !m_boot) {
        return Text(record.text + "?\r\n>");  // a legacy query: not understood
    }
    // Connecting to the boot loader (the alive check of the standard variant).
    if (query && !m_config.extended && record.type == 0x03 && record.data.size() == 2 && record.data[0] == 0 &&
        record.data[1] == 0) {
        // Type 03 otherwise counts as an erase below, so 00 00 has to be caught here to be
        // answered without the erase time.
        return done(".");
    }
    if (query && m_config.extended && record.type == 0x02 && record.data.size() == 2 && record.data[0] == 0x88) {
        return done(".");
    }

    // The boot loader. An erase is taken in any state and enters it; records
    // that write or close only once it runs.
    const bool closing = record.type == 0x01 || (m_config.extended && record.type == 0x08) ||
                         (m_config.extended && record.type == 0x02 && record.data.size() == 2 && record.data[0] == 0x80);
    // Keeps write and closing records from the loader until an erase or the boot switch has set
    // m_boot.
    if ((record.type == 0x00 || closing) && !m_boot) {
        return Quiet();
    }
    // Compared after the call to tell an erase that took place from a record the loader merely
    // handled; only a counted erase sets m_boot.
    const unsigned erasesBefore = m_loader.Erases();
    std::string reply;
    if (!m_loader.HandleRecord(record.text, reply)) {
        // Address and start records of an update file carry nothing for this flash.
        if (m_boot && record.checksumOk && (record.type == 0x02 || record.type == 0x04 || record.type == 0x05)) {
            // Reached only after the loader turned the record down, so a type 04 erase is tried
            // first; outside the boot loader the record stays unanswered.
            return done(".");
        }
        return Quiet();
    }
    std::chrono::milliseconds busy{0};
    const bool erase = record.type == 0x04 || record.type == 0x03;
    if (erase) {
        busy = m_config.eraseTime;
        if (m_loader.Erases() != erasesBefore) m_boot = true;
    }
    if (m_config.extended && reply.rfind(record.text, 0) == 0) {
        reply.erase(0, record.text.size());
    }
    SlotAnswer answer = Text(reply, busy);
    if (m_loader.Restarted()) {
        m_loader.AcknowledgeRestart();
        ++m_restarts;
        m_config.software = m_loader.SoftwareAfterRestart();
        m_boot = false;
        m_serviceMode = false;
        // VersionReadable fails until this moment, so version requests stay unanswered for
        // restartTime, while type and hardware queries are answered at once because they test only
        // m_boot.
        m_runningFrom = std::chrono::steady_clock::now() + m_config.restartTime;
    } else if (record.type == 0x01 && !m_config.extended) {
        answer.answered = false;  // the end record was not taken
    }
    if (erase && reply.empty()) {
        answer.answered = false;  // not this module's erase request
    }
    return answer;
}

// The decoder of the TQ424 and TQ40 families checks a CRC-32 (reflected,
// register from all ones, not inverted at the end) over its image, which
// follows the length announcement and a 20-byte header; the others check a
// CRC-16 (0x1021, register from all ones) over every block. Computed bit by bit.
uint32_t SlotModule::ImageChecksum() const {
    const Family* family = FamilyOf(m_config.typeId);
    const bool crc32 = family != nullptr && family->form == VersionForm::Text17;
    size_t first = 0;
    // With blocks of 4, 20, 128 and 128 bytes the sum starts at the third. The header is skipped
    // as one block whatever its size, so it has to arrive in a frame of its own. `first` may pass
    // the end of the list, and the loop then leaves the start value.
    if (crc32) {
        if (first < m_subdeviceBlocks.size() && m_subdeviceBlocks[first].size() == 4) ++first;  // length
        ++first;                                                                                // header
    }
    uint32_t crc = crc32 ? 0xFFFFFFFFu : 0xFFFFu;
    for (size_t b = first; b < m_subdeviceBlocks.size(); ++b) {
        for (uint8_t byte : m_subdeviceBlocks[b]) {
            if (crc32) {
                crc ^= byte;
                for (int bit = 0; bit < 8; ++bit) crc = (crc & 1u) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
            } else {
                crc ^= static_cast<uint32_t>(byte) << 8;
                for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000u) ? ((crc << 1) ^ 0x1021u) & 0xFFFFu : (crc << 1) & 0xFFFFu;
            }
        }
    }
    return crc;
}

SlotAnswer SlotModule::SubdeviceFrame(std::span<const uint8_t> payload) {
    switch (payload[1]) {
    case 0xE1:
        if (payload.size() < 3 || payload.size() != 3u + payload[2]) return Quiet();
        // Counts well-formed frames only. The refused one isn't stored; sent again, it has the
        // next number and is taken.
        if (++m_subdeviceFrames == m_config.refuseBlock) return Byte('E');
        m_subdeviceBlocks.emplace_back(payload.begin() + 3, payload.end());
        return Byte(0xE1);
    case 0xE2: {
        if (payload.size() != 6) return Quiet();
        // The high byte comes first. A CRC-16 fills only the low half, so 0x1234 has to arrive as
        // 00 00 12 34 to match.
        m_subdeviceChecksum = static_cast<uint32_t>(payload[2]) << 24 | static_cast<uint32_t>(payload[3]) << 16 |
                              static_cast<uint32_t>(payload[4]) << 8 | payload[5];
        const uint32_t computed = ImageChecksum();
        const bool matches = *m_subdeviceChecksum == computed;
        // Depends on the real comparison, not on the verdict: with checksumVerdict set to 'O' a
        // wrong checksum is answered 'O', but the version stays.
        if (matches && !m_config.newSubdeviceVersion.empty()) {
            m_config.subdeviceVersion = m_config.newSubdeviceVersion;
        }
        char verdict = m_config.checksumVerdict;
        if (verdict == 0) {
            verdict = matches ? 'O' : 'E';
        }
        if (m_config.reporter) {
            const Family* family = FamilyOf(m_config.typeId);
            const bool crc32 = family != nullptr && family->form == VersionForm::Text17;
            ImageReport report{"slot", {}, true, crc32 ? "crc32" : "crc16", computed, *m_subdeviceChecksum, verdict};
            for (size_t b = 0; b < m_subdeviceBlocks.size(); ++b) {
                // The header stays in the reported image although ImageChecksum skips it, so for
                // CRC-32 `computed` doesn't cover all of report.image.
                if (crc32 && b == 0 && m_subdeviceBlocks[b].size() == 4) continue;  // the length announcement
                report.image.insert(report.image.end(), m_subdeviceBlocks[b].begin(), m_subdeviceBlocks[b].end());
            }
            m_config.reporter(report);
        }
        return Bytes({static_cast<uint8_t>(verdict)}, m_config.checksumTime);
    }
    case 0xE3:
        if (payload.size() != 2) return Quiet();
        if (m_config.refuseSubdeviceErase) return Byte('E');
        ++m_subdeviceErases;
        return Bytes({0xE3}, m_config.subdeviceEraseTime);
    default: return Quiet();
    }
}

}  // namespace sim
