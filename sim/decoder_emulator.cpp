/*
 * Emulates the devices behind a module that take new firmware over the serial line.
 * PassThroughDecoder is opened by a controller record and from then on runs a byte-by-byte state
 * machine in one of two dialects, while TqSubdeviceHandler answers short binary requests and, once
 * in update mode, image frames. Both gather the image in m_image, hand it to m_reporter if one is
 * set, and change the version they report after a successful update. Delays made with Wait block
 * the calling thread, so the order of waits and sends is the timing seen on the line.
 */
#include "sim/decoder_emulator.h"

#include <algorithm>
#include <thread>

namespace sim {

namespace {

constexpr uint8_t kFrameStart = 0x3A;
constexpr uint8_t kBlock = 0xE1;
constexpr uint8_t kCheck = 0xE2;
constexpr uint8_t kErase = 0xE3;
constexpr size_t kVersHeader = 20;
constexpr unsigned kSyncCount = 10;
constexpr uint32_t kLargestImage = 16u << 20;

void Wait(unsigned ms)
{
    if (ms > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
}

uint32_t BigEndian(const uint8_t* bytes)
{
    // The first three bytes are widened before the shift, so a first byte of 80 or more does not
    // run into the sign bit of an int. 00 00 01 02 gives 258.
    return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
}

bool EndsWith(const std::string& text, const char* tail)
{
    const std::string t(tail);
    // The length test has to come first: with a shorter text the subtraction would wrap around.
    return text.size() >= t.size() && text.compare(text.size() - t.size(), t.size(), t) == 0;
}

}  // namespace

// Bitwise CRC-32, lowest bit first, without the final inversion that common library versions
// apply. The result is the raw register, so it can be passed back as `crc` to continue over more
// bytes, as the Payload state does one byte at a time. Starting from 0, the byte 01 gives
// 77073096.
uint32_t DecoderCrc32(const uint8_t* bytes, size_t count, uint32_t crc)
{
    for (size_t i = 0; i < count; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1u) != 0 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        }
    }
    return crc;
}

// Works from the highest bit down, with nothing applied at the end. The casts drop the bits that
// integer promotion would keep above bit 15. Starting from 0, the byte 01 gives 1021.
uint16_t SubdeviceCrc16(const uint8_t* bytes, size_t count, uint16_t crc)
{
    for (size_t i = 0; i < count; ++i) {
        crc = static_cast<uint16_t>(crc ^ (bytes[i] << 8));
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x8000) != 0 ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
        }
    }
    return crc;
}

// ---- Decoder behind the controller's pass-through -----------------------------

bool PassThroughDecoder::OnRecord(ModuleEmulator& module, const SimRecord& record, SimLine& line)
{
    if (m_passThrough || module.Mode() != "application" || !record.checksumOk || record.type != 0x03 ||
        record.data.size() != 1 || record.data[0] != 0x02) {
        return false;
    }
    // Sent before the speed and parity change below, so the controller's answer still goes out
    // with the old line settings.
    line.SendByte('.');
    m_passThrough = true;
    m_state = State::Commands;
    m_text.clear();
    module.SetMode("decoder");
    if (m_config.kind == DecoderKind::Vers) {
        // 9600 baud with even parity; it checks the image only once its last
        // byte is in, so it hears the image at the line's pace.
        module.SetBaud(9600);
        module.SetParity(2);
        module.SetPacedInput(true);
    } else {
        module.SetBaud(19200);
    }
    return true;
}

FrameTake PassThroughDecoder::OnBytes(ModuleEmulator& module, std::span<const uint8_t> pending, SimLine& line)
{
    (void)module;
    if (!m_passThrough || pending.empty()) {
        return {};
    }
    // Takes the whole input in one go, and a single call may cross several states. Bytes that Byte
    // drops while the decoder is busy are consumed as well, not kept for later.
    for (uint8_t byte : pending) {
        Byte(byte, line);
    }
    return {Take::Taken, pending.size()};
}

bool PassThroughDecoder::Busy()
{
    // The steady clock keeps the busy time right when the system time is changed.
    return std::chrono::steady_clock::now() < m_busyUntil;
}

