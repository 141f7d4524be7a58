#include "protocol/slot_commands.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <span>
#include <string_view>

#include "protocol/flash_commands.h"
#include "protocol/transact.h"
#include "serial/serial_port.h"
#include "serial/ui_hooks.h"

using namespace std::string_view_literals;

namespace {

// ---- The forward envelope -------------------------------------------------------

constexpr unsigned kHeaderLength = 6;
// Works out to 249. A full request is then 255 bytes, exactly the size of the array Forward copies
// the payload into.
constexpr unsigned kMaxPayload = 255 - kHeaderLength;  // n + 6 is one byte
constexpr unsigned kMaxReply = 254;                    // r + 1 is one byte
// Added to the wait to give Transact's tries, each about a millisecond on a silent line. A wait of
// 1000 becomes 2001 tries, so this side gives up about a second after the time told to the base
// unit.
constexpr unsigned kExtraTries = 1001;

// Room for the longest relayed reply and the four bytes Transact may take beyond it.
using RelayBuffer = std::array<uint8_t, kMaxReply + 1 + 4>;

// SendSlotSubdeviceChecksum relies on the two failures staying apart: for an old base unit
// WrongSlot can still end as passed, NoReply cannot. Forward also returns NoReply for arguments it
// refuses to send.
enum class Relay {
    NoReply,    // the line failed, Escape, or too few bytes within the tries
    WrongSlot,  // every byte came, but the last one names another slot
    Ok,
};

// The division rounds down and the mask keeps one byte: 23000 ms gives 230 for P, Q and T, and 0
// for anything under 100 ms. Their waits must stay below 25600 ms, where the byte wraps to 0.
uint8_t WaitByte(uint8_t command, unsigned waitMs)
{
    const unsigned unit = command == SLOT_FWD_S ? 10000u : 100u;
    return static_cast<uint8_t>((waitMs / unit) & 0xFFu);
}

// The envelope exchange; `relay` receives the module's r bytes and the slot byte
// (and what Transact read beyond them).
Relay Forward(ComPort* port, uint8_t slot, uint8_t command, const uint8_t* payload, unsigned payloadLength,
              RelayBuffer& relay, unsigned replyLength, unsigned waitMs)
{
    // Tested before the purge and the write, so a refused request leaves both the line and `relay`
    // as they were.
    if (port == nullptr || payload == nullptr || payloadLength == 0 || payloadLength > kMaxPayload ||
        replyLength > kMaxReply) {
        return Relay::NoReply;
    }
    std::array<uint8_t, 255> request{};
    request[0] = 0x00;
    request[1] = slot;
    request[2] = command;
    // Counts two more than the payload: the three bytes 15 20 00 put 5 here.
    request[3] = static_cast<uint8_t>(payloadLength + 2);
    request[4] = static_cast<uint8_t>(replyLength);
    request[5] = WaitByte(command, waitMs);
    std::memcpy(request.data() + kHeaderLength, payload, payloadLength);
    // A late reply to an earlier request must not be taken for this one's.
    PurgeComInput(port);
    // The mode switches use one buffer for two requests; without this, bytes of the first answer
    // could pass for the second's.
    relay.fill(0);
    if (!Transact(port, request.data(), payloadLength + kHeaderLength, relay.data(), replyLength + 1,
                  waitMs + kExtraTries)) {
        return Relay::NoReply;
    }
    // The slot byte follows the r module bytes, so with r = 16 it is relay[16] and 17 bytes were
    // asked for.
    return relay[replyLength] == slot ? Relay::Ok : Relay::WrongSlot;
}

// One forward request of a command table: command byte, payload, reply length
// r and the wait in milliseconds.
struct SlotRequest {
    uint8_t command;
    // The sv literals carry their length, so a trailing zero is sent too: "\x15\x11\x00"sv is
    // three bytes. Without the suffix the view would end at the first zero.
    std::string_view payload;
    unsigned reply;
    unsigned waitMs;
};

constexpr bool kNoRequestSent = false;  // rows that succeed without a request

// A nonzero `command` replaces the row's own; 0 keeps it. Only the second step of the sub-device
// mode switch passes one.
Relay Send(ComPort* port, uint8_t slot, const SlotRequest& request, RelayBuffer& relay, uint8_t command = 0)
{
    return Forward(port, slot, command != 0 ? command : request.command,
                   reinterpret_cast<const uint8_t*>(request.payload.data()),
                   static_cast<unsigned>(request.payload.size()), relay, request.reply, request.waitMs);
}

void Pause(unsigned ms) { CurrentUiHooks().Sleep(ms); }

// ---- Which module types a row serves ----------------------------------------------

// Type id 0 is a module the probe identified; its requests follow its protocol variant.
enum class Zero { None, Legacy, Extended, Any };

struct IdSet {
    std::string_view ids;  // type id bytes
    Zero zero;

