// The slot branch of Update: each ticked slot module is switched to its boot
// loader, erased and programmed through the base unit, one after another. A
// slot that fails is marked and the run goes on with the next.
#include "baseunit/slot_update.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "app/TR02UpdateDlg.h"
#include "common/utf8_path.h"
#include "protocol/flash_commands.h"
#include "protocol/identify.h"
#include "protocol/slot_commands.h"
#include "serial/serial_port.h"
#include "updatefiles/catalog.h"
#include "updatefiles/paths.h"
#include "updatefiles/update_data_file.h"
#include "workflows/record_split.h"
#include "workflows/result_letters.h"
#include "workflows/update_run.h"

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

void CTR02UpdateDlg::UpdateSlot(UpdateRun& run, int slotIndex)
{
    ChangeToProgramDirectory();
    m_wnd.SetCursor(CursorShape::Wait);
    m_wnd.SetProgressRange(IDC_PROGRESS, 0, 100);
    m_wnd.SetProgressPos(IDC_PROGRESS, 0);
    m_strStatus = "programming controller flash...";
    m_wnd.ShowControl(IDC_STATUS, true);
    m_wnd.EnableControl(IDC_EXIT, false);
    m_wnd.EnableControl(IDC_UPDATE, false);
    RefreshControls();

    if (slotIndex < 0 || slotIndex > 8 || !m_wnd.GetCheck(kSlotCheckIds[slotIndex])) {
        return;  // not part of the run: no record
    }
    const size_t k = static_cast<size_t>(slotIndex);
    const auto slot = static_cast<uint8_t>(slotIndex + 1);
    const StepMark mark = MarkStep(run);
    // The slot's one record: what ended it, with the code of its box.
    auto finish = [&](const char* step, StepOutcome outcome) {
        run.Record(step, outcome, BoxCodeSince(mark), slotIndex + 1);
    };
    ComPort* port = m_hPort.get();
    const uint8_t typeId = m_slotIds[k];
    const bool extended = m_slotExtended[k] == 1;

    // Compared as unsigned numbers: a version text that reads as negative
    // counts as newer than any file.
    const auto moduleVersion = static_cast<unsigned>(VersionNumber(m_strSlotVersion[k]));
    m_module.m_strModuleType = m_strSlotType[k];
    const std::string& fileName = m_szSlotFile[k];
    const auto fileVersion = static_cast<unsigned>(VersionNumber(fileName));
    if (fileVersion != 0) {
        if (moduleVersion > fileVersion &&
            AskVersionConflict("The selected software version is older\nthan the one already programmed to the "
                               "controller flash.\n Do you whish to overwrite the newer version ?") != BoxAnswer::Yes) {
            return finish("controller", StepOutcome::Declined);
        }
        if (moduleVersion == fileVersion &&
            AskVersionConflict("This software version is already\nprogrammed to the controller flash.\nDo you want "
                               "to overwrite it ?") != BoxAnswer::Yes) {
            return finish("controller", StepOutcome::Declined);
        }
    }

    // The file is looked for in the slot's own directory only: when that
    // directory is missing, a file of the same name elsewhere is no answer.
    TextLineReader dataFile;
    if (!ChangeDirectory(ResolvePath(m_szSlotDir[k])) || !dataFile.Open(fileName)) {
        m_strError = WithName("Could not open data file %s !\nError Code: 40", fileName);
        ShowError(m_strError);
        return finish("controller", StepOutcome::NotStarted);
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
        ShowError(unexpectedEnd);
        return finish("controller", StepOutcome::NotStarted);
    }
    if (line1.substr(0, 5) != m_module.m_strModuleType.substr(0, 5)) {
        ShowError("Data file not for this module type !\nError Code: 42");
        return finish("controller", StepOutcome::NotStarted);
    }
    if (!dataFile.ReadLine(kRecordLineBuffer, line2) || !dataFile.ReadLine(kRecordLineBuffer, imageLine)) {
        ShowError(unexpectedEnd);
        return finish("controller", StepOutcome::NotStarted);
    }

    int success = 1;
    if (fileVersion != 0) {
        m_strStatus = "set TQ-Module to boot ...";
        RefreshControls();
        if (!SwitchSlotToBoot(port, slot, typeId)) {
            ShowError("Switch to bootloader failed ... !\nError Code: 26");
            return finish("controller", StepOutcome::Failed);
        }
        m_wnd.Sleep(kBootSwitchPauseMs);
        if (extended && Forward(port, slot, SLOT_FWD_T, kLineSync, kLineSyncReply, kLineSyncWaitMs) == RECORD_TIMEOUT) {
            m_wnd.Sleep(kShortPauseMs);
        }
        if (!ConnectSlotBootLoader(port, slot, typeId, extended)) {
            ShowError("Connect to bootloader failed ... !\nError Code: 27");
            return finish("controller", StepOutcome::Failed);
        }
        if (EraseControllerFlash(slotIndex) != 1) {
            ShowError("Could not erase flash !\nError Code: 50");
            return finish("controller", StepOutcome::Failed);
        }

        m_wnd.Sleep(kShortPauseMs);
        m_strStatus = "programming controller flash...";
        RefreshControls();
        std::string line;
        for (;;) {
            if (!dataFile.ReadLine(kRecordLineBuffer, line)) {
                ShowError(unexpectedEnd);
                success = 0;
                break;
            }
            const uint64_t position = dataFile.Position() / progressDivisor;
            m_wnd.SetProgressPos(IDC_PROGRESS, static_cast<int>(position < 100 ? position : 100));
            RefreshControls();
            const std::string record = WithoutLineFeed(line);

            if (IsEndRecord(line)) {
                if (extended) {
                    if (Forward(port, slot, SLOT_FWD_T, kApplChecksum, kApplChecksumReply) == '.') {
                        m_wnd.Sleep(kShortPauseMs);
                        Forward(port, slot, SLOT_FWD_T, kResetController, kResetReply);  // the module restarts
                    } else {
                        ShowError("Could not send WriteApplChecksum to controller !\nError Code: 60");
                        success = 0;
                    }
                } else if (Forward(port, slot, SLOT_FWD_P, record, 0) == RECORD_TIMEOUT) {
                    ShowError("Could not send EOF to controller !\nError Code: 60");
                    success = 0;
                }
                break;
            }

            // Records of type 05 go to the module like any other here.
            const int reply = extended ? SplitRecordAtPage(port, slot, record)
                                       : Forward(port, slot, SLOT_FWD_Q, record, kStandardRecordReply);
            if (reply == RECORD_TIMEOUT) {
                ShowError("Time out while controller flash programming !\nError Code: 61");
                success = 0;
                break;
            }
            if (reply != '.') {
                ReportProgrammingError(*this, static_cast<char>(reply));
                success = 0;
                break;
            }
        }
        dataFile.Close();
        RefreshControls();
        m_wnd.SetProgressPos(IDC_PROGRESS, 0);
    }
    if (success != 1) {
        SelectSlot(port, 0);
        return finish("controller", StepOutcome::Failed);
    }
    // A slot whose data file names a sub-device image counts as updated only
    // once that image is in (or was already there).
    const std::optional<StepOutcome> image = UpdateSlotSubdevice(slotIndex, imageLine, fileVersion != 0);
    SelectSlot(port, 0);
    const bool programmed = fileVersion != 0;
    if (!image) {
        // Nothing but the controller: a file without version did nothing at all.
        if (programmed) {
            finish("controller", StepOutcome::Programmed);
        }
        return;
    }
    const char* step = m_module.m_strModuleType.rfind("TQ48", 0) == 0 ? "fpga" : "decoder";
    if (*image == StepOutcome::AlreadyCurrent && programmed) {
        return finish("controller", StepOutcome::Programmed);
    }
    finish(step, *image);
}

