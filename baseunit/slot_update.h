#pragma once
// The slot branch of Update: each ticked slot module is switched to its boot
// loader, erased and programmed through the base unit, then its sub-device
// image (MPEG decoder or FPGA) where its data file names one.
#include <cstdint>
#include <optional>
#include <string>

#include "workflows/step_context.h"
#include "workflows/verify.h"

class ComPort;

// Sends one record line of an extended slot module, without its line feed:
// as it stands when it stays inside its 64-byte flash page, otherwise as two
// records split at the page boundary (digits the program writes are upper
// case; a line that is no complete record with a valid checksum goes out as
// read). Each part is forwarded with T and waits 2000 ms for 3 reply bytes;
// the first part's result is looked at before the second is sent.
// Result: RECORD_TIMEOUT (flash_commands.h), or the first reply byte of the
// last part sent ("." accepted, anything else the error letter).
int SplitRecordAtPage(ComPort* port, uint8_t slot, const std::string& line);

// What a slot's update did: the step whose record it makes ("controller",
// "fpga" or "decoder") and how that ended.
struct SlotStepResult {
    std::string step;
    StepResult result;
};

// Updates the module in slot index 0 to 8 from row.m_szSlotFile in
// row.m_szSlotDir. Nothing (no record is due) for a row that is not ticked,
// and for a file without version whose module has no image to take.
std::optional<SlotStepResult> UpdateSlot(StepContext& ctx, BaseUnitTarget& unit, int slotIndex);

// After the controller part of slot index 0 to 8: waits for the module's
// restart (when `controllerProgrammed`), reads its version and, unless the
// sub-device already holds it, sends the MPEG decoder or FPGA image named by
// `imageLine` (header line 3 with its line feed) through the base unit.
// Nothing when the slot's module has no such image; else what became of it
// (failed and aborted after their box or question).
std::optional<StepResult> UpdateSlotSubdevice(StepContext& ctx, BaseUnitTarget& unit, int slotIndex,
                                              const std::string& imageLine, bool controllerProgrammed);

// Every slot in order: its state busy while it runs, then the state of what
// it did (skipped when it was not part of the run), each recorded in ctx.run
// with its slot number. A failed slot does not stop the run. Then each
// updated slot is read back (VerifyUpdatedSlots, baseunit/slot_verify.h).
void RunSlotUpdates(StepContext& ctx, BaseUnitTarget& unit, const EvidenceOptions& evidence = {});
