#pragma once
// The evidence at the end of a serial update: the module is identified again
// and the version it reports is compared with the version of the file that
// was programmed. A module that still runs its old firmware is not updated.
#include <string>

#include "workflows/step_context.h"

// The code of a module that reports another version than the programmed
// file's after its restart. Not a code of the system's own boxes (those are
// 11 to 109, 2000 to 2015 and 2040).
inline constexpr int kReadBackMismatchCode = 3001;
// The code of a module that could not be identified again after the update.
inline constexpr int kReadBackSilentCode = 3002;

// The comparison alone: the device text's version against the file's.
bool VersionsAgree(const std::string& deviceText, const std::string& fileName);
// A version text ("Ver.: 1.05", "TR49M V1.05") against a file name: the
// whole version agrees, every digit before the dot (TR49M12.34 is not
// V2.34; the type's own digits at the start of a file name do not count) and
// the minor version, where both end in two hexadecimal digits those two,
// whatever their case.
bool VersionTextsAgree(const std::string& versionText, const std::string& fileName);

// How a run looks at what it updated besides the directly attached
// controller (the slots through the base unit, the network module after its
// restarts). `verify` false (--no-verify): nothing is compared and each such
// component is recorded as not verified. `showBoxes` false: a disagreement is
// recorded without its box (a front end that tells it in its own words).
struct EvidenceOptions {
    bool verify = true;
    bool showBoxes = true;
    int attempts = 3;
    unsigned pauseMs = 2000;
};

struct VerifyOptions {
    std::string fileName;    // the programmed file (the chosen version)
    int attempts = 3;        // identifications tried while the module restarts
    unsigned pauseMs = 2000; // between two of them
};

// Identifies the module on ctx.port again at 19200 baud without parity (the
// line is left there), up to options.attempts times, options.pauseMs apart
// (through ctx.ui.Sleep); Escape
// before an attempt or in a pause ends the look, and compares the version of
// the device text with the file's. Programmed when they agree; Failed with
// kReadBackMismatchCode when they differ, with kReadBackSilentCode when the
// module did not answer; Aborted when Escape ended the attempts. `reported`
// is the device text read (empty when none). Shows no box.
StepResult VerifyModule(StepContext& ctx, ModuleTarget& module, const VerifyOptions& options);

// The same comparison for a device text the run already read (the module
// identified after its restart, before its decoder took the line).
StepResult CompareModuleVersion(const std::string& deviceText, const std::string& fileName);

// One line on what the look at the module found, for the window's box, the
// terminal and the history: "the module reports TR49M V1.10, the version of
// TR49M1.10", and for a disagreement or silence the line with its
// "Error Code: N". `interrupted`: Escape ended the look.
std::string VerificationText(StepOutcome outcome, int code, const std::string& device, bool atRestart,
                             const std::string& fileName, bool interrupted);