    // `extended` matters for id 0 alone, which is judged by `zero` and not looked up in `ids`. Any
    // other id is a plain byte search.
    bool Has(uint8_t id, bool extended) const
    {
        if (id == 0) {
            return zero == Zero::Any || (zero == Zero::Extended && extended) || (zero == Zero::Legacy && !extended);
        }
        return ids.find(static_cast<char>(id)) != std::string_view::npos;
    }
};

// Used for the Q/P choice and the sub-device mode row. The version and boot tables spell the same
// four bytes out, so a new id must be added there separately.
constexpr std::string_view kTq424Ids = "\x53\x57\x58\x59"sv;

// A TQ424 with controller software 1.00 to 1.05 takes its sub-device frames with Q.
uint8_t SubdeviceCommand(uint8_t typeId, int controllerVersion)
{
    // The version is in hundredths and both ends are included: 105 is early, 106 is not, and
    // neither is an unknown version given as 0.
    const bool early = controllerVersion >= 100 && controllerVersion <= 105;
    return early && kTq424Ids.find(static_cast<char>(typeId)) != std::string_view::npos ? SLOT_FWD_Q : SLOT_FWD_P;
}

// ---- Version texts ------------------------------------------------------------------

const std::string kUnreadable = "Ver.: ?.??";
const std::string kNotAvailable = "Ver.: n.a.";

enum class TextForm {
    ExtendedPairs,  // "Ver.:" + bytes 0, 1 + "." + bytes 2, 3
    HexNibbles,     // "Ver.:" + five characters from two raw bytes
    Decimal,        // "Ver.: %u.%02u" of bytes 0 and 1
    Characters,     // "Ver.: " + four reply characters from `offset`
};

// TwoReplies is the longest form: 16 + 16 + 1 bytes, the 33 that `raw` must hold.
enum class RawForm {
    Untouched,
    TextHead,    // the first 10 characters of the text and a zero
    Reply16,     // reply bytes 0 to 15 and a zero
    TwoReplies,  // reply bytes 0 to 15, the second reply's 16 bytes, a zero
};

// Form and request must agree: Characters reads four bytes from `offset`, so offset 2 needs a
// reply of at least 6, and Reply16 needs one of at least 16.
struct VersionRow {
    IdSet ids;
    SlotRequest request;
    TextForm form;
    unsigned offset;  // Characters: first reply byte of the text
    RawForm raw;
};

// The second request of the TQ724/TQ70 rows; the text comes from its reply.
constexpr SlotRequest kSecondVersionRequest{SLOT_FWD_P, "\x14\x03"sv, 16, 4000};

// No id stands in two rows and id 0 is split by variant, so the order of the rows doesn't matter.
// 6D sends the same request as 56, 5A and 6B but has its text one byte earlier.
constexpr VersionRow kSlotVersionRows[] = {
    {{""sv, Zero::Extended}, {SLOT_FWD_T, ":050000090000000011e1"sv, 6, 1000}, TextForm::ExtendedPairs, 0,
     RawForm::Untouched},
    {{""sv, Zero::Legacy}, {SLOT_FWD_P, ":0100000502f8"sv, 2, 1000}, TextForm::HexNibbles, 0, RawForm::Untouched},
    {{"\x52"sv, Zero::None}, {SLOT_FWD_P, "\x15\x11\x00"sv, 2, 1000}, TextForm::Decimal, 0, RawForm::TextHead},
    {{"\x53\x57\x58\x59\x63\x64"sv, Zero::None}, {SLOT_FWD_P, "\x15\x20\x00"sv, 17, 1000}, TextForm::Characters, 0,
     RawForm::Reply16},
    {{"\x5C\x5D\x5F\x62\x65\x66"sv, Zero::None}, {SLOT_FWD_P, "\x14\x00"sv, 16, 4000}, TextForm::Characters, 2,
     RawForm::Reply16},
    {{"\x56\x5A\x6B"sv, Zero::None}, {SLOT_FWD_P, "\x14\x03"sv, 16, 4000}, TextForm::Characters, 2,
     RawForm::Reply16},
    {{"\x5E"sv, Zero::None}, {SLOT_FWD_P, "\x14\x04"sv, 16, 4000}, TextForm::Characters, 2, RawForm::Reply16},
    {{"\x67\x68\x69\x6A\x6C"sv, Zero::None}, {SLOT_FWD_P, "\x14\x02"sv, 16, 4000}, TextForm::Characters, 1,
     RawForm::TwoReplies},
    {{"\x6D"sv, Zero::None}, {SLOT_FWD_P, "\x14\x03"sv, 16, 4000}, TextForm::Characters, 1, RawForm::Reply16},
};

// The same requests to a directly attached module: no envelope, the wait taken as tries.
constexpr VersionRow kDirectVersionRows[] = {
    {{"\x53\x57\x58\x59\x63\x64"sv, Zero::None}, {0, "\x15\x20\x00"sv, 17, 1000}, TextForm::Characters, 0,
     RawForm::Reply16},
    {{"\x56\x5A\x6B\x6D"sv, Zero::None}, {0, "\x14\x03"sv, 16, 4000}, TextForm::Characters, 2, RawForm::Reply16},
    {{"\x5E"sv, Zero::None}, {0, "\x14\x04"sv, 16, 4000}, TextForm::Characters, 2, RawForm::Reply16},
    {{"\x67\x68\x69\x6A\x6C"sv, Zero::None}, {0, "\x14\x02"sv, 16, 4000}, TextForm::Characters, 2,
     RawForm::TwoReplies},
};

// The first matching row wins. The result points into a constant table, so it stays valid; null
// means the type has no row.
const VersionRow* FindVersionRow(std::span<const VersionRow> rows, uint8_t typeId, bool extended)
{
    for (const VersionRow& row : rows) {
        if (row.ids.Has(typeId, extended)) {
            return &row;
        }
    }
    return nullptr;
}

// Lower-case digit of a nibble.
char LowerHexDigit(unsigned value)
{
    // The mask lets callers pass a whole byte for its low digit: 0x12 gives '2', and 0x12 >> 4
    // gives '1'.
    return "0123456789abcdef"[value & 0xFu];
}

// A version text is a C text on the module's side: a zero byte ends it.
std::string CutAtZero(std::string text)
{
    // The search covers the full length of the string, so it finds zeros copied from a reply.
    // Reply characters "1.0" and a zero become "Ver.: 1.0"; a zero in first place leaves just the
    // prefix.
    const size_t zero = text.find('\0');
    if (zero != std::string::npos) {
        text.resize(zero);
    }
    return text;
}

// Reads the reply without a length check, which works because callers pass a whole RelayBuffer
// that was zeroed before the exchange.
std::string VersionText(const VersionRow& row, const uint8_t* reply)
{
    switch (row.form) {
    case TextForm::ExtendedPairs: {
        std::string text = "Ver.:";
        text += static_cast<char>(reply[0]);
        text += static_cast<char>(reply[1]);
        text += '.';
        text += static_cast<char>(reply[2]);
        text += static_cast<char>(reply[3]);
        return CutAtZero(text);
    }
    case TextForm::HexNibbles: {
        std::string text = "Ver.:";
        const char first = LowerHexDigit(reply[0] >> 4);
        // A blank replaces a leading zero and keeps the text at ten characters: bytes 01 05 give
        // "Ver.: 1.05", bytes 12 34 give "Ver.:12.34".
        text += first == '0' ? ' ' : first;
        text += LowerHexDigit(reply[0]);
        text += '.';
        text += LowerHexDigit(reply[1] >> 4);
        text += LowerHexDigit(reply[1]);
        return text;
    }
    case TextForm::Decimal: {
        char text[32];
        std::snprintf(text, sizeof text, "Ver.: %u.%02u", static_cast<unsigned>(reply[0]),
                      static_cast<unsigned>(reply[1]));
        return text;
    }
    case TextForm::Characters: {
        std::string text = "Ver.: ";
        text.append(reinterpret_cast<const char*>(reply + row.offset), 4);
        return CutAtZero(text);
    }
    }
    return kUnreadable;
}

// Reads one version; `exchange` runs a request and leaves the module's reply at
// the start of its buffer.
template <typename Exchange>
std::string ReadVersion(const VersionRow& row, uint8_t* raw, Exchange exchange)
{
    RelayBuffer first{};
    // `raw` isn't touched on this path. Both callers have already put a zero in raw[0], so it
    // reads as an empty text.
    if (!exchange(row.request, first)) {
        return kUnreadable;
    }
    const uint8_t* textSource = first.data();
    RelayBuffer second{};
    if (row.raw == RawForm::TwoReplies) {
        // After a failure the text is made from whatever arrived, with zeros for the rest; if
        // nothing came, the result is the bare "Ver.: ".
        exchange(kSecondVersionRequest, second);  // its outcome doesn't decide anything
        textSource = second.data();
    }
    const std::string text = VersionText(row, textSource);
    if (raw != nullptr) {
        switch (row.raw) {
        case RawForm::Untouched:
            break;
        case RawForm::TextHead: {
            // "Ver.: 1.05" fits exactly. With a two-digit major number `raw` gets one character
            // less than the returned text.
            const size_t n = text.size() < 10 ? text.size() : 10;
            std::memcpy(raw, text.data(), n);
            raw[n] = 0;
            break;
        }
        case RawForm::Reply16:
            // Taken from the reply and not from the text, so these 16 bytes may contain zeros of
            // their own.
            std::memcpy(raw, first.data(), 16);
            raw[16] = 0;
            break;
        case RawForm::TwoReplies:
            std::memcpy(raw, first.data(), 16);
            std::memcpy(raw + 16, second.data(), 16);
            raw[32] = 0;
            break;
        }
    }
    return text;
}

// ---- Boot loader, erase, connect -------------------------------------------------------

struct BootSwitchRow {
    IdSet ids;
    bool sends;  // false: the row succeeds without a request
    SlotRequest first;
    unsigned pauseMs;
    SlotRequest second;
    uint8_t expected;  // first reply byte of the second request
};

// Fills the request fields of rows that send nothing; the loops return before reading them.
constexpr SlotRequest kNoRequest{0, ""sv, 0, 0};

// The group 56, 5A, 6B differs in three ways: no pause, a two-byte second payload, and 15 instead
// of EF as the confirming byte.
constexpr BootSwitchRow kBootSwitchRows[] = {
    {{""sv, Zero::Any}, kNoRequestSent, kNoRequest, 0, kNoRequest, 0},
    {{"\x53\x57\x58\x59\x5E\x63\x64\x6D"sv, Zero::None}, true, {SLOT_FWD_P, "\x15\x01\x01"sv, 1, 1000}, 100,
     {SLOT_FWD_Q, "\x15\xEF\x00"sv, 1, 8000}, 0xEF},
    {{"\x56\x5A\x6B"sv, Zero::None}, true, {SLOT_FWD_P, "\x15\x01\x01"sv, 1, 8000}, 0,
     {SLOT_FWD_Q, "\x15\xEF"sv, 1, 8000}, 0x15},
    {{"\x67\x68\x69\x6A\x6C"sv, Zero::None}, true, {SLOT_FWD_P, "\x15\x01\x01"sv, 1, 1000}, 100,
     {SLOT_FWD_P, "\x15\xEF\x00"sv, 1, 8000}, 0xEF},
};

// Extended slot modules (and a probed module of the extended variant) take text
// records with command T; the others take theirs with Q.
constexpr IdSet kExtendedBootIds{"\x67\x68\x69\x6A\x6C"sv, Zero::Extended};
// Shares no id with the extended list, and id 0 goes to one or the other by variant, so at most
// one row can match. Types in neither list, such as 52, cannot be erased or connected.
constexpr IdSet kStandardBootIds{"\x53\x56\x57\x58\x59\x5A\x5E\x63\x64\x6B\x6D"sv, Zero::Legacy};

struct BootRequestRow {
    IdSet ids;
    SlotRequest request;
};

// The last two digits of a record bring its byte sum to a multiple of 0x100: 03 + 04 + 80 + 79 =
// 100 in hex. A changed record needs them recalculated.
constexpr BootRequestRow kEraseRows[] = {
    {kExtendedBootIds, {SLOT_FWD_T, ":0300000480000079"sv, 3, 13000}},
    {kStandardBootIds, {SLOT_FWD_Q, ":021000030100ea"sv, 1, 13000}},
};

constexpr BootRequestRow kConnectBootRows[] = {
    {kExtendedBootIds, {SLOT_FWD_T, ":02000002880173"sv, 3, 1000}},
    {kStandardBootIds, {SLOT_FWD_Q, ":020000030000fb"sv, 1, 1000}},
};

const SlotRequest* FindBootRequest(std::span<const BootRequestRow> rows, uint8_t typeId, bool extended)
{
    for (const BootRequestRow& row : rows) {
        if (row.ids.Has(typeId, extended)) {
            return &row.request;
        }
    }
    return nullptr;
}

// ---- Sub-devices ---------------------------------------------------------------------------

struct SubdeviceModeRow {
    IdSet ids;
    bool sends;
    SlotRequest first;
    SlotRequest second;  // its command may become Q (SubdeviceCommand)
};

// Goes out with P whatever the controller version, since SubdeviceCommand is applied to the second
// request only.
constexpr SlotRequest kSubdeviceModeOn{SLOT_FWD_P, "\x15\x01\x01"sv, 1, 1000};
constexpr unsigned kSubdeviceModePauseMs = 100;
constexpr uint8_t kSubdeviceModeReply = 0xE0;

constexpr SubdeviceModeRow kSubdeviceModeRows[] = {
    {{""sv, Zero::Any}, kNoRequestSent, kNoRequest, kNoRequest},
    {{kTq424Ids, Zero::None}, true, kSubdeviceModeOn, {SLOT_FWD_P, "\x15\xE0\x00"sv, 1, 23000}},
    {{"\x5E\x63\x64"sv, Zero::None}, true, kSubdeviceModeOn, {SLOT_FWD_P, "\x15\xE0\x00"sv, 1, 23000}},
    {{"\x67\x68\x69\x6A\x6C"sv, Zero::None}, true, kSubdeviceModeOn, {SLOT_FWD_P, "\x15\xE0\x02"sv, 1, 23000}},
};

constexpr unsigned kSubdeviceLengthWaitMs = 23000;
// Sizes the frame arrays at 68 bytes; a full block uses 67 of them, three head bytes and the data.
constexpr unsigned kMaxSubdeviceBlock = 64;
constexpr uint8_t kBlockReply = 0xE1;
constexpr uint8_t kChecksumReply = 'O';
constexpr SlotRequest kEraseSubdevice{SLOT_FWD_P, "\x3A\xE3"sv, 1, 23000};
constexpr uint8_t kEraseSubdeviceId = 0x5E;
constexpr uint8_t kEraseSubdeviceReply = 0xE3;

// The last base unit that cannot relay the module's checksum verdict.
constexpr uint8_t kOldBaseMajor = 2;
// Hex digits read as decimal ones: 2.21 is 02 21, and 2.22 is 02 22, which compares higher.
constexpr uint8_t kOldBaseMinor = 0x21;
// The longest wait P can express: 25500 / 100 is 255, the top of the wait byte.
constexpr unsigned kOldBaseLongestWaitMs = 25500;
constexpr const char* kOldBaseNotice =
    "To test the CRC-Checksum after update \nwill function with TQ13-Version higher 2.21 only. \nPlease test the "
    "version of the module when all \nupdates finished with the TQ16-Handset!";
constexpr const char* kOldBaseCaption = "Check module-version after complet update!";

// High byte first: 0x00012345 at position 3 fills bytes 3 to 6 with 00 01 23 45. The index isn't
// checked, so `at` + 3 must lie inside the frame.
void AppendBigEndian(std::array<uint8_t, 4 + kMaxSubdeviceBlock>& frame, size_t at, uint32_t value)
{
    frame[at] = static_cast<uint8_t>(value >> 24);
    frame[at + 1] = static_cast<uint8_t>(value >> 16);
    frame[at + 2] = static_cast<uint8_t>(value >> 8);
    frame[at + 3] = static_cast<uint8_t>(value);
}

}  // namespace

