/*
 * Asks the updated slots of a base unit for their version over the serial port and compares each
 * answer with the file's. ReadSlotsBack first collects the slots worth asking, then opens the port
 * once for all of them and gives every collected slot an outcome and a text. A signal cuts the
 * pauses and further retries short, but does not skip a slot's first attempt.
 */
#include "cli/read_back.h"

#include <cctype>
#include <chrono>
#include <ostream>
#include <sstream>
#include <thread>

#include "app/TR02UpdateDlg.h"
#include "app/resource.h"
#include "cli/render.h"
#include "protocol/slot_commands.h"
#include "serial/serial_port.h"
#include "serial/ui_hooks.h"
#include "updatefiles/catalog.h"

namespace {

// Sleeps `ms` in steps, ending early on a signal; false when one came.
bool PauseUnlessEnding(int ms, const std::function<int()>& ending) {
    // Whole steps of 100 ms, so 250 waits 300. An empty ending is never called and the full time
    // passes.
    for (int waited = 0; waited < ms; waited += 100) {
        if (ending && ending() != 0) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Catches a signal that came during the last step.
    return !(ending && ending() != 0);
}

}  // namespace

std::vector<SlotReadBack> ReadSlotsBack(unsigned port, const CTR02UpdateDlg& dlg, const std::array<int, 9>& states,
                                        const std::function<int()>& ending, int attempts, int pauseMs) {
    std::vector<SlotReadBack> backs;
    // Capped at 9, the size of states.
    const int count = dlg.m_nSlotCount < 9 ? dlg.m_nSlotCount : 9;
    for (int k = 0; k < count; ++k) {
        const int state = states[static_cast<size_t>(k)];
        if (state != SLOT_UPDATED && state != SLOT_UNVERIFIED) continue;
        // A file of version 0 programs no controller: nothing to compare.
        if (VersionNumber(dlg.m_szSlotFile[static_cast<size_t>(k)]) == 0) continue;
        SlotReadBack back;
        back.slot = k + 1;
        backs.push_back(back);
    }
    // Without a slot to ask the port is not opened.
    if (backs.empty()) return backs;
    ComPortHandle handle;
    const bool opened = OpenComPort(port, handle);
    // A line just opened again may carry what the unit sent as it closed.
    if (opened) {
        // The result is ignored on purpose: a signal only shortens the wait, the purge still
        // follows.
        PauseUnlessEnding(200, ending);
        PurgeComInput(handle.get());
    }
    for (SlotReadBack& back : backs) {
        const size_t k = static_cast<size_t>(back.slot - 1);
        const std::string& file = dlg.m_szSlotFile[k];
        for (int attempt = 0; opened && attempt < attempts; ++attempt) {
            // The pause comes before a retry only, so 3 attempts pause at most twice.
            if (attempt > 0 && !PauseUnlessEnding(pauseMs, ending)) break;
            back.version = ReadSlotVersionText(handle.get(), static_cast<uint8_t>(back.slot), dlg.m_slotIds[k], nullptr,
                                               dlg.m_slotExtended[k] == 1);
            // "Ver.: ?.??": the module does not answer (yet).
            if (back.version.find('?') == std::string::npos) break;
        }
        // The version is still empty when the port did not open, so such slots end here too.
        if (back.version.empty() || back.version.find('?') != std::string::npos) {
            back.outcome = ReadBackOutcome::NoAnswer;
            back.text = "slot " + std::to_string(back.slot) + " could not be read after the update\nError Code: " +
                        std::to_string(kReadBackSilentCode);
        } else if (VersionTextsAgree(back.version, file)) {
            back.outcome = ReadBackOutcome::Agrees;
            back.text = "slot " + std::to_string(back.slot) + " reports " + back.version + ", the version of " + file;
        } else {
            back.outcome = ReadBackOutcome::Differs;
            back.text = "slot " + std::to_string(back.slot) + " reports " + back.version +
                        " after the update, not the version of " + file + "\nError Code: " +
                        std::to_string(kReadBackMismatchCode);
        }
    }
    return backs;
}
