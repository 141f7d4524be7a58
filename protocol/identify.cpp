#include "protocol/identify.h"

#include <array>
#include <cstring>
#include <string>
#include <string_view>

#include "protocol/records.h"
#include "protocol/transact.h"
#include "serial/serial_port.h"
#include "serial/ui_hooks.h"

using namespace std::string_view_literals;

namespace {

// One request: the bytes as they go on the line, the reply length Transact
// waits for and its tries.
struct Request {
    std::string_view bytes;
    unsigned reply;
    unsigned tries;
};

// The requests, one row each, exactly as the modules expect them (some with
// lower-case, some with upper-case digits).
constexpr Request kLineSync{"UU"sv, 2, 30};
constexpr Request kTypeLegacy{":0100000501f9"sv, 5, 100};
constexpr Request kTypeExtended{":050000090000000010E2\r\n"sv, 29, 100};
constexpr Request kWakeUp1{"\x15\x01\x01"sv, 1, 100};
constexpr Request kWakeUp2{"\x15\xEF\x00"sv, 1, 4000};
constexpr Request kSoftwareLegacy{":0100000502f8"sv, 2, 200};
constexpr Request kSoftwareExtended{":050000090000000011e1\r\n"sv, 28, 200};
constexpr Request kBootLegacy{":0100000500fa"sv, 2, 200};
constexpr Request kBootExtended{":00000001ff"sv, 16, 200};
constexpr Request kHardwareLegacy{":0100000503f7"sv, 1, 200};
constexpr Request kHardwareExtended{":050000090000000012e0\r\n"sv, 26, 200};
constexpr Request kAliveCheck{":020000030000fb"sv, 1, 200};
constexpr Request kSpeedCodeLegacy{":0100000508f2"sv, 1, 200};
constexpr Request kSpeedCodeExtended{":05000009000000008171\r\n"sv, 26, 200};
constexpr Request kSpeed19200Legacy{":020000030400f7"sv, 1, 100};
constexpr Request kSpeed38400Legacy{":020000030401f6"sv, 1, 100};
constexpr Request kSpeed57600Legacy{":020000030402f5"sv, 1, 100};
constexpr Request kSpeed115200Legacy{":020000030403f4"sv, 1, 100};
constexpr Request kSpeed19200Extended{":0200000281007B\r\n"sv, 19, 200};
constexpr Request kSpeed38400Extended{":0200000281017A\r\n"sv, 19, 200};
constexpr Request kSpeed57600Extended{":02000002810279\r\n"sv, 19, 200};
constexpr Request kBaseVersion{"\x00\x00\xB0"sv, 3, 1000};
constexpr Request kBaseSlots{"\x00\x00\x30"sv, 9, 1000};
constexpr unsigned kSelectReply = 1;
constexpr unsigned kSelectTries = 1000;

static_assert(kTypeExtended.bytes.size() == 23 && kSpeed19200Extended.bytes.size() == 17);
static_assert(kWakeUp2.bytes.size() == 3 && kBaseVersion.bytes.size() == 3 && kBaseSlots.bytes.size() == 3);
static_assert(kAliveCheck.bytes.size() == 15 && kBootExtended.bytes.size() == 11);

// Where a value sits in a reply: raw bytes, or pairs of hexadecimal digits.
enum class Form { Raw, Hex };
struct Query {
    Request request;
    unsigned position;  // first character of the value in the reply
    unsigned count;     // bytes of the value
    Form form;
};

struct QueryPair {
    Query legacy;
    Query extended;
};

constexpr QueryPair kSoftwareQuery{{kSoftwareLegacy, 0, 2, Form::Raw}, {kSoftwareExtended, 21, 2, Form::Hex}};
constexpr QueryPair kBootQuery{{kBootLegacy, 0, 2, Form::Raw}, {kBootExtended, 11, 2, Form::Raw}};
constexpr QueryPair kHardwareQuery{{kHardwareLegacy, 0, 1, Form::Raw}, {kHardwareExtended, 21, 1, Form::Hex}};

// A speed step of the negotiation: the code the module reports, the request
// that switches it, where its acknowledgement sits, and the port's new speed.
struct SpeedStep {
    char code;
    const Request* request;
    unsigned ackPosition;
    unsigned baud;
};

// The extended variant goes no higher than 57600, even for code 3.
constexpr SpeedStep kLegacySteps[] = {
    {'1', &kSpeed38400Legacy, 0, 38400},
    {'2', &kSpeed57600Legacy, 0, 57600},
    {'3', &kSpeed115200Legacy, 0, 115200},
};
constexpr SpeedStep kExtendedSteps[] = {
    {'1', &kSpeed38400Extended, 15, 38400},
    {'2', &kSpeed57600Extended, 15, 57600},
    {'3', &kSpeed57600Extended, 15, 57600},
};
constexpr unsigned kLegacySwitchPauseMs = 250;
constexpr unsigned kExtendedSwitchPauseMs = 450;

struct RefusedSpeed {
    unsigned baud;
    const char* message;
};
constexpr RefusedSpeed kRefusedSpeedMessages[] = {
    {38400, "Could not set baud rate to 38400 !!!"},
    {57600, "Could not set baud rate to 57600!!!"},
    {115200, "Could not set baud rate to 115200 !!!"},
};

// Room for the longest reply and the four bytes Transact may read beyond it.
using ReplyBuffer = std::array<uint8_t, 40>;

bool Send(ComPort* port, const Request& request, ReplyBuffer& reply, unsigned* received = nullptr) {
    return Transact(port, reinterpret_cast<const uint8_t*>(request.bytes.data()),
                    static_cast<unsigned>(request.bytes.size()), reply.data(), request.reply, request.tries,
                    received);
}

void Pause(unsigned ms) { CurrentUiHooks().Sleep(ms); }

uint8_t HexPair(const ReplyBuffer& reply, unsigned position) {
    return static_cast<uint8_t>(HexCharToNibble(static_cast<char>(reply[position])) * 16u +
                                HexCharToNibble(static_cast<char>(reply[position + 1])));
}

bool RunQuery(ComPort* port, const QueryPair& pair, uint8_t* out) {
    if (port == nullptr || out == nullptr) {
        return false;
    }
    const bool extended = IsExtendedProtocol();
    const Query& query = extended ? pair.extended : pair.legacy;
    ReplyBuffer reply{};
    if (!Send(port, query.request, reply)) {
        return false;
    }
    for (unsigned i = 0; i < query.count; ++i) {
        out[i] = query.form == Form::Raw ? reply[query.position + i] : HexPair(reply, query.position + 2 * i);
    }
    if (extended) {
        PurgeComInput(port);  // the rest of the text reply
    }
    return true;
}

// The 5 type bytes of a legacy type reply, or, when the reply shows the
// extended variant, the type read with the extended query.
bool TakeTypeReply(ComPort* port, const ReplyBuffer& reply, char* type) {
    if (std::memcmp(reply.data(), ":0100", 5) == 0) {
        Pause(10);
        PurgeComInput(port);
        ReplyBuffer extended{};
        if (!Send(port, kTypeExtended, extended)) {
            return false;
        }
        std::memcpy(type, extended.data() + 21, 5);
        type[5] = '\0';
        PurgeComInput(port);
        g_extendedProtocol = true;
        return true;
    }
    std::memcpy(type, reply.data(), 5);
    type[5] = '\0';
    return true;
}

void SyncLine(ComPort* port) {
    ReplyBuffer ignored{};
    Send(port, kLineSync, ignored);  // the outcome doesn't matter
    Pause(10);
    PurgeComInput(port);
}

bool SameModel(const char* a, const char* b) { return std::strncmp(a, b, 4) == 0; }

}  // namespace

