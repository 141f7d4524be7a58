// Reading the updated slots back through the base unit.
#include "baseunit/slot_verify.h"

#include <cstdint>

#include "protocol/slot_commands.h"
#include "updatefiles/catalog.h"
#include "workflows/verify.h"

namespace {

bool ToVerify(const SlotRow& row) {
    if (row.state != SLOT_UPDATED && row.state != SLOT_UNVERIFIED) return false;
    // A file of version 0 programs no controller: nothing to compare.
    return VersionNumber(row.m_szSlotFile) != 0;
}

int SlotCount(const BaseUnitTarget& unit) { return unit.m_nSlotCount < 9 ? unit.m_nSlotCount : 9; }

}  // namespace

bool AnySlotToVerify(const BaseUnitTarget& unit) {
    for (int k = 0; k < SlotCount(unit); ++k) {
        if (ToVerify(unit.rows[static_cast<size_t>(k)])) return true;
    }
    return false;
}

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
        for (int attempt = 0; ctx.port != nullptr && attempt < attempts; ++attempt) {
            if (attempt > 0) {
                ctx.ui.Sleep(pauseMs);
                if (ctx.ui.EscapePressed()) break;
            }
            check.version = ReadSlotVersionText(ctx.port, static_cast<uint8_t>(check.slot), row.id, nullptr,
                                                row.variant == 1);
            // "Ver.: ?.??": the module does not answer (yet).
            if (check.version.find('?') == std::string::npos) break;
        }
        if (check.version.empty() || check.version.find('?') != std::string::npos) {
            check.verdict = SlotVerdict::NoAnswer;
        } else {
            check.verdict = VersionTextsAgree(check.version, check.file) ? SlotVerdict::Agrees
                                                                             : SlotVerdict::Differs;
        }
    }
    return checked;
}
