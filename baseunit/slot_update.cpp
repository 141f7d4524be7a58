// The slot branch of Update: each ticked slot module is switched to its boot
// loader, erased and programmed through the base unit, one after another. A
// slot that fails is marked and the run goes on with the next.
#include "baseunit/slot_update.h"

#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "baseunit/slot_scan.h"
#include "baseunit/slot_verify.h"
#include "common/utf8_path.h"
#include "protocol/flash_commands.h"
#include "protocol/identify.h"
#include "protocol/slot_commands.h"
#include "protocol/transact.h"
#include "serial/serial_port.h"
#include "updatefiles/catalog.h"
#include "updatefiles/paths.h"
#include "updatefiles/update_data_file.h"
#include "workflows/adapter_notice.h"
#include "workflows/controller_steps.h"
#include "workflows/record_split.h"
#include "workflows/result_letters.h"
#include "workflows/update_run.h"
#include "workflows/verdict.h"
#include "workflows/wait_countdown.h"

using namespace std::string_view_literals;

namespace {

// Records of the data file, forwarded one by one; each waits this long.
constexpr unsigned kRecordWaitMs = 2000;
constexpr unsigned kExtendedRecordReply = 3;
constexpr unsigned kStandardRecordReply = 1;
// The closing exchange of an extended module: application checksum, then reset.
constexpr std::string_view kApplChecksum = ":0200000280007c"sv;
constexpr unsigned kApplChecksumReply = 3;
constexpr std::string_view kResetController = ":00000008f8"sv;
constexpr unsigned kResetReply = 1;
// The boot loader of an extended module is woken with a line synchronisation.
constexpr std::string_view kLineSync = "UU"sv;
constexpr unsigned kLineSyncReply = 2;
constexpr unsigned kLineSyncWaitMs = 100;
// The module restarts into its boot loader after the switch.
constexpr unsigned kBootSwitchPauseMs = 5000;
constexpr unsigned kShortPauseMs = 5;

std::string WithName(const char* format, const std::string& name)
{
    char text[600];
    std::snprintf(text, sizeof text, format, name.c_str());
    return text;
}

// Reply buffer of a forwarded record: the longest reply, the slot byte and
// what Transact may read beyond them.
using RecordReply = std::array<uint8_t, 3 + 1 + 4>;

// RECORD_TIMEOUT or the first reply byte.
int Forward(ComPort* port, uint8_t slot, uint8_t command, std::string_view text, unsigned replyLength,
            unsigned waitMs = kRecordWaitMs)
{
    RecordReply reply{};
    if (!SlotTransact(port, slot, command, reinterpret_cast<const uint8_t*>(text.data()),
                      static_cast<unsigned>(text.size()), reply.data(), replyLength, waitMs)) {
        return RECORD_TIMEOUT;
    }
    return reply[0];
}

std::string WithoutLineFeed(const std::string& line)
{
    if (!line.empty() && line.back() == '\n') {
        return line.substr(0, line.size() - 1);
    }
    return line;
}

}  // namespace

int SplitRecordAtPage(ComPort* port, uint8_t slot, const std::string& line)
{
    int result = RECORD_TIMEOUT;
    for (const std::string& part : SplitAtPage(line)) {
        result = Forward(port, slot, SLOT_FWD_T, part, kExtendedRecordReply);
        if (result != '.') {
            break;
        }
    }
    return result;
}