void CTR02UpdateDlg::RunSlotUpdates(UpdateRun& run)
{
    const int count = m_nSlotCount < 9 ? m_nSlotCount : 9;
    // The ticks and files are the ones the run began with (and the history
    // recorded): a choice made during a wait must not reach a later slot.
    // The next Connect offers the rows again.
    for (int k = 0; k < 9; ++k) {
        m_wnd.EnableControl(kSlotCheckIds[static_cast<size_t>(k)], false);
        m_wnd.EnableControl(kSlotVersionIds[static_cast<size_t>(k)], false);
    }
    for (int k = 0; k < count; ++k) {
        const size_t i = static_cast<size_t>(k);
        m_slotState[i] = SLOT_BUSY;
        ResetSlotRow(k, false);
        const size_t before = run.steps.size();
        UpdateSlot(run, k);
        // The colour comes from what the slot's record says; a slot without
        // one was not part of the run.
        m_slotState[i] = run.steps.size() > before ? SlotStateOf(run.steps.back().outcome) : SLOT_SKIPPED;
        ResetSlotRow(k, false);
    }
}

void CTR02UpdateDlg::OnBaseUnitCheck()
{
    m_wnd.SetCursor(CursorShape::Wait);
    RefreshControls();
    const int count = m_nSlotCount < 9 ? m_nSlotCount : 9;
    if (m_wnd.GetCheck(IDC_BASE_UNIT)) {
        ShowSlotPanel(true);
        EnableSlotControls(true);
        for (int i = 0; i < count; ++i) {
            m_slotState[static_cast<size_t>(i)] = SLOT_IDLE;
        }
    } else {
        ShowSlotPanel(false);
        EnableSlotControls(false);
        m_wnd.SetCheck(IDC_LOWSPEED, false);
        m_wnd.EnableControl(IDC_LOWSPEED, true);
        for (int i = 0; i < count; ++i) {
            m_slotState[static_cast<size_t>(i)] = SLOT_IDLE;
            ResetSlotRow(i, true);
        }
    }
    m_wnd.SetCursor(CursorShape::Arrow);
    RefreshControls();
}
