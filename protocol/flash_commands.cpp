#include "protocol/flash_commands.h"

#include <cstring>
#include <string_view>
#include <vector>

#include "protocol/records.h"
#include "protocol/transact.h"
#include "serial/serial_port.h"
#include "serial/ui_hooks.h"

namespace {

// One fixed request of the controller: the text as sent, the reply it waits
// for, the tries, and where the acknowledgement "." stands (-1: any complete
// reply is success).
struct ControllerRequest {
    std::string_view request;
    unsigned replyLength;
    unsigned tries;
    int ackPosition;
};

constexpr ControllerRequest kFpgaUpdateMode{":0100000306f6", 1, 200, 0};
constexpr ControllerRequest kDecoderPassThrough{":0100000302fa", 1, 200, 0};
constexpr ControllerRequest kReadFpgaVersion{":0100000509F1", 2, 100, -1};
// The extended boot loader echoes the closing requests and puts its result
// behind the echo of the record proper, as it does for a record: a reply of
// the right length that carries a refusal there is no closed programming.
constexpr ControllerRequest kWriteApplChecksum{":0200000280007c\r\n", 18, 500, 15};
constexpr ControllerRequest kResetController{":00000008f8\r\n", 12, 500, 11};

constexpr unsigned kRecordTries = 1000;
constexpr unsigned kMaxReply = 255;

// Does not test port itself; both callers do so first.
bool Run(ComPort* port, const ControllerRequest& row, uint8_t* reply)
{
    return Transact(port, reinterpret_cast<const uint8_t*>(row.request.data()),
                    static_cast<unsigned>(row.request.size()), reply, row.replyLength, row.tries);
}

bool RunAcknowledged(ComPort* port, const ControllerRequest& row)
{
    if (port == nullptr) {
        return false;
    }
    std::array<uint8_t, kMaxReply + 4> reply{};
    if (!Run(port, row, reply.data())) {
        return false;
    }
    return row.ackPosition < 0 || reply[static_cast<size_t>(row.ackPosition)] == '.';
}

bool SendBytes(ComPort* port, const uint8_t* bytes, unsigned count)
{
    // A reply length of 0 asks for no answer, so the buffer holds only the four bytes that each
    // reply buffer here has beyond the requested length.
    uint8_t none[4] = {};
    return Transact(port, bytes, count, none, 0, 2);
}

bool SendText(ComPort* port, std::string_view text)
{
    return SendBytes(port, reinterpret_cast<const uint8_t*>(text.data()), static_cast<unsigned>(text.size()));
}

// A frame that waits for one reply byte and compares it.
bool Frame(ComPort* port, const std::vector<uint8_t>& bytes, unsigned tries, uint8_t expected)
{
    uint8_t reply[1 + 4] = {};
    if (!Transact(port, bytes.data(), static_cast<unsigned>(bytes.size()), reply, 1, tries)) {
        return false;
    }
    return reply[0] == expected;
}

void AppendBigEndian(std::vector<uint8_t>& bytes, uint32_t value)
{
    // The highest byte goes first: 0x00012345 is appended as 00 01 23 45.
    for (int shift = 24; shift >= 0; shift -= 8) {
        bytes.push_back(static_cast<uint8_t>(value >> shift));
    }
}

// Module type id groups for the sub-device update mode.
enum class IdGroup { None, A, B, Unknown };

IdGroup GroupOf(uint8_t id)
{
    static constexpr uint8_t kGroupA[] = {'S', 'W', 'X', 'Y', '^', 'c', 'd'};
    static constexpr uint8_t kGroupB[] = {'g', 'h', 'i', 'j', 'l'};
    if (id == 0) {
        return IdGroup::None;
    }
    for (uint8_t a : kGroupA) {
        if (a == id) {
            return IdGroup::A;
        }
    }
    for (uint8_t b : kGroupB) {
        if (b == id) {
            return IdGroup::B;
        }
    }
    return IdGroup::Unknown;
}

// Texts a decoder sends while it takes a new image.
struct DecoderText {
    const char* text;
    unsigned comparedLength;
    unsigned polls;
};
constexpr DecoderText kDataOk{"Data Ok", 7, 3000};
// Only "Programmin" is compared. Ten characters are enough to tell it from "Programmed", which
// differs from the ninth on.
constexpr DecoderText kNewCodeProgramming{"Programming", 10, 6000};
constexpr DecoderText kProgrammingComplete{"Programmed", 10, 10000};
constexpr DecoderText kNewCodeRunning{"Running 'Code  1'", 17, 3000};
constexpr DecoderText kDecoderRunning{"MODULE", 6, 3000};

bool Await(ComPort* port, const DecoderText& row)
{
    return WaitForReplyText(port, row.comparedLength, row.text, row.polls);
}

void Pause(unsigned ms)
{
    CurrentUiHooks().Sleep(ms);
}

}  // namespace

