// Erasing the controller flash: a slot module through the base unit, a
// directly attached module by the request of its family, read from the start
// of the device text.
#include <array>
#include <string_view>

#include "protocol/flash_commands.h"
#include "protocol/identify.h"
#include "protocol/slot_commands.h"
#include "protocol/transact.h"
#include "serial/serial_port.h"
#include "workflows/controller_steps.h"
#include "workflows/result_letters.h"

namespace {

struct EraseRequest {
    std::string_view request;
    unsigned replyLength;
    unsigned tries;
    unsigned resultPosition;
    bool purgeOnSuccess;
};

constexpr EraseRequest kEraseA{":0300000480000079\r\n", 21, 500, 17, true};
constexpr EraseRequest kEraseBNew{":021000030100ea", 1, 12000, 0, false};  // boot loader 2 or later
constexpr EraseRequest kEraseBOld{":0210000301d812", 1, 12000, 0, false};
constexpr EraseRequest kEraseC{":0204000301f8fe", 1, 500, 0, false};

// B and C depend on the boot-loader version (B's form, TR09's choice).
enum class Family { A, B, C, ByBootloader };

struct FamilyRow {
    std::string_view prefix;  // compared over its own length, case-sensitive
    Family family;
};

constexpr std::array<FamilyRow, 19> kFamilies{{
    {"TQ7", Family::A},    {"PN95", Family::B},  {"PN91", Family::B},  {"TR19D", Family::B},
    {"TR5", Family::B},    {"TR49", Family::B},  {"TQ4", Family::B},   {"TR42", Family::B},
    {"TR4x", Family::B},   {"TQ13A", Family::B}, {"TQ13x", Family::B}, {"TR44", Family::B},
    {"TR47", Family::B},   {"TR40", Family::B},  {"TR78B", Family::B}, {"PN2x", Family::B},
    {"PS98", Family::B},   {"TR09", Family::ByBootloader}, {"TR02", Family::C},
}};

// Marks a TR09 whose boot-loader version cannot be read: no request went out
// and no message is due.
constexpr int kEraseNotSent = -2;

// ERASE_NO_REPLY, or the module's result byte ("." erased).
int Send(ComPort* port, const EraseRequest& row)
{
    std::array<uint8_t, 32> reply{};
    if (!Transact(port, reinterpret_cast<const uint8_t*>(row.request.data()),
                  static_cast<unsigned>(row.request.size()), reply.data(), row.replyLength, row.tries)) {
        return ERASE_NO_REPLY;
    }
    const uint8_t code = reply[row.resultPosition];
    if (code == '.' && row.purgeOnSuccess) {
        PurgeComInput(port);
    }
    return code;
}

int EraseFamily(ComPort* port, Family family)
{
    std::array<uint8_t, 2> bootloader{};
    switch (family) {
    case Family::A:
        return Send(port, kEraseA);
    case Family::C:
        return Send(port, kEraseC);
    case Family::B:
        if (!GetBootloaderVersion(port, bootloader.data())) {
            return ERASE_NO_REPLY;
        }
        return Send(port, bootloader[0] >= 2 ? kEraseBNew : kEraseBOld);
    case Family::ByBootloader:
        if (!GetBootloaderVersion(port, bootloader.data())) {
            return kEraseNotSent;
        }
        return bootloader[0] == 2 ? Send(port, kEraseBNew) : Send(port, kEraseC);
    }
    return ERASE_NO_REPLY;
}

}  // namespace

namespace {

// Programmed for the module's "." (erased), else the result box and its code.
// A byte 0x01 is an answer like any other, not a success.
StepResult Settle(StepContext& ctx, int reply)
{
    if (reply == '.') {
        return StepResult::Of(StepOutcome::Programmed);
    }
    const int code = ReportErasingError(ctx.ui, reply == ERASE_NO_REPLY ? '\0' : static_cast<char>(reply));
    return StepResult::Of(StepOutcome::Failed, code);
}

}  // namespace

std::string AbortedFlashText(const std::string& firstLine)
{
    return firstLine +
           "\nThe update was aborted: the module may be erased\nand must be updated again !\nCorrect function of "
           "module is no longer guaranteed !";
}

StepResult EraseControllerFlash(StepContext& ctx, const ModuleTarget& module)
{
    ctx.ui.SetStatusText("erasing controller flash...");
    std::array<uint8_t, 2> software{};
    if (!GetSoftwareVersion(ctx.port, software.data())) {
        return StepResult::Of(TransactEndedByEscape() ? StepOutcome::Aborted : StepOutcome::Failed);
    }
    int reply = ERASE_NO_REPLY;
    for (const FamilyRow& row : kFamilies) {
        if (module.m_strDevice.compare(0, row.prefix.size(), row.prefix) == 0) {
            reply = EraseFamily(ctx.port, row.family);
            if (reply == kEraseNotSent) {
                return StepResult::Of(StepOutcome::Failed);
            }
            // The module may have begun to erase: no result box, the caller
            // says what became of it.
            if (reply == ERASE_NO_REPLY && TransactEndedByEscape()) {
                return StepResult::Of(StepOutcome::Aborted);
            }
        }
    }
    return Settle(ctx, reply);
}