void PassThroughDecoder::Byte(uint8_t byte, SimLine& line)
{
    if (Busy()) {
        return;  // writing its flash or starting: the UART is not read
    }
    // m_image.size() is the index this byte is about to get. Indexes 0 to 19 hit the header, which
    // the CRC leaves out; from 20 on the flipped byte enters the CRC and upsets the verdict.
    if ((m_state == State::Header || m_state == State::Payload) && m_config.garbleByte >= 0 &&
        m_image.size() == static_cast<size_t>(m_config.garbleByte)) {
        byte ^= 0xFF;
    }
    switch (m_state) {
    case State::Commands:
    case State::Rebooting:
        // The first byte read after the busy time ends the restart. The state is set before
        // Command runs, because Command may move it on to Sync or LoaderGreeted.
        m_state = State::Commands;
        if (m_config.kind == DecoderKind::Swid) {
            // This dialect works by lines: a carriage return runs the command, line feeds are
            // ignored, and characters past the 64th are dropped.
            if (byte == '\r') {
                Command(line);
                m_text.clear();
            } else if (byte != '\n' && m_text.size() < 64) {
                m_text += static_cast<char>(byte);
            }
        } else {
            // This dialect has no terminator. A command is recognised as soon as its last letter
            // arrives, whatever came before it, so keeping the last 16 characters is enough.
            m_text += static_cast<char>(byte);
            if (m_text.size() > 16) {
                m_text.erase(0, m_text.size() - 16);
            }
            Command(line);
        }
        return;
    case State::Sync:
        // Only "U" advances the count, and other bytes in between do not reset it. The tenth one
        // starts the image.
        if (byte == 'U' && ++m_sync == kSyncCount) {
            m_state = State::Image;
            m_image.clear();
            m_expected = 0;
        }
        return;
    case State::Image:
        m_image.push_back(byte);
        // The first four bytes give the total length, themselves included: 00 00 00 10 means 16
        // bytes, so 12 more follow. The clamp makes a length below 4 end the image right here and
        // limits a huge one to 16 MiB.
        if (m_image.size() == 4) {
            m_expected = std::clamp<uint32_t>(BigEndian(m_image.data()), 4, kLargestImage);
        }
        if (m_image.size() >= 4 && m_image.size() >= m_expected) {
            FinishSwidImage();
        }
        return;
    case State::LoaderGreeted:
        if (byte == 'D') {
            line.Send("Waiting for download\r\n");
            m_state = State::Waiting;
            m_text.clear();
        }
        return;
    case State::Waiting:
        m_text += static_cast<char>(byte);
        // The marker may arrive split over several reads. The window of 16 characters is longer
        // than its 7, so trimming cannot cut into a marker that is still coming in.
        if (EndsWith(m_text, "###00@@")) {
            line.Send("ACK \r\n");
            m_state = State::Length;
            m_field.clear();
            m_image.clear();
        } else if (m_text.size() > 16) {
            m_text.erase(0, m_text.size() - 16);
        }
        return;
    case State::Length:
        m_field.push_back(byte);
        // This length counts the payload alone; the 20 header bytes come on top. m_field is
        // emptied because the Crc state collects its four bytes there too.
        if (m_field.size() == 4) {
            m_announced = BigEndian(m_field.data());
            m_field.clear();
            m_state = State::Header;
        }
        return;
    case State::Header:
        m_image.push_back(byte);
        if (m_image.size() == kVersHeader) {
            // Started only once the header is complete, which keeps the header out of the CRC.
            m_crc = 0xFFFFFFFF;
            // An empty payload has to skip the Payload state, which stores a byte before it tests
            // the length and would swallow the first CRC byte.
            m_state = m_announced == 0 ? State::Crc : State::Payload;
        }
        return;
    case State::Payload:
        m_image.push_back(byte);
        m_crc = DecoderCrc32(&byte, 1, m_crc);
        if (m_image.size() >= kVersHeader + m_announced) {
            m_state = State::Crc;
        }
        return;
    case State::Crc:
        m_field.push_back(byte);
        if (m_field.size() == 4) {
            m_receivedCrc = BigEndian(m_field.data());
            m_field.clear();
            FinishVersImage(line);
        }
        return;
    }
}

