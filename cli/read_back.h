#pragma once
// The evidence at the end of a base-unit update: each updated slot's module
// is read again through the base unit and the version it reports is compared
// with the version of the slot's file. (A directly attached module is looked
// at by the core run itself: workflows/verify.h.)
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "workflows/verify.h"

class CTR02UpdateDlg;

enum class ReadBackOutcome { Agrees, Differs, NoAnswer };

// One slot of a base unit read back after the run.
struct SlotReadBack {
    int slot = 0;  // 1 to 9
    ReadBackOutcome outcome = ReadBackOutcome::NoAnswer;
    std::string version;  // the "Ver.:" text read
    std::string text;     // one line for the terminal and the slot's outcome
};

// Base unit: opens COM `port` again (19200, no parity) and reads the version
// of every slot whose state is `updated` (or `updated, not verified`) through
// the base unit, up to `attempts` times `pauseMs` apart while a module still
// restarts, and compares it with the version of the slot's chosen file. The
// dialog's port must be closed. A signal ends the attempts.
std::vector<SlotReadBack> ReadSlotsBack(unsigned port, const CTR02UpdateDlg& dlg, const std::array<int, 9>& states,
                                        const std::function<int()>& ending, int attempts = 3, int pauseMs = 2000);