std::optional<SlotStepResult> UpdateSlot(StepContext& ctx, BaseUnitTarget& unit, int slotIndex)
{
    ChangeDirectory(ctx.paths.m_szProgramDir);
    ctx.ui.SetWaitCursor(true);
    ctx.ui.SetProgressRange(0, 100);
    ctx.ui.SetProgress(0);
    ctx.ui.SetStatusText("programming controller flash...");

    if (slotIndex < 0 || slotIndex > 8 || !unit.rows[static_cast<size_t>(slotIndex)].ticked) {
        return std::nullopt;  // not part of the run: no record
    }
    const SlotRow& row = unit.rows[static_cast<size_t>(slotIndex)];
    const auto slot = static_cast<uint8_t>(slotIndex + 1);
    // The slot's one record: the step that ended it, with the code of its box.
    auto finish = [](const char* step, StepOutcome outcome, int code = 0) {
        return SlotStepResult{step, StepResult::Of(outcome, code)};
    };
    auto fail = [&](const std::string& text, int code, StepOutcome outcome = StepOutcome::Failed) {
        ctx.ui.ShowError(text);
        return finish("controller", outcome, code);
    };
    ComPort* port = ctx.port;
    const uint8_t typeId = row.id;
    const bool extended = row.variant == 1;

    // Compared as unsigned numbers: a version text that reads as negative
    // counts as newer than any file.
    const auto moduleVersion = static_cast<unsigned>(VersionNumber(row.m_strSlotVersion));
    const std::string& moduleType = row.m_strSlotType;
    const std::string& fileName = row.m_szSlotFile;
    const auto fileVersion = static_cast<unsigned>(VersionNumber(fileName));
    if (fileVersion != 0) {
        if (moduleVersion > fileVersion &&
            ctx.ui.AskVersionConflict("The selected software version is older\nthan the one already programmed to the "
                                      "controller flash.\n Do you whish to overwrite the newer version ?") !=
                BoxAnswer::Yes) {
            return finish("controller", StepOutcome::Declined);
        }
        if (moduleVersion == fileVersion &&
            ctx.ui.AskVersionConflict("This software version is already\nprogrammed to the controller flash.\nDo "
                                      "you want to overwrite it ?") != BoxAnswer::Yes) {
            return finish("controller", StepOutcome::Declined);
        }
    }

    // The file is looked for in the slot's own directory only: when that
    // directory is missing, a file of the same name elsewhere is no answer.
    TextLineReader dataFile;
    if (!ChangeDirectory(ResolvePath(row.m_szSlotDir)) || !dataFile.Open(fileName)) {
        return fail(WithName("Could not open data file %s !\nError Code: 40", fileName), 40, StepOutcome::NotStarted);
    }
    uint64_t progressDivisor = dataFile.Length() / 100;
    if (progressDivisor == 0) {
        progressDivisor = 1;
    }

    const std::string unexpectedEnd = WithName("Unexpected end of data file %s !\nError Code: 41", fileName);
    std::string line1;
    std::string line2;
    std::string imageLine;
    if (!dataFile.ReadLine(kTypeLineBuffer, line1)) {
        return fail(unexpectedEnd, 41, StepOutcome::NotStarted);
    }
    if (line1.substr(0, 5) != moduleType.substr(0, 5)) {
        return fail("Data file not for this module type !\nError Code: 42", 42, StepOutcome::NotStarted);
    }
    if (!dataFile.ReadLine(kRecordLineBuffer, line2) || !dataFile.ReadLine(kRecordLineBuffer, imageLine)) {
        return fail(unexpectedEnd, 41, StepOutcome::NotStarted);
    }
    // The records are read whole before the slot is switched to its boot
    // loader: a file the module cannot take as it stands must not leave it
    // erased or half programmed.
    if (fileVersion != 0) {
        const int firstRecordLine = NextLineNumber(NextLineNumber(NextLineNumber(1, line1), line2), imageLine);
        const RecordCheck check = CheckRecordLines(dataFile, firstRecordLine);
        if (!check.faults.empty()) {
            return fail(RecordFaultText(fileName, check), 41, StepOutcome::NotStarted);
        }
        // Every forwarded record waits for its reply, and with it for the
        // adapter's timer; the first slot that sends records tells its cost.
        if (!ctx.run.adapterLooked) {
            ctx.run.adapterLooked = true;
            NoticeAdapterLatency(ctx, static_cast<unsigned>(check.records.size()));
        }
    }

    // The code of the box that ended the programming; 0 while it goes on.
    int failure = 0;
    // Escape cut a record: the slot's flash holds part of an image.
    bool aborted = false;
    if (fileVersion != 0) {
        ctx.ui.SetStatusText("set TQ-Module to boot ...");
        bool switched = false;
        {
            // A module that does not take the switch keeps the run here for
            // a minute: the time left shows it is a wait, not a hang.
            WaitCountdown countdown(ctx.ui, SlotBootSwitchTries(typeId));
            switched = SwitchSlotToBoot(port, slot, typeId);
        }
        if (!switched) {
            return fail("Switch to bootloader failed ... !\nError Code: 26", 26);
        }
        ctx.ui.Sleep(kBootSwitchPauseMs);
        if (extended && Forward(port, slot, SLOT_FWD_T, kLineSync, kLineSyncReply, kLineSyncWaitMs) == RECORD_TIMEOUT) {
            ctx.ui.Sleep(kShortPauseMs);
        }
        if (!ConnectSlotBootLoader(port, slot, typeId, extended)) {
            return fail("Connect to bootloader failed ... !\nError Code: 27", 27);
        }
        // The slot's own erase request, through the base unit; the module's
        // result byte ("." erased) or ERASE_NO_REPLY.
        ctx.ui.SetStatusText("erasing controller flash...");
        const int erased = EraseSlotFlash(port, slot, typeId, extended);
        if (erased == ERASE_NO_REPLY && TransactEndedByEscape()) {
            return fail(AbortedFlashText("Could not erase flash !"), 0, StepOutcome::Aborted);
        }
        if (erased != '.') {
            // The step carries the code of its first box, the erase result's.
            const int code = ReportErasingError(ctx.ui, erased == ERASE_NO_REPLY ? '\0' : static_cast<char>(erased));
            return fail("Could not erase flash !\nError Code: 50", code);
        }

        ctx.ui.Sleep(kShortPauseMs);
        ctx.ui.SetStatusText("programming controller flash...");
        std::string line;
        for (;;) {
            if (!dataFile.ReadLine(kRecordLineBuffer, line)) {
                ctx.ui.ShowError(unexpectedEnd);
                failure = 41;
                break;
            }
            const uint64_t position = dataFile.Position() / progressDivisor;
            ctx.ui.SetProgress(static_cast<int>(position < 100 ? position : 100));
            const std::string record = WithoutLineFeed(line);

            if (IsEndRecord(line)) {
                if (extended) {
                    if (Forward(port, slot, SLOT_FWD_T, kApplChecksum, kApplChecksumReply) == '.') {
                        ctx.ui.Sleep(kShortPauseMs);
                        Forward(port, slot, SLOT_FWD_T, kResetController, kResetReply);  // the module restarts
                    } else {
                        ctx.ui.ShowError("Could not send WriteApplChecksum to controller !\nError Code: 60");
                        failure = 60;
                    }
                } else if (Forward(port, slot, SLOT_FWD_P, record, 0) == RECORD_TIMEOUT) {
                    ctx.ui.ShowError("Could not send EOF to controller !\nError Code: 60");
                    failure = 60;
                }
                break;
            }

            // Records of type 05 go to the module like any other here.
            const int reply = extended ? SplitRecordAtPage(port, slot, record)
                                       : Forward(port, slot, SLOT_FWD_Q, record, kStandardRecordReply);
            if (reply == RECORD_TIMEOUT && TransactEndedByEscape()) {
                ctx.ui.ShowError(AbortedFlashText("Time out while controller flash programming !"));
                aborted = true;
                break;
            }
            if (reply == RECORD_TIMEOUT) {
                ctx.ui.ShowError("Time out while controller flash programming !\nError Code: 61");
                failure = 61;
                break;
            }
            if (reply != '.') {
                failure = ReportProgrammingError(ctx.ui, static_cast<char>(reply));
                break;
            }
        }
        dataFile.Close();
        ctx.ui.SetProgress(0);
    }
    if (failure != 0 || aborted) {
        SelectSlot(port, 0);
        return finish("controller", aborted ? StepOutcome::Aborted : StepOutcome::Failed, failure);
    }
    // A slot whose data file names a sub-device image counts as updated only
    // once that image is in (or was already there).
    const std::optional<StepResult> image = UpdateSlotSubdevice(ctx, unit, slotIndex, imageLine, fileVersion != 0);
    SelectSlot(port, 0);
    const bool programmed = fileVersion != 0;
    if (!image) {
        // Nothing but the controller: a file without version did nothing at all.
        if (programmed) {
            return finish("controller", StepOutcome::Programmed);
        }
        return std::nullopt;
    }
    if (image->outcome == StepOutcome::AlreadyCurrent && programmed) {
        return finish("controller", StepOutcome::Programmed);
    }
    return SlotStepResult{moduleType.rfind("TQ48", 0) == 0 ? "fpga" : "decoder", *image};
}

void RunSlotUpdates(StepContext& ctx, BaseUnitTarget& unit, const EvidenceOptions& evidence)
{
    const int count = unit.m_nSlotCount < 9 ? unit.m_nSlotCount : 9;
    for (int k = 0; k < count; ++k) {
        SlotRow& row = unit.rows[static_cast<size_t>(k)];
        row.state = SLOT_BUSY;
        ResetSlotRow(ctx, unit, k, false);
        const std::optional<SlotStepResult> done = UpdateSlot(ctx, unit, k);
        // The colour comes from what the slot did; a slot without a record
        // was not part of the run.
        if (done) {
            RecordStep(ctx.run, done->step, done->result, k + 1);
        }
        row.state = done ? SlotStateOf(done->result.outcome) : SLOT_SKIPPED;
        ResetSlotRow(ctx, unit, k, false);
    }
    // Each updated module as it runs now, through the base unit.
    VerifyUpdatedSlots(ctx, unit, evidence);
}