unsigned SlotRequestTries(unsigned waitMs) { return waitMs + kExtraTries; }

bool SlotTransact(ComPort* port, uint8_t slot, uint8_t command, const uint8_t* payload, unsigned payloadLength,
                  uint8_t* reply, unsigned replyLength, unsigned waitMs)
{
    if (reply == nullptr) {
        return false;
    }
    RelayBuffer relay{};
    const Relay outcome = Forward(port, slot, command, payload, payloadLength, relay, replyLength, waitMs);
    // Forward has refused a longer length, and copying it would run past `relay`, so `reply` then
    // stays untouched. Other refusals, such as a null port, still copy zeros.
    if (replyLength <= kMaxReply) {
        // What came, also on failure: callers may look at a partial reply.
        std::memcpy(reply, relay.data(), replyLength + 1);
    }
    return outcome == Relay::Ok;
}

std::string ReadSlotVersionText(ComPort* port, uint8_t slot, uint8_t typeId, uint8_t* raw, bool extended)
{
    if (raw != nullptr) {
        // Done before any return, so a failure leaves an empty text. Rows marked Untouched leave
        // it empty on success too.
        raw[0] = 0;
    }
    if (port == nullptr) {
        return kUnreadable;
    }
    const VersionRow* row = FindVersionRow(kSlotVersionRows, typeId, extended);
    if (row == nullptr) {
        return kNotAvailable;
    }
    return ReadVersion(*row, raw, [&](const SlotRequest& request, RelayBuffer& relay) {
        return Send(port, slot, request, relay) == Relay::Ok;
    });
}

