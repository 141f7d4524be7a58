#pragma once
// The core of Connect: what is attached, and where its update files lie.
#include "workflows/step_context.h"

// A module on the serial line: its type (with a speed raise unless
// module.lowSpeed), software version and the update directory that its type
// and revision select. A refused speed raise sets module.lowSpeed (the next
// Connect skips it) and goes on at 19200. False after the box of the query
// that failed.
bool ConnectModule(StepContext& ctx, ModuleTarget& module);

// The first queries of a base unit: its version (false after box 20) ...
bool ReadBaseUnitVersion(StepContext& ctx, BaseUnitTarget& unit);
// ... then its slot table into the rows, every slot deselected and the slot
// count (false after box 25 or 26).
bool ReadSlotTable(StepContext& ctx, BaseUnitTarget& unit);
// ... and its identity in the device field; false after box 24 for a unit of
// version 1, which cannot update modules.
bool IdentifyBaseUnit(StepContext& ctx, BaseUnitTarget& unit);
