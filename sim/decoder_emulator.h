#pragma once
// MPEG decoders and the sub-devices of TQ modules, as the devices see the line.
//
// PassThroughDecoder: the decoder behind a TR module's controller. The
// controller answers its pass-through command (a type 03 record with the data
// byte 02) with "." and from then on hands every byte to the decoder, whose
// UART runs at its own speed (19200 baud for the text command decoders, 9600
// for the "VERS" decoders, with even parity: bytes framed without it reach
// the decoder garbled, and its answers reach a port without it garbled).
//   - Text command decoder: "name\r" and "swid\r" are answered with text;
//     "boot\r" starts its loader, which takes ten "U" sync bytes and then the
//     image, whose first four bytes give its whole length (most significant
//     first). After the last byte it writes its flash and restarts; while it
//     does, the line is not listened to.
//   - "VERS" decoder: "VERS" is answered with its version text; "REST" makes
//     it restart into its loader, which greets, answers the first "D" with
//     "Waiting", the start code "###00@@" with "ACK ", then takes a 4-byte
//     payload length, a 20-byte header, the payload and a 4-byte CRC-32
//     register (reflected, start 0xFFFFFFFF, not inverted) over the payload,
//     which it checks against its own before it reports its progress texts.
//
// TqSubdeviceHandler: the decoder ("S", "g") or FPGA ("^") of a TQ module,
// spoken to with the module's own byte frames. The module listens at 2400
// baud while it is asleep (after every restart); it answers the version
// requests there and, after 15 01 01 (answered by the module's wake-up
// logic) and 15 E0 with the group byte, switches to 19200 baud for the image
// frames: ":" E3 erase (FPGA), ":" E1 n and n bytes (for "S" first the 4-byte
// payload length, then the 20-byte header, then the payload), ":" E2 and a
// 4-byte check value: the CRC-32 register over the payload for "S", the
// CRC-16 (CCITT, start 0xFFFF) of the image for "^" and "g". The verdict is
// "O" or "E"; then the module restarts asleep with the new version when the
// image passed.
//
// The CRCs are computed bit by bit here, apart from any table the program uses.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/image_report.h"
#include "sim/module_emulator.h"

namespace sim {

// CRC-32 register (reflected polynomial 0xEDB88320), no inversion at either end.
uint32_t DecoderCrc32(const uint8_t* bytes, size_t count, uint32_t crc = 0xFFFFFFFF);
// CRC-16 with polynomial 0x1021, most significant bit first, no inversion.
uint16_t SubdeviceCrc16(const uint8_t* bytes, size_t count, uint16_t crc = 0xFFFF);

enum class DecoderKind { Swid, Vers };

struct DecoderConfig {
    DecoderKind kind = DecoderKind::Swid;
    // Swid: the 19-byte answer to "swid" before and after an image.
    std::string swidBefore = "V1.04 MPEG-DEC 0815";
    std::string swidAfter = "V1.05 MPEG-DEC 0815";
    // Vers: the answer to "VERS" before and after an image.
    std::string versBefore = "1.04";
    std::string versAfter = "1.05";
    unsigned restartMs = 150;   // after "REST" until the loader greets; after an image until it runs
    unsigned textMs = 60;       // between the progress texts of a "VERS" decoder

    // ---- Fault injection ----
    unsigned swidSilentQueries = 0;  // the first k "swid" queries get no answer
    bool silentSwid = false;         // "swid" never answered
    bool silentRest = false;         // "REST" is ignored
    bool wrongVerdict = false;       // "Data Error" although the CRC agrees
    bool newCodeInvalid = false;     // no "Programming" after "Data Ok"
    bool newCodeNotRunning = false;  // keeps the old version / never says it runs
    bool applicationSilent = false;  // never says "MODULE"
    long garbleByte = -1;            // >=0: this byte of a "VERS" image (header counted) arrives inverted
};

class PassThroughDecoder : public ModuleHandler {
public:
    explicit PassThroughDecoder(DecoderConfig config = {}) : m_config(std::move(config)) {}

    DecoderConfig& Config() { return m_config; }
    bool PassingThrough() const { return m_passThrough; }
    // The image the loader took (for "VERS": header and payload), and the
    // check value the program sent with it.
    const std::vector<uint8_t>& Image() const { return m_image; }
    uint32_t AnnouncedLength() const { return m_announced; }
    uint32_t ReceivedCrc() const { return m_receivedCrc; }
    char Verdict() const { return m_verdict; }
    unsigned Programmed() const { return m_programmed; }
    unsigned SwidQueries() const { return m_swidQueries; }
    unsigned VersQueries() const { return m_versQueries; }
    unsigned SyncBytes() const { return m_sync; }
    // Told about every image: at the checksum verdict ("decoder-vers"), or
    // once the announced length is in ("decoder-swid", no checksum).
    void SetReporter(ImageReporter reporter) { m_reporter = std::move(reporter); }