unsigned SlotVersionReadTries(uint8_t typeId, bool extended)
{
    const VersionRow* row = FindVersionRow(kSlotVersionRows, typeId, extended);
    if (row == nullptr) {
        return 0;
    }
    unsigned tries = SlotRequestTries(row->request.waitMs);
    if (row->raw == RawForm::TwoReplies) {
        tries += SlotRequestTries(kSecondVersionRequest.waitMs);
    }
    return tries;
}

std::string ReadVersionText(ComPort* port, uint8_t typeId, uint8_t* raw)
{
    if (raw != nullptr) {
        raw[0] = 0;
    }
    if (port == nullptr) {
        return kUnreadable;
    }
    // The false has no effect, because no direct row accepts id 0.
    const VersionRow* row = FindVersionRow(kDirectVersionRows, typeId, false);
    if (row == nullptr) {
        return kUnreadable;
    }
    return ReadVersion(*row, raw, [&](const SlotRequest& request, RelayBuffer& reply) {
        reply.fill(0);
        return Transact(port, reinterpret_cast<const uint8_t*>(request.payload.data()),
                        static_cast<unsigned>(request.payload.size()), reply.data(), request.reply, request.waitMs);
    });
}

unsigned SlotBootSwitchTries(uint8_t typeId)
{
    for (const BootSwitchRow& row : kBootSwitchRows) {
        if (!row.ids.Has(typeId, false)) {
            continue;
        }
        return row.sends ? SlotRequestTries(row.first.waitMs) + SlotRequestTries(row.second.waitMs) : 0;
    }
    return 0;
}