void PassThroughDecoder::Command(SimLine& line)
{
    if (m_config.kind == DecoderKind::Swid) {
        if (m_text == "name") {
            line.Send("MPEG\r\n>");
        } else if (m_text == "swid") {
            ++m_swidQueries;
            // With swidSilentQueries at 2, the first two queries go unanswered and the third gets
            // the version. Queries without an answer are counted too.
            if (!m_config.silentSwid && m_swidQueries > m_config.swidSilentQueries) {
                line.Send((m_updated ? m_config.swidAfter : m_config.swidBefore) + "\r\n>");
            }
        } else if (m_text == "boot") {
            // Nothing is sent here; the decoder silently starts to look for the sync bytes.
            m_state = State::Sync;
            m_sync = 0;
        }
        return;
    }
    if (EndsWith(m_text, "VERS")) {
        ++m_versQueries;
        line.Send((m_updated ? m_config.versAfter : m_config.versBefore) + "\r\n");
        m_text.clear();
    } else if (EndsWith(m_text, "REST")) {
        m_text.clear();
        // Without the restart the decoder stays in the Commands state and still answers VERS.
        if (m_config.silentRest) {
            return;
        }
        Wait(m_config.restartMs);
        line.Send("\r\nMPEG boot loader V2.1\r\n");
        m_state = State::LoaderGreeted;
    }
}

// Accepts the image by its length alone and sends nothing. The sender can learn the outcome only
// from a later "swid" query.
void PassThroughDecoder::FinishSwidImage()
{
    ++m_programmed;
    if (m_reporter) {
        ImageReport report;
        report.device = "decoder-swid";
        report.image = m_image;
        m_reporter(report);
    }
    m_updated = !m_config.newCodeNotRunning;
    m_state = State::Rebooting;
    m_text.clear();
    // A deadline instead of a Wait: the caller gets control back at once, and bytes that arrive
    // before it are thrown away.
    m_busyUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_config.restartMs);
}

void PassThroughDecoder::FinishVersImage(SimLine& line)
{
    // Set before the early returns below, so the decoder takes commands again whichever way the
    // download ends.
    m_state = State::Commands;
    m_text.clear();
    const bool agrees = m_receivedCrc == m_crc && m_image.size() == kVersHeader + m_announced;
    // wrongVerdict can turn a match into E, but not a mismatch into O.
    m_verdict = agrees && !m_config.wrongVerdict ? 'O' : 'E';
    if (m_reporter) {
        // The values are assigned by position and must follow the field order of the report: the
        // computed CRC first, then the received one.
        m_reporter({"decoder-vers", m_image, true, "crc32", m_crc, m_receivedCrc, m_verdict});
    }
    Wait(m_config.textMs);
    if (m_verdict != 'O') {
        line.Send("Data Error\r\n");
        return;
    }
    line.Send("Data Ok\r\n");
    // Each fault from here on stops the sequence of texts one stage later. This one ends it before
    // anything is programmed.
    if (m_config.newCodeInvalid) {
        return;
    }
    Wait(m_config.textMs);
    line.Send("New Code Programming\r\n");
    Wait(m_config.textMs);
    line.Send("Code Programmed\r\n");
    ++m_programmed;
    // The image counts as programmed, but m_updated stays false and VERS still reports the old
    // version.
    if (m_config.newCodeNotRunning) {
        return;
    }
    // Set before the last texts, so a decoder with a silent application still reports the new
    // version.
    m_updated = true;
    Wait(m_config.textMs);
    line.Send("Running 'Code  1'\r\n");
    if (!m_config.applicationSilent) {
        Wait(m_config.textMs);
        line.Send("MODULE MPEG-2 DECODER\r\n");
    }
}

// ---- Sub-devices of a TQ module ----------------------------------------------------

void TqSubdeviceHandler::Answer(SimLine& line, uint8_t byte, unsigned delayMs) const
{
    Wait(delayMs);
    // A device's UART sends the noise right behind the answer, so it goes
    // out in the same write: split, a busy machine could hold it back past
    // the reply's end, which no cable does.
    if (m_config.trailingBytes) {
        line.Send({byte, '\r', '\n'});
    } else {
        line.SendByte(byte);
    }
}

std::string TqSubdeviceHandler::VersionWord()
{
    return m_versionRequests <= m_config.unreadable ? "?.??" : m_config.version;
}

