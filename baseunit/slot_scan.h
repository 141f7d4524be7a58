#pragma once
// What sits in a slot of the base unit: the slot type table, and the probe
// for modules whose id the table does not know.
#include <cstdint>
#include <string>

#include "workflows/step_context.h"

class WaitCountdown;  // workflows/wait_countdown.h

// A slot's module as the scan sees it. `directory` is its update directory
// relative to the program directory, written as the update trees name it
// (".\\TQ424_", ".\\TQ70__", ".\\TQ49M_2").
struct SlotType {
    std::string type;  // five characters, or "empty"
    bool updatable = false;
    bool extended = false;
    std::string directory;
};

// The type text of a slot with no known module.
inline constexpr const char* kEmptySlotType = "empty";

// The slot type table. Ids it does not know (0x00, 0x41, 0x5B, ...) give
// "empty", not updatable, not extended: the scan then probes the slot.
SlotType LookUpSlotType(uint8_t id);

// Asks the module in `slot` itself what it is, on ctx.port: the legacy type
// query, the revision of a TQ49M, or the extended type query of another
// family. On success `id` becomes 0 (the slot's version is then read like
// that of a module of id 0); otherwise the result is "empty" and `id` is
// unchanged. The time the probe can still last counts down beside the bar:
// on `countdown` when the caller's wait goes on past the probe, otherwise
// on one of the probe's own.
SlotType ProbeSlotModule(StepContext& ctx, uint8_t slot, uint8_t& id, WaitCountdown* countdown = nullptr);

// Fills the row of each slot of the base unit (unit.m_nSlotCount of them,
// their ids as the unit reported them): type, directory, version and the
// files offered, greatest first, the first of them chosen. A row is ticked
// when it can be updated from what it offers. Each row is shown once read.
// The status line ends on "search for modules ready".
void ScanSlots(StepContext& ctx, BaseUnitTarget& unit);

// Paints row `index` (0 to 8) again, in the colour of its state. With
// `clear`, the row's type, version and offered files are emptied first and
// it is no longer ticked.
void ResetSlotRow(StepContext& ctx, BaseUnitTarget& unit, int index, bool clear);

// Shows the base unit's name and version ("TQ13B  V2.21") in the device field
// and keeps it in unit.m_strDevice; false for a unit of version 1 (shown as
// "TQ13_  V1.xx"), which cannot update modules.
bool ShowBaseUnitIdentity(StepContext& ctx, BaseUnitTarget& unit);