bool SwitchSlotToBoot(ComPort* port, uint8_t slot, uint8_t typeId)
{
    if (port == nullptr) {
        return false;
    }
    for (const BootSwitchRow& row : kBootSwitchRows) {
        if (!row.ids.Has(typeId, false)) {
            continue;
        }
        if (!row.sends) {
            return true;
        }
        RelayBuffer relay{};
        // The content of the first answer isn't examined; it only has to arrive with the right
        // slot byte. The second answer must also match `expected`.
        if (Send(port, slot, row.first, relay) != Relay::Ok) {
            return false;
        }
        if (row.pauseMs > 0) {
            Pause(row.pauseMs);
        }
        return Send(port, slot, row.second, relay) == Relay::Ok && relay[0] == row.expected;
    }
    return false;
}

int EraseSlotFlash(ComPort* port, uint8_t slot, uint8_t typeId, bool extended)
{
    if (port == nullptr) {
        return ERASE_NO_REPLY;
    }
    const SlotRequest* request = FindBootRequest(kEraseRows, typeId, extended);
    if (request == nullptr) {
        return ERASE_NO_REPLY;
    }
    RelayBuffer relay{};
    if (Send(port, slot, *request, relay) != Relay::Ok) {
        return ERASE_NO_REPLY;
    }
    // Only the first byte counts, even in the three-byte extended reply. A '.' is returned as 46.
    return relay[0];
}