FrameTake TqSubdeviceHandler::VersionRequest(std::span<const uint8_t> pending, SimLine& line)
{
    // resize fills a short text and also cuts a long one, so the answer length is fixed. A
    // four-character version fits exactly: "^ 1.23 TQ48-FPGA" has 16 characters.
    auto padded = [](std::string text, size_t length, char fill) {
        text.resize(length, fill);
        return text;
    };
    if (pending[0] == 0x14) {
        if (pending.size() < 2) {
            return {Take::NeedMore, 0};
        }
        if (m_config.id == '^' && pending[1] == 0x04) {
            ++m_versionRequests;
            line.Send(padded("^ " + VersionWord() + " TQ48-FPGA", 16, ' '));
            return {Take::Taken, 2};
        }
        if (m_config.id == 'g' && pending[1] == 0x02) {
            // The first half of the double answer; the second request counts the read.
            const bool unreadable = m_versionRequests + 1 <= m_config.unreadable;
            line.Send(padded("TQ724 MPEG v" + (unreadable ? std::string("?.??") : m_config.version), 16, ' '));
            return {Take::Taken, 2};
        }
        if (m_config.id == 'g' && pending[1] == 0x03) {
            ++m_versionRequests;
            line.Send(padded(" v" + VersionWord() + " TQ70-FPGA", 16, ' '));
            return {Take::Taken, 2};
        }
        return {};
    }
    if (pending.size() < 3) {
        return {Take::NeedMore, 0};
    }
    if (m_config.id == 'S' && pending[1] == 0x20 && pending[2] == 0x00) {
        ++m_versionRequests;
        line.Send(padded(VersionWord(), 17, '\0'));
        return {Take::Taken, 3};
    }
    return {};
}

bool TqSubdeviceHandler::OnRecord(ModuleEmulator& module, const SimRecord& record, SimLine& line)
{
    if (module.Mode() != "application" || module.Sleeping() || !record.checksumOk || record.type != 0x08 ||
        !record.data.empty()) {
        return false;
    }
    ++m_resets;
    // The reply comes before SetSleeping, so the module confirms the reset while still awake.
    line.Send(module.Config().extended ? ModuleEmulator::ExtendedReply(record, ".") : std::string("."));
    module.SetSleeping(true);
    return true;
}

FrameTake TqSubdeviceHandler::OnBytes(ModuleEmulator& module, std::span<const uint8_t> pending, SimLine& line)
{
    if (pending.empty()) {
        return {};
    }
    if (m_updateMode) {
        // 3A is also the ":" that opens a hex record. It is read as a binary frame only in update
        // mode; otherwise it is left alone here.
        return pending[0] == kFrameStart ? ImageFrame(module, pending, line) : FrameTake{};
    }
    if (pending[0] == 0x14) {
        return VersionRequest(pending, line);
    }
    if (pending[0] != 0x15) {
        return {};
    }
    if (pending.size() < 3) {
        return {Take::NeedMore, 0};
    }
    if (pending[1] == 0x01 && pending[2] == 0x01) {
        if (module.Sleeping()) {
            return {};  // the module's wake-up logic answers it
        }
        Answer(line, 0x01, 0);
        return {Take::Taken, 3};
    }
    if (pending[1] == 0xE0) {
        // Requests with the wrong group byte count too. With refuseUpdateMode at 1, the first
        // request is refused and a repeat with the right group is accepted.
        ++m_modeCommands;
        const uint8_t group = m_config.id == 'g' ? 0x02 : 0x00;
        if (pending[2] != group || m_modeCommands <= m_config.refuseUpdateMode) {
            Answer(line, 0x00, 0);
            return {Take::Taken, 3};
        }
        // Answered at the old speed; only then does the line move to dataBaud, at which the image
        // frames are expected.
        Answer(line, 0xE0, 0);
        m_updateMode = true;
        m_lengthTaken = false;
        m_image.clear();
        m_frames.clear();
        module.SetBaud(m_config.dataBaud);
        return {Take::Taken, 3};
    }
    return VersionRequest(pending, line);
}