bool GetModuleType(ComPort* port, char* type) {
    if (port == nullptr || type == nullptr) {
        return false;
    }
    g_extendedProtocol = false;
    SyncLine(port);
    ReplyBuffer reply{};
    unsigned received = 0;
    if (Send(port, kTypeLegacy, reply, &received)) {
        if (std::memcmp(reply.data(), "TQ13A", 5) == 0) {
            reply[4] = 'x';  // a base unit, whichever variant
        }
        return TakeTypeReply(port, reply, type);
    }
    if (received >= 4 && std::memcmp(reply.data(), "PN95", 4) == 0) {
        std::memcpy(type, "PN95_", 6);  // this model sends only four characters
        return true;
    }

    // A sleeping module listens at 2400 baud for the wake-up only.
    SetComBaudRate(port, 2400);
    Pause(1000);
    ReplyBuffer wake{};
    if (!Send(port, kWakeUp1, wake) || !Send(port, kWakeUp2, wake)) {
        SetComBaudRate(port, 19200);
        PurgeComInput(port);
        return false;
    }
    Pause(2000);
    SetComBaudRate(port, 19200);
    Pause(10);
    PurgeComInput(port);
    SyncLine(port);
    reply.fill(0);
    if (!Send(port, kTypeLegacy, reply)) {
        return false;
    }
    return TakeTypeReply(port, reply, type);
}

bool GetSoftwareVersion(ComPort* port, uint8_t* version) { return RunQuery(port, kSoftwareQuery, version); }

bool GetBootloaderVersion(ComPort* port, uint8_t* version) { return RunQuery(port, kBootQuery, version); }

bool GetHardwareRevision(ComPort* port, uint8_t* revision) { return RunQuery(port, kHardwareQuery, revision); }

bool CheckModuleAlive(ComPort* port) {
    ReplyBuffer reply{};
    return port != nullptr && Send(port, kAliveCheck, reply) && reply[0] == '.';
}

bool SyncModule(ComPort* port) {
    if (port == nullptr) {
        return false;
    }
    if (IsExtendedProtocol()) {
        return true;
    }
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (CheckModuleAlive(port)) {
            return true;
        }
    }
    return false;
}

