#include "sim/boot_loader.h"

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace sim {

namespace {

int DigitValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Ignores case because hex digits may arrive as "EA" or "ea".
bool SameText(const std::string& a, const char* b)
{
    return strcasecmp(a.c_str(), b) == 0;
}

}  // namespace

std::chrono::milliseconds RealisticEraseTime(EraseKind kind)
{
    // Request B may wait 12000 tries: a big flash erased block by block.
    return kind == EraseKind::BCurrent || kind == EraseKind::BPrevious ? std::chrono::milliseconds(2000)
                                                                      : std::chrono::milliseconds(300);
}

EraseKind EraseKindOfFamily(const std::string& type, uint8_t bootMajor)
{
    // rfind with position 0 is a prefix test: "TQ724" matches here, a type with "TQ7" further
    // inside does not.
    if (type.rfind("TQ7", 0) == 0) {
        return EraseKind::A;
    }
    if (type.rfind("TR02", 0) == 0) {
        return EraseKind::C;
    }
    if (type.rfind("TR09", 0) == 0) {
        return bootMajor == 2 ? EraseKind::BCurrent : EraseKind::C;
    }
    return bootMajor >= 2 ? EraseKind::BCurrent : EraseKind::BPrevious;
}

// Checks form only, not the checksum. On failure `bytes` may hold the pairs decoded so far; a lone
// ":" succeeds with no bytes, which Program then rejects for its length.
bool DecodeRecordBytes(const std::string& record, std::vector<uint8_t>& bytes)
{
    bytes.clear();
    if (record.empty() || record[0] != ':' || (record.size() - 1) % 2 != 0) {
        return false;
    }
    for (size_t i = 1; i + 1 < record.size(); i += 2) {
        const int hi = DigitValue(record[i]);
        const int lo = DigitValue(record[i + 1]);
        if (hi < 0 || lo < 0) {
            return false;
        }
        bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    return true;
}

BootLoader::BootLoader(const BootLoaderConfig& config)
    : m_config(config), m_flash(config.flashSize, config.initialFill), m_written(config.flashSize, false)
{
}

std::array<uint8_t, 2> BootLoader::SoftwareAfterRestart() const
{
    // An unset reader, or one that finds no version in the image, falls back to the configured
    // version.
    if (m_config.versionInFlash) {
        if (auto version = m_config.versionInFlash(m_flash)) {
            return *version;
        }
    }
    return m_config.newSoftware;
}

BootLoader::Kind BootLoader::Classify(const std::string& record) const
{
    struct EraseText {
        const char* text;
        EraseKind kind;
    };
    static constexpr EraseText kErase[] = {
        {":0300000480000079", EraseKind::A},
        {":021000030100ea", EraseKind::BCurrent},
        {":0210000301d812", EraseKind::BPrevious},
        {":0204000301f8fe", EraseKind::C},
    };
    for (const EraseText& e : kErase) {
        // Erase requests are compared as whole texts. One that belongs to another family is still
        // recognised, as OtherErase, so that it is logged and met with silence instead of being
        // passed on as unknown.
        if (SameText(record, e.text)) {
            return e.kind == m_config.erase ? Kind::Erase : Kind::OtherErase;
        }
    }
    if (m_config.extended && SameText(record, ":0200000280007c")) {
        return Kind::ApplChecksum;
    }
    if (m_config.extended && SameText(record, ":00000008f8")) {
        return Kind::Reset;
    }
    // In the extended variant this text is the boot-loader version query.
    if (!m_config.extended && SameText(record, ":00000001ff")) {
        return Kind::End;
    }
    // Characters 7 and 8 are the record type, after ":", two count digits and four address digits.
    // The rest of the record is not checked here; a damaged data record still counts as Data and
    // gets its result letter later.
    if (record.size() >= 9 && record[7] == '0' && record[8] == '0') {
        return Kind::Data;
    }
    return Kind::Unknown;
}

std::string BootLoader::Answer(const std::string& record, char result) const
{
    // The plain variant sends the bare letter; the extended one puts the received text in front,
    // in the case it was sent.
    if (!m_config.extended) {
        return std::string(1, result);
    }
    return record + result + "\r\n";
}

// Runs all its checks before the first write, so a refused record leaves the flash as it was.
// Returns "." or the letter of the first check that fails: C for form or checksum, A for the
// address, P for programming.
char BootLoader::Program(const std::vector<uint8_t>& bytes, const std::string& record)
{
    // The five extra bytes are count, two address bytes, type and checksum.
    if (bytes.size() < 5 || bytes.size() != static_cast<size_t>(bytes[0]) + 5) {
        return 'C';
    }
    // The checksum byte brings the sum of the whole record to a multiple of 256: 02 00 00 00 01 02
    // FB adds up to 0x100, whose low byte is 0.
    unsigned sum = 0;
    for (uint8_t b : bytes) {
        sum += b;
    }
    if ((sum & 0xFF) != 0) {
        return 'C';
    }
    (void)record;
    const size_t count = bytes[0];
    const size_t address = (static_cast<size_t>(bytes[1]) << 8) | bytes[2];
    if (address + count > m_flash.size()) {
        return 'A';
    }
    // Two bytes at address 0x3F give 63 + 2 = 65, one past the 64-byte page, and are refused; one
    // byte there still fits.
    if (m_config.extended && (address % kPageSize) + count > kPageSize) {
        return 'A';  // a record must stay inside its page
    }
    for (size_t i = 0; i < count; ++i) {
        if (m_config.failPages.count(static_cast<unsigned>((address + i) / kPageSize)) != 0) {
            return 'P';
        }
        if (m_flash[address + i] != 0xFF) {
            return 'P';  // not erased
        }
    }
    for (size_t i = 0; i < count; ++i) {
        m_flash[address + i] = bytes[4 + i];
        m_written[address + i] = true;
    }
    return '.';
}

bool BootLoader::HandleRecord(const std::string& record, std::string& reply)
{
    reply.clear();
    const Kind kind = Classify(record);
    if (kind == Kind::Unknown) {
        return false;
    }
    m_received.push_back(record);
    switch (kind) {
    case Kind::Erase: {
        ++m_eraseRequests;
        const char result = m_config.eraseLetter != 0 ? m_config.eraseLetter : '.';
        if (result == '.') {
            std::fill(m_flash.begin(), m_flash.end(), uint8_t{0xFF});
            std::fill(m_written.begin(), m_written.end(), false);
            ++m_erases;
            m_checksumWritten = false;
        }
        reply = m_config.erase == EraseKind::A ? record + result + "\r\n" : std::string(1, result);
        return true;
    }
    case Kind::OtherErase:
        return true;  // not this family's request: no answer
    case Kind::Data: {
        ++m_dataRecords;
        if (m_config.silentAfterRecord != 0 && m_dataRecords > m_config.silentAfterRecord) {
            return true;
        }
        if (m_config.letterAtRecord != 0 && m_dataRecords == m_config.letterAtRecord) {
            reply = Answer(record, m_config.letter);
            return true;
        }
        std::vector<uint8_t> bytes;
        const char result = DecodeRecordBytes(record, bytes) ? Program(bytes, record) : 'C';
        reply = Answer(record, result);
        return true;
    }
    case Kind::End:
        if (!m_config.silentClosing) {
            m_restarted = true;
        }
        return true;
    case Kind::ApplChecksum:
        if (m_config.silentClosing) {
            return true;
        }
        if (m_config.checksumLetter != 0) {
            reply = Answer(record, m_config.checksumLetter);
            return true;
        }
        m_checksumWritten = true;
        reply = Answer(record, '.');
        return true;
    case Kind::Reset:
        if (m_config.silentClosing) {
            return true;
        }
        if (m_config.resetLetter != 0) {
            reply = Answer(record, m_config.resetLetter);
            return true;
        }
        reply = Answer(record, '.');
        m_restarted = true;
        return true;
    case Kind::Unknown:
        break;
    }
    return false;
}

FrameTake BootLoaderHandler::OnBytes(ModuleEmulator& module, std::span<const uint8_t> pending, SimLine& line)
{
    (void)module;
    // Echoes a line end that arrives after its record was already answered, one byte per call.
    // Line ends that came along with the record are handled in OnRecord.
    if (m_echoLineEnds && !pending.empty() &&
        (pending[0] == '\r' || pending[0] == '\n')) {
        line.SendByte(pending[0]);
        return {Take::Taken, 1};
    }
    return {};
}

bool BootLoaderHandler::OnRecord(ModuleEmulator& module, const SimRecord& record, SimLine& line)
{
    // Copied for each record, so the module's own setting decides the variant, whatever the loader
    // was configured with.
    m_loader.Config().extended = module.Config().extended;
    const unsigned erasesBefore = m_loader.Erases();
    const unsigned eraseRequestsBefore = m_loader.EraseRequests();
    std::string reply;
    if (!m_loader.HandleRecord(record.text, reply)) {
        m_echoLineEnds = false;
        return false;
    }
    // Text replies (the extended variant, erase request A) echo the request,
    // line end included.
    m_echoLineEnds = module.Config().extended || reply.size() > 1;
    if (m_loader.Config().paceRequests && module.Baud() > 0) {
        // Ten bits per byte with start and stop bit, plus one byte for a line end: 17 characters
        // at 19200 baud make 180 bits, or 9375 microseconds.
        const auto bits = (record.text.size() + 1) * 10;
        std::this_thread::sleep_for(std::chrono::microseconds(bits * 1000000 / module.Baud()));
    }
    if (m_loader.EraseRequests() != eraseRequestsBefore && m_loader.Config().eraseTime.count() > 0) {
        // Busy erasing: the module reads nothing and answers when done.
        std::this_thread::sleep_for(m_loader.Config().eraseTime);
    }
    if (!reply.empty()) {
        if (m_echoLineEnds) {
            reply += record.lineEnds;
            // Marks these line ends as dealt with, since the reply already carries their echo.
            record.lineEndsTaken = record.lineEnds.size();
        }
        line.Send(reply);
    }
    if (m_loader.Erases() != erasesBefore) {
        module.SetMode("boot");
    }
    // Comes after the reply has been sent, so that the answer to a reset goes out before the
    // module's speed or sleep state changes.
    if (m_loader.Restarted()) {
        // Clears the flag first; otherwise the next record would restart the module again.
        m_loader.AcknowledgeRestart();
        ++m_restarts;
        if (m_loader.Config().onRestart) m_loader.Config().onRestart(m_loader.Flash());
        const auto version = m_loader.SoftwareAfterRestart();
        module.Config().softwareMajor = version[0];
        module.Config().softwareMinor = version[1];
        module.SetMode("application");
        if (module.Config().restartsAsleep) {
            module.SetSleeping(true);
        } else {
            module.SetBaud(module.Config().baseBaud);
        }
    }
    return true;
}

}  // namespace sim
