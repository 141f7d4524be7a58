#pragma once
// The slots read back after a run: each slot the run updated is asked for
// its version through the base unit, and that version is compared with the
// version of the slot's chosen file.
#include <string>
#include <vector>

#include "workflows/step_context.h"
#include "workflows/verify.h"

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

// One line on what a slot's read-back found ("slot 1 reports Ver.: 1.05,
// the version of TQ424_1.05"); a disagreement or silence ends with its
// "Error Code: N".
std::string SlotVerificationText(const SlotVerification& check);

// The look at the slots as the last step of a base-unit run, on ctx.port at
// 19200 baud: every slot VerifySlots reads gets a "verify" step with its
// slot number (Programmed where the version agrees, or Unverified where the
// slot's sub-device could not be confirmed; Failed with 3001 or 3002), an
// entry in ctx.run.evidence and the state of that outcome (repainted). A
// disagreement shows its box unless options.showBoxes is false. Without
// options.verify nothing is read and each such slot is recorded as not
// verified. Nothing after an interrupted run.
void VerifyUpdatedSlots(StepContext& ctx, BaseUnitTarget& unit, const EvidenceOptions& options);