bool ConnectSlotBootLoader(ComPort* port, uint8_t slot, uint8_t typeId, bool extended)
{
    if (port == nullptr) {
        return false;
    }
    const SlotRequest* request = FindBootRequest(kConnectBootRows, typeId, extended);
    if (request == nullptr) {
        return false;
    }
    RelayBuffer relay{};
    return Send(port, slot, *request, relay) == Relay::Ok && relay[0] == '.';
}

bool SetSlotSubdeviceUpdateMode(ComPort* port, uint8_t slot, uint8_t typeId, int controllerVersion)
{
    if (port == nullptr) {
        return false;
    }
    for (const SubdeviceModeRow& row : kSubdeviceModeRows) {
        if (!row.ids.Has(typeId, false)) {
            continue;
        }
        if (!row.sends) {
            return true;
        }
        RelayBuffer relay{};
        if (Send(port, slot, row.first, relay) != Relay::Ok) {
            return false;
        }
        Pause(kSubdeviceModePauseMs);
        // With a wait of 23000 ms this may take 24001 tries, about 24 seconds, on a silent module.
        return Send(port, slot, row.second, relay, SubdeviceCommand(typeId, controllerVersion)) == Relay::Ok &&
               relay[0] == kSubdeviceModeReply;
    }
    return false;
}

