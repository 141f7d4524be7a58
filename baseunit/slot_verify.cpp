// Reading the updated slots back through the base unit.
#include "baseunit/slot_verify.h"

#include <cstdint>

#include "baseunit/slot_scan.h"
#include "protocol/slot_commands.h"
#include "serial/serial_port.h"
#include "updatefiles/catalog.h"
#include "workflows/verdict.h"
#include "workflows/verify.h"

namespace {

// The one test of whether a row is read back. AnySlotToVerify, VerifySlots and VerifyUpdatedSlots
// share it, so they pick the same rows as long as row.state does not change between their calls.
bool ToVerify(const SlotRow& row) {
    if (row.state != SLOT_UPDATED && row.state != SLOT_UNVERIFIED) return false;
    // A file of version 0 programs no controller: nothing to compare.
    return VersionNumber(row.m_szSlotFile) != 0;
}

// Caps the loops at nine slots: a count of 12 gives 9, and a count of zero or less gives no pass
// at all.
int SlotCount(const BaseUnitTarget& unit) { return unit.m_nSlotCount < 9 ? unit.m_nSlotCount : 9; }

}  // namespace

bool AnySlotToVerify(const BaseUnitTarget& unit) {
    for (int k = 0; k < SlotCount(unit); ++k) {
        if (ToVerify(unit.rows[static_cast<size_t>(k)])) return true;
    }
    return false;
}

// Works in two passes: the first lists the slots to read, the second fills in version and verdict.
// A listed slot therefore has its entry even if it is never asked or never answers.
std::vector<SlotVerification> VerifySlots(StepContext& ctx, const BaseUnitTarget& unit, int attempts,
                                          unsigned pauseMs) {
    std::vector<SlotVerification> checked;
    for (int k = 0; k < SlotCount(unit); ++k) {
        const SlotRow& row = unit.rows[static_cast<size_t>(k)];
        if (!ToVerify(row)) continue;
        SlotVerification check;
        check.slot = k + 1;
        check.file = row.m_szSlotFile;
        checked.push_back(check);
    }
    for (SlotVerification& check : checked) {
        const SlotRow& row = unit.rows[static_cast<size_t>(check.slot - 1)];
        // With a null port or zero attempts the body never runs and the version stays empty, which
        // counts as no answer below. The pause falls only between attempts: 3 attempts at 2000 ms
        // pause for 4000 ms at most.
        for (int attempt = 0; ctx.port != nullptr && attempt < attempts; ++attempt) {
            if (attempt > 0) {
                ctx.ui.Sleep(pauseMs);
                // Leaves the attempts for this slot only; the next slot in the list still gets its
                // first read.
                if (ctx.ui.EscapePressed()) break;
            }
            check.version = ReadSlotVersionText(ctx.port, static_cast<uint8_t>(check.slot), row.id, nullptr,
                                                row.variant == 1);
            // "Ver.: ?.??": the module does not answer (yet).
            if (check.version.find('?') == std::string::npos) break;
        }
        // After the last failed attempt the text still holds its question marks. An empty text has
        // none and so ends the attempts early, hence the separate test for it.
        if (check.version.empty() || check.version.find('?') != std::string::npos) {
            check.verdict = SlotVerdict::NoAnswer;
        } else {
            check.verdict = VersionTextsAgree(check.version, check.file) ? SlotVerdict::Agrees
                                                                             : SlotVerdict::Differs;
        }
    }
    return checked;
}

std::string SlotVerificationText(const SlotVerification& check) {
    const std::string slot = "slot " + std::to_string(check.slot);
    switch (check.verdict) {
    case SlotVerdict::Agrees: return slot + " reports " + check.version + ", the version of " + check.file;
    case SlotVerdict::Differs:
        return slot + " reports " + check.version + " after the update, not the version of " + check.file +
               "\nError Code: " + std::to_string(kReadBackMismatchCode);
    case SlotVerdict::NoAnswer: break;
    }
    return slot + " could not be read after the update\nError Code: " + std::to_string(kReadBackSilentCode);
}

void VerifyUpdatedSlots(StepContext& ctx, BaseUnitTarget& unit, const EvidenceOptions& options) {
    if (ctx.run.interrupted) return;
    std::vector<SlotVerification> checked;
    if (options.verify) {
        // The line is set up only when a slot will be read; otherwise the port keeps its settings.
        if (ctx.port != nullptr && AnySlotToVerify(unit)) {
            ctx.ui.SetStatusText("reading the updated slots again...");
            SetComBaudRate(ctx.port, 19200);
            SetComParity(ctx.port, PARITY_NONE);
            PurgeComInput(ctx.port);
        }
        checked = VerifySlots(ctx, unit, options.attempts, options.pauseMs);
    }
    for (int k = 0; k < SlotCount(unit); ++k) {
        SlotRow& row = unit.rows[static_cast<size_t>(k)];
        if (!ToVerify(row)) continue;
        UpdateRun::Evidence evidence;
        evidence.slot = k + 1;
        // Written, with a sub-device the unit could not confirm: the
        // controller's version alone does not make it confirmed.
        const StepOutcome agreed = row.state == SLOT_UNVERIFIED ? StepOutcome::Unverified : StepOutcome::Programmed;
        const SlotVerification* check = nullptr;
        // Matched by slot number, not by index, because the list skips rows: with slots 1 and 3
        // read, slot 3 is at index 1. The list no longer grows here, so the pointer stays valid.
        for (const SlotVerification& c : checked) {
            if (c.slot == k + 1) check = &c;
        }
        if (check == nullptr) {
            // Not looked at (--no-verify): written, not verified.
            evidence.outcome = StepOutcome::Unverified;
            evidence.text = "slot " + std::to_string(k + 1) + " not read after the update";
        } else {
            evidence.text = SlotVerificationText(*check);
            switch (check->verdict) {
            case SlotVerdict::Agrees: evidence.outcome = agreed; break;
            // Only the code is set for a mismatch or silence; the outcome recorded is the one a
            // new Evidence starts with.
            case SlotVerdict::Differs: evidence.code = kReadBackMismatchCode; break;
            case SlotVerdict::NoAnswer: evidence.code = kReadBackSilentCode; break;
            }
            // Silence raises the box too, not just a differing version.
            if (check->verdict != SlotVerdict::Agrees && options.showBoxes) ctx.ui.ShowError(evidence.text);
        }
        RecordStep(ctx.run, "verify", StepResult::Of(evidence.outcome, evidence.code), k + 1);
        ctx.run.evidence.push_back(evidence);
        // The state may change only now: ToVerify and the choice of the agreed outcome both needed
        // the state the update left.
        row.state = SlotStateOf(evidence.outcome);
        ResetSlotRow(ctx, unit, k, false);
    }
}
