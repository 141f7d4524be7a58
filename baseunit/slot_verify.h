#pragma once
// The slots read back after a run: each slot the run updated is asked for
// its version through the base unit, and that version is compared with the
// version of the slot's chosen file.
#include <string>
#include <vector>

#include "workflows/step_context.h"

enum class SlotVerdict { Agrees, Differs, NoAnswer };

// One slot read back.
struct SlotVerification {
    int slot = 0;  // 1 to 9
    SlotVerdict verdict = SlotVerdict::NoAnswer;
    std::string version;  // the "Ver.:" text read; empty when none was
    std::string file;     // the slot's chosen file
};

// True when `unit` has a slot that VerifySlots would read.
bool AnySlotToVerify(const BaseUnitTarget& unit);

// Reads, on ctx.port, the version of every slot whose state is updated (or
// updated, not verified) and whose file has a version (a file of version 0
// programs no controller), up to `attempts` times `pauseMs` apart while a
// module still restarts (ctx.ui.Sleep; ctx.ui.EscapePressed ends the
// attempts). Without a port every such slot is reported as not answering.
std::vector<SlotVerification> VerifySlots(StepContext& ctx, const BaseUnitTarget& unit, int attempts = 3,
                                          unsigned pauseMs = 2000);