bool SendSlotSubdeviceLength(ComPort* port, uint8_t slot, uint32_t length, uint8_t typeId, int controllerVersion)
{
    // Three head bytes and four length bytes make the 7 sent below. A four-byte data block has the
    // same form, so nothing in the frame marks it as the length.
    std::array<uint8_t, 4 + kMaxSubdeviceBlock> frame{0x3A, 0xE1, 0x04};
    AppendBigEndian(frame, 3, length);
    RelayBuffer relay{};
    return Forward(port, slot, SubdeviceCommand(typeId, controllerVersion), frame.data(), 7, relay, 1,
                   kSubdeviceLengthWaitMs) == Relay::Ok &&
           relay[0] == kBlockReply;
}

bool SendSlotSubdeviceBlock(ComPort* port, uint8_t slot, const uint8_t* data, unsigned length, unsigned waitMs,
                            uint8_t typeId, int controllerVersion)
{
    if (port == nullptr) {
        return false;
    }
    // Tested before `data`, so an empty block succeeds even with a null pointer, and nothing is
    // sent.
    if (length == 0) {
        return true;
    }
    if (data == nullptr || length > kMaxSubdeviceBlock) {
        return false;
    }
    std::array<uint8_t, 4 + kMaxSubdeviceBlock> frame{0x3A, 0xE1, static_cast<uint8_t>(length)};
    std::memcpy(frame.data() + 3, data, length);
    RelayBuffer relay{};
    return Forward(port, slot, SubdeviceCommand(typeId, controllerVersion), frame.data(), length + 3, relay, 1,
                   waitMs) == Relay::Ok &&
           relay[0] == kBlockReply;
}