// ---- Controller ---------------------------------------------------------------

bool SetFpgaUpdateMode(ComPort* port)
{
    return RunAcknowledged(port, kFpgaUpdateMode);
}

bool SetDecoderPassThrough(ComPort* port)
{
    return RunAcknowledged(port, kDecoderPassThrough);
}

bool ReadFpgaVersion(ComPort* port, std::array<uint8_t, 2>& version)
{
    if (port == nullptr) {
        return false;
    }
    std::array<uint8_t, 2 + 4> reply{};
    // The buffer starts with the caller's values because it is copied back even when the exchange
    // fails; bytes that were not received then keep their old value.
    reply[0] = version[0];
    reply[1] = version[1];
    const bool complete = Run(port, kReadFpgaVersion, reply.data());
    version[0] = reply[0];
    version[1] = reply[1];
    return complete;
}

bool WriteApplChecksum(ComPort* port)
{
    return RunAcknowledged(port, kWriteApplChecksum);
}

bool ResetController(ComPort* port)
{
    return RunAcknowledged(port, kResetController);
}

int SendFirmwareRecord(ComPort* port, const std::string& record)
{
    // Refusing an empty record here also keeps record.back() below valid.
    if (port == nullptr || record.empty() || record.size() > kMaxReply) {
        return RECORD_TIMEOUT;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(record.data());
    const auto n = static_cast<unsigned>(record.size());
    std::array<uint8_t, kMaxReply + 4> reply{};
    if (!IsExtendedProtocol()) {
        if (!Transact(port, bytes, n, reply.data(), 1, kRecordTries)) {
            return RECORD_TIMEOUT;
        }
        return reply[0];
    }
    // The extended boot loader echoes the record and puts its result behind
    // the echo of the record proper (without line feed).
    const unsigned replyLength = (n + 3) % 256;
    // A record of 44 characters including its line feed asks for 47 reply bytes and has its result
    // at index 43, right behind the 43 echoed characters.
    const unsigned resultPosition = record.back() == '\n' ? n - 1 : n;
    if (!Transact(port, bytes, n, reply.data(), replyLength, kRecordTries)) {
        return RECORD_TIMEOUT;
    }
    // For 253 to 255 characters replyLength wraps to 0 to 2, while the result would stand at 252
    // or later. Such a record ends in RECORD_TIMEOUT after it was sent.
    if (resultPosition >= replyLength + 4) {
        return RECORD_TIMEOUT;
    }
    return reply[resultPosition];
}

// Requests no reply bytes, so unlike SendFirmwareRecord it has no result code of the controller to
// pass on.
bool SendEndRecord(ComPort* port, const std::string& line)
{
    if (port == nullptr || line.empty() || line.size() > kMaxReply) {
        return false;
    }
    uint8_t none[4] = {};
    return Transact(port, reinterpret_cast<const uint8_t*>(line.data()), static_cast<unsigned>(line.size()), none, 0,
                    kRecordTries);
}

// ---- Sub-devices ----------------------------------------------------------------

bool SetSubdeviceUpdateMode(ComPort* port, uint8_t moduleTypeId)
{
    const IdGroup group = GroupOf(moduleTypeId);
    // Id 0 needs no mode change and succeeds without any traffic, even with a null port.
    if (group == IdGroup::None) {
        return true;
    }
    if (group == IdGroup::Unknown || port == nullptr) {
        return false;
    }
    uint8_t reply[1 + 4] = {};
    const uint8_t mode[] = {0x15, 0x01, 0x01};
    // This first reply byte only has to arrive, its value is not compared; the second frame must
    // be answered with 0xE0.
    if (!Transact(port, mode, sizeof mode, reply, 1, 1000)) {
        return false;
    }
    Pause(100);
    const uint8_t update[] = {0x15, 0xE0, group == IdGroup::A ? uint8_t{0x00} : uint8_t{0x02}};
    return Frame(port, {std::begin(update), std::end(update)}, 23000, 0xE0);
}

bool SendSubdeviceBlock(ComPort* port, const uint8_t* data, unsigned count, unsigned wait)
{
    if (count == 0) {
        return true;
    }
    // The count travels in a single byte of the frame, hence the limit of 255.
    if (port == nullptr || data == nullptr || count > 255) {
        return false;
    }
    // Input left from an earlier step is dropped first, or Frame could take an old byte for the
    // answer to this block.
    PurgeComInput(port);
    // The data AA BB CC goes out as 3A E1 03 AA BB CC.
    std::vector<uint8_t> frame{0x3A, 0xE1, static_cast<uint8_t>(count)};
    frame.insert(frame.end(), data, data + count);
    return Frame(port, frame, wait + 1001, 0xE1);
}

bool SendSubdeviceLength(ComPort* port, uint32_t length)
{
    if (port == nullptr) {
        return false;
    }
    PurgeComInput(port);
    // The length is sent just like a block of four data bytes: 0x00012000 becomes 3A E1 04 00 01
    // 20 00.
    std::vector<uint8_t> frame{0x3A, 0xE1, 0x04};
    AppendBigEndian(frame, length);
    return Frame(port, frame, 24001, 0xE1);
}

bool SendSubdeviceChecksum(ComPort* port, uint32_t value, unsigned wait)
{
    if (port == nullptr) {
        return false;
    }
    PurgeComInput(port);
    // This frame has no count byte, and its answer is the letter 'O' rather than an echo of the
    // command byte as for 0xE0, 0xE1 and 0xE3.
    std::vector<uint8_t> frame{0x3A, 0xE2};
    AppendBigEndian(frame, value);
    return Frame(port, frame, wait + 1001, 'O');
}

bool EraseSubdevice(ComPort* port, uint8_t moduleTypeId)
{
    if (moduleTypeId == 0) {
        return true;
    }
    // Of the ids in the two groups only '^' can be erased; the others give false with nothing
    // sent.
    if (moduleTypeId != '^' || port == nullptr) {
        return false;
    }
    return Frame(port, {0x3A, 0xE3}, 23000, 0xE3);
}

// ---- Decoder ---------------------------------------------------------------------

void QueryDecoderName(ComPort* port)
{
    if (port == nullptr) {
        return;
    }
    static constexpr std::string_view kName = "name\r";
    uint8_t reply[4 + 4] = {};
    // The reply and the result are both discarded, so the caller learns nothing about the decoder
    // from this call.
    Transact(port, reinterpret_cast<const uint8_t*>(kName.data()), static_cast<unsigned>(kName.size()), reply, 4, 100);
}

bool QuerySwid(ComPort* port, std::array<uint8_t, kSwidReplyLength + 4>& reply)
{
    if (port == nullptr) {
        return false;
    }
    static constexpr std::string_view kSwid = "swid\r";
    return Transact(port, reinterpret_cast<const uint8_t*>(kSwid.data()), static_cast<unsigned>(kSwid.size()),
                    reply.data(), kSwidReplyLength, 100);
}

bool BootSwidDecoder(ComPort* port)
{
    if (port == nullptr) {
        return false;
    }
    SendText(port, "boot\r");
    Pause(250);
    // No answer is awaited: the pauses add up to 250 + 10 * 50 = 750 ms, and true only means that
    // there was a port.
    for (int i = 0; i < 10; ++i) {
        SendText(port, "U");
        Pause(50);
    }
    return true;
}

bool RestartDecoderForUpdate(ComPort* port)
{
    if (port == nullptr) {
        return false;
    }
    SendText(port, "REST");
    // The "D" characters follow only after the decoder has sent something in answer to "REST".
    if (!WaitForInput(port, 8000)) {
        return false;
    }
    for (int i = 0; i < 4; ++i) {
        SendText(port, "D");
        // No pause after the fourth "D", so that the wait for "Waiting" begins at once.
        if (i < 3) {
            Pause(50);
        }
    }
    if (!WaitForReplyText(port, 7, "Waiting", 500)) {
        return false;
    }
    // Drops whatever followed "Waiting", so that the next step's wait starts with empty input.
    PurgeComInput(port);
    return true;
}

bool SendDecoderStartcode(ComPort* port)
{
    if (port == nullptr) {
        return false;
    }
    SendText(port, "###00@@");
    // The blank after "ACK" is part of the four characters compared.
    return WaitForReplyText(port, 4, "ACK ", 1000);
}

bool SendDecoderLong(ComPort* port, uint32_t value)
{
    if (port == nullptr) {
        return false;
    }
    // Sends the same byte order as AppendBigEndian, but one byte per write and without waiting for
    // an answer.
    for (int shift = 24; shift >= 0; shift -= 8) {
        const uint8_t byte = static_cast<uint8_t>(value >> shift);
        WriteComBytes(port, &byte, 1);
    }
    return true;
}

bool QueryDecoderVersion(ComPort* port, const std::string& expected)
{
    if (port == nullptr || expected.empty()) {
        return false;
    }
    SendText(port, "VERS");
    const bool seen = WaitForReplyText(port, static_cast<unsigned>(expected.size()), expected.c_str(), 200);
    // Purged whether or not the version was seen, so the rest of the answer cannot reach the next
    // wait.
    PurgeComInput(port);
    return seen;
}

bool WaitDataOk(ComPort* port)
{
    return Await(port, kDataOk);
}

bool WaitNewCodeProgramming(ComPort* port)
{
    return Await(port, kNewCodeProgramming);
}

bool WaitProgrammingComplete(ComPort* port)
{
    return Await(port, kProgrammingComplete);
}

bool WaitNewCodeRunning(ComPort* port)
{
    return Await(port, kNewCodeRunning);
}

bool WaitDecoderRunning(ComPort* port)
{
    return Await(port, kDecoderRunning);
}