    FrameTake OnBytes(ModuleEmulator& module, std::span<const uint8_t> pending, SimLine& line) override;
    bool OnRecord(ModuleEmulator& module, const SimRecord& record, SimLine& line) override;

private:
    enum class State { Commands, Sync, Image, Rebooting, LoaderGreeted, Waiting, Length, Header, Payload, Crc };
    void Byte(uint8_t byte, SimLine& line);
    void Command(SimLine& line);
    void FinishSwidImage();
    void FinishVersImage(SimLine& line);
    bool Busy();

    DecoderConfig m_config;
    ImageReporter m_reporter;
    bool m_passThrough = false;
    State m_state = State::Commands;
    std::string m_text;
    std::vector<uint8_t> m_image;
    std::vector<uint8_t> m_field;
    uint32_t m_expected = 0;
    uint32_t m_announced = 0;
    uint32_t m_crc = 0;
    uint32_t m_receivedCrc = 0;
    char m_verdict = 0;
    unsigned m_programmed = 0;
    unsigned m_swidQueries = 0;
    unsigned m_versQueries = 0;
    unsigned m_sync = 0;
    bool m_updated = false;
    std::chrono::steady_clock::time_point m_busyUntil{};
};

struct TqSubdeviceConfig {
    uint8_t id = 'S';            // 'S' decoder, '^' FPGA, 'g' decoder
    std::string version = "1.04";       // the version word the sub-device reports
    std::string versionAfter = "1.05";  // after an image passed its check
    unsigned dataBaud = 19200;
    unsigned eraseMs = 200;
    unsigned blockMs = 1;
    unsigned verdictMs = 100;

    // ---- Fault injection ----
    unsigned unreadable = 0;      // the first k version requests answer "?.??"
    unsigned refuseUpdateMode = 0;// the first k update-mode commands are answered 0x00
    bool refuseErase = false;
    unsigned refuseBlock = 0;     // >0: the k-th E1 frame is answered 0x00
    bool wrongVerdict = false;    // "E" although the check value agrees
    bool trailingBytes = false;   // every frame answer is followed by CR LF noise
    long garbleByte = -1;         // >=0: this byte of the image ("S": header counted) arrives inverted
};

class TqSubdeviceHandler : public ModuleHandler {
public:
    explicit TqSubdeviceHandler(TqSubdeviceConfig config = {}) : m_config(std::move(config)) {}

    TqSubdeviceConfig& Config() { return m_config; }
    const std::vector<uint8_t>& Image() const { return m_image; }  // "S": header and payload
    const std::vector<size_t>& Frames() const { return m_frames; }  // data sizes of the E1 frames
    uint32_t AnnouncedLength() const { return m_announced; }
    uint32_t ReceivedCheck() const { return m_receivedCheck; }
    char Verdict() const { return m_verdict; }
    unsigned Programmed() const { return m_programmed; }
    unsigned VersionRequests() const { return m_versionRequests; }
    unsigned ModeCommands() const { return m_modeCommands; }
    unsigned Erases() const { return m_erases; }
    bool InUpdateMode() const { return m_updateMode; }

    FrameTake OnBytes(ModuleEmulator& module, std::span<const uint8_t> pending, SimLine& line) override;
    // The controller's reset record: answered, then the module restarts asleep.
    bool OnRecord(ModuleEmulator& module, const SimRecord& record, SimLine& line) override;
    unsigned Resets() const { return m_resets; }
    // Told about every image at its checksum verdict ("subdevice-S",
    // "subdevice-g", "subdevice-fpga" for "^").
    void SetReporter(ImageReporter reporter) { m_reporter = std::move(reporter); }

private:
    void Answer(SimLine& line, uint8_t byte, unsigned delayMs) const;
    FrameTake VersionRequest(std::span<const uint8_t> pending, SimLine& line);
    FrameTake ImageFrame(ModuleEmulator& module, std::span<const uint8_t> pending, SimLine& line);
    std::string VersionWord();

    TqSubdeviceConfig m_config;
    ImageReporter m_reporter;
    bool m_updateMode = false;
    std::vector<uint8_t> m_image;
    std::vector<size_t> m_frames;
    bool m_lengthTaken = false;
    uint32_t m_announced = 0;
    uint32_t m_receivedCheck = 0;
    char m_verdict = 0;
    unsigned m_programmed = 0;
    unsigned m_versionRequests = 0;
    unsigned m_modeCommands = 0;
    unsigned m_erases = 0;
    unsigned m_resets = 0;
};

}  // namespace sim