namespace {

const SpeedStep* FindStep(bool extended, uint8_t code) {
    if (extended) {
        for (const auto& step : kExtendedSteps) {
            if (step.code == static_cast<char>(code)) return &step;
        }
    } else {
        for (const auto& step : kLegacySteps) {
            if (step.code == static_cast<char>(code)) return &step;
        }
    }
    return nullptr;
}

enum class Next { Verify, FallBack };

// Asks the module for its speed code and switches both ends; tells where the
// negotiation goes on.
Next RaiseSpeed(ComPort* port, bool extended) {
    uint8_t boot[2] = {};
    if (!GetBootloaderVersion(port, boot) || boot[0] < 2) {
        return Next::Verify;
    }
    ReplyBuffer reply{};
    const SpeedStep* step = nullptr;
    if (extended) {
        if (Send(port, kSpeedCodeExtended, reply)) step = FindStep(true, reply[22]);
    } else {
        if (Send(port, kSpeedCodeLegacy, reply)) step = FindStep(false, reply[0]);
    }
    if (step == nullptr) {
        return Next::Verify;
    }
    // The module switches after acknowledging; the port follows after the pause.
    reply.fill(0);
    const bool acknowledged = Send(port, *step->request, reply) && reply[step->ackPosition] == '.';
    Pause(extended ? kExtendedSwitchPauseMs : kLegacySwitchPauseMs);
    if (!SetComBaudRate(port, step->baud)) {
        for (const auto& refused : kRefusedSpeedMessages) {
            if (refused.baud == step->baud) CurrentUiHooks().ShowErrorMessage(refused.message);
        }
        return Next::FallBack;
    }
    PurgeComInput(port);
    return acknowledged ? Next::Verify : Next::FallBack;
}

}  // namespace

namespace {

// Asks the module, in its own variant, to go back to 19200 baud and follows
// with the port; true when the module acknowledged and the port took 19200.
bool FallBackTo19200(ComPort* port, bool extended) {
    ReplyBuffer reply{};
    bool acknowledged = false;
    if (extended) {
        PurgeComInput(port);
        acknowledged = Send(port, kSpeed19200Extended, reply) && reply[15] == '.';
        Pause(kExtendedSwitchPauseMs);
    } else {
        acknowledged = Send(port, kSpeed19200Legacy, reply) && reply[0] == '.';
        Pause(kLegacySwitchPauseMs);
    }
    const bool portAt19200 = SetComBaudRate(port, 19200);
    PurgeComInput(port);
    return acknowledged && portAt19200;
}

}  // namespace

bool RestoreDefaultSpeed(ComPort* port) {
    if (port == nullptr) return false;
    if (ComBaudRate(port) == 19200) return true;
    return FallBackTo19200(port, IsExtendedProtocol());
}

bool SetHighSpeed(ComPort* port, const char* type) {
    if (port == nullptr || type == nullptr) {
        return false;
    }
    // The variant of the module being negotiated with; a failed verification
    // below clears the global flag, but the way back to 19200 must still be
    // asked in the module's own variant.
    const bool extended = IsExtendedProtocol();
    char again[9] = {};
    if (RaiseSpeed(port, extended) == Next::Verify) {
        if (GetModuleType(port, again) && SameModel(again, type)) {
            return true;
        }
    }
    FallBackTo19200(port, extended);
    std::memset(again, 0, sizeof again);
    return GetModuleType(port, again) && SameModel(again, type);
}

bool GetBaseUnitVersion(ComPort* port, uint8_t* version) {
    if (port == nullptr || version == nullptr) {
        return false;
    }
    ReplyBuffer reply{};
    if (!Send(port, kBaseVersion, reply)) {
        return false;
    }
    std::memcpy(version, reply.data(), 3);
    return true;
}

bool GetBaseUnitSlots(ComPort* port, uint8_t* slotIds) {
    if (port == nullptr || slotIds == nullptr) {
        return false;
    }
    ReplyBuffer reply{};
    if (!Send(port, kBaseSlots, reply)) {
        return false;
    }
    std::memcpy(slotIds, reply.data(), 9);
    Pause(50);
    PurgeComInput(port);
    return true;
}

namespace {

bool SendSelect(ComPort* port, uint8_t slot, ReplyBuffer& reply) {
    const uint8_t request[4] = {0x00, 0x00, 0xA1, slot};
    return Transact(port, request, sizeof request, reply.data(), kSelectReply, kSelectTries);
}

}  // namespace

bool SelectSlot(ComPort* port, uint8_t slot) {
    if (port == nullptr) {
        return false;
    }
    ReplyBuffer reply{};
    return SendSelect(port, slot, reply) && reply[0] == 0x00;
}

bool GetBaseUnitSlotCount(ComPort* port, uint8_t& slotCount) {
    if (port == nullptr) {
        return false;
    }
    ReplyBuffer reply{};
    const bool eight = SendSelect(port, 9, reply) && reply[0] == 0x95;
    slotCount = eight ? 8 : 9;
    SelectSlot(port, 0);
    return !eight;
}