FrameTake TqSubdeviceHandler::ImageFrame(ModuleEmulator& module, std::span<const uint8_t> pending, SimLine& line)
{
    if (pending.size() < 2) {
        return {Take::NeedMore, 0};
    }
    switch (pending[1]) {
    case kErase: {
        ++m_erases;
        // Only the device with id "^" accepts an erase, which also discards the blocks gathered so
        // far. The others answer 00 and keep their image.
        const bool refused = m_config.refuseErase || m_config.id != '^';
        if (!refused) {
            m_image.clear();
        }
        Answer(line, refused ? 0x00 : kErase, m_config.eraseMs);
        return {Take::Taken, 2};
    }
    case kBlock: {
        // The count byte may be read only once three bytes are there. A full block of 64 bytes
        // makes a frame of 67.
        if (pending.size() < 3 || pending.size() < 3u + pending[2]) {
            return {Take::NeedMore, 0};
        }
        const size_t n = pending[2];
        // Refused blocks count as well, so refuseBlock at 3 rejects the third frame once and a
        // repeat of it, being the fourth, passes.
        m_frames.push_back(n);
        // A block holds 1 to 64 bytes; the sub-device's buffer takes no more.
        const bool refused =
            (m_config.refuseBlock != 0 && m_frames.size() == m_config.refuseBlock) || n == 0 || n > 64;
        if (!refused) {
            // For id "S", the first accepted block of exactly four bytes is the payload length and
            // does not enter the image. Later four-byte blocks are ordinary data.
            if (m_config.id == 'S' && !m_lengthTaken && n == 4) {
                m_announced = BigEndian(pending.data() + 3);
                m_lengthTaken = true;
            } else {
                const size_t first = m_image.size();
                m_image.insert(m_image.end(), pending.begin() + 3, pending.begin() + 3 + static_cast<std::ptrdiff_t>(n));
                // Flips the byte only in the block that brings it in: index 70 is hit when the
                // image grows from 64 to 128 bytes.
                if (m_config.garbleByte >= 0 && static_cast<size_t>(m_config.garbleByte) >= first &&
                    static_cast<size_t>(m_config.garbleByte) < m_image.size()) {
                    m_image[static_cast<size_t>(m_config.garbleByte)] ^= 0xFF;
                }
            }
        }
        Answer(line, refused ? 0x00 : kBlock, m_config.blockMs);
        // A refused block is consumed in full too, so its data bytes are not mistaken for the
        // start of a frame.
        return {Take::Taken, 3 + n};
    }
    case kCheck: {
        if (pending.size() < 6) {
            return {Take::NeedMore, 0};
        }
        m_receivedCheck = BigEndian(pending.data() + 2);
        bool agrees = false;
        uint32_t computed = 0;
        if (m_config.id == 'S') {
            // The CRC starts behind the 20-byte header: an image of 84 bytes has 64 of payload,
            // which must equal the announced length. The test keeps a shorter image from wrapping
            // the subtraction.
            const size_t payload = m_image.size() > kVersHeader ? m_image.size() - kVersHeader : 0;
            computed = DecoderCrc32(m_image.data() + (m_image.size() - payload), payload);
            agrees = m_lengthTaken && m_image.size() == kVersHeader + m_announced && m_receivedCheck == computed;
        } else {
            computed = SubdeviceCrc16(m_image.data(), m_image.size());
            // The check field has four bytes for the 16-bit CRC as well, so its upper two must be
            // zero: 00 00 12 34 matches 1234.
            agrees = m_receivedCheck == computed;
        }
        m_verdict = agrees && !m_config.wrongVerdict ? 'O' : 'E';
        if (m_reporter) {
            const std::string device = m_config.id == '^' ? "subdevice-fpga" : std::string("subdevice-") + static_cast<char>(m_config.id);
            m_reporter({device, m_image, true, m_config.id == 'S' ? "crc32" : "crc16", computed, m_receivedCheck, m_verdict});
        }
        Answer(line, static_cast<uint8_t>(m_verdict), m_config.verdictMs);
        // Either verdict ends update mode. After an E, the sender has to request the mode again,
        // which empties the image.
        m_updateMode = false;
        if (m_verdict == 'O') {
            ++m_programmed;
            // Replaces the configured version itself, so version requests from now on report the
            // new one.
            m_config.version = m_config.versionAfter;
            m_versionRequests = m_config.unreadable;  // a fresh start reads at once
        }
        // The module restarts and sleeps at its bus speed again.
        module.SetSleeping(true);
        return {Take::Taken, 6};
    }
    default:
        return {};
    }
}

}  // namespace sim