bool SendSlotSubdeviceChecksum(ComPort* port, uint8_t slot, uint32_t checksum, unsigned waitMs,
                               const uint8_t* baseVersion, SlotNoticeBox notice, void* context)
{
    if (port == nullptr || baseVersion == nullptr) {
        return false;
    }
    std::array<uint8_t, 4 + kMaxSubdeviceBlock> frame{0x3A, 0xE2};
    AppendBigEndian(frame, 2, checksum);
    RelayBuffer relay{};
    // The minor byte counts only when the major is equal: 2.22 and 3.00 pass, 2.21 and 1.99 do
    // not. The third version byte isn't read.
    const bool relaysVerdict =
        baseVersion[0] > kOldBaseMajor || (baseVersion[0] == kOldBaseMajor && baseVersion[1] > kOldBaseMinor);
    // S counts in 10000 ms, so a wait of 60000 ms is sent as 6 and needs no cap.
    if (relaysVerdict) {
        return Forward(port, slot, SLOT_FWD_S, frame.data(), 6, relay, 1, waitMs) == Relay::Ok &&
               relay[0] == kChecksumReply;
    }
    const unsigned limitedWait = waitMs < kOldBaseLongestWaitMs ? waitMs : kOldBaseLongestWaitMs;
    const Relay outcome = Forward(port, slot, SLOT_FWD_P, frame.data(), 6, relay, 1, limitedWait);
    // Silence is a failure for an old unit too; only an answer that did arrive can be excused
    // below.
    if (outcome == Relay::NoReply) {
        return false;
    }
    if (outcome == Relay::Ok && relay[0] == kChecksumReply) {
        return true;
    }
    // A wrong byte or slot is excused only when the caller allowed the full time: a `waitMs` of
    // 30000 is capped to 25500 and goes on, 20000 fails here.
    if (limitedWait < kOldBaseLongestWaitMs) {
        return false;
    }
    // The old unit answers for the module with a byte of its own; the module's
    // verdict can only be checked by hand afterwards.
    if (notice != nullptr) {
        // Both strings are temporaries made for this call, so a callback that needs them later
        // must copy them.
        notice(context, kOldBaseNotice, kOldBaseCaption);
    }
    return true;
}

bool EraseSlotSubdevice(ComPort* port, uint8_t slot, uint8_t typeId)
{
    if (port == nullptr) {
        return false;
    }
    // Id 0 succeeds with nothing sent, as in the mode switches; of the other ids only 5E has an
    // erase request.
    if (typeId == 0) {
        return true;
    }
    if (typeId != kEraseSubdeviceId) {
        return false;
    }
    RelayBuffer relay{};
    return Send(port, slot, kEraseSubdevice, relay) == Relay::Ok && relay[0] == kEraseSubdeviceReply;
}
