#pragma once
// The evidence at the end of a serial update: the module is identified again
// in a dialog of its own (a fresh Connect at 19200, the line speed left there)
// and the version it reports is compared with the version of the file that
// was programmed. The window's workflows end without such a look; the terminal
// must not call a module updated that still runs its old firmware.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/terminal_window.h"

class CTR02UpdateDlg;

// RESULT of a run whose module reports another version than the programmed
// file's after its restart. Not a code of the system's own boxes (those are
// 11 to 109, 2000 to 2015 and 2040).
inline constexpr int kReadBackMismatchCode = 3001;
// RESULT of a run whose module could not be identified again after it.
inline constexpr int kReadBackSilentCode = 3002;

enum class ReadBackOutcome { Agrees, Differs, NoAnswer };

struct ReadBack {
    ReadBackOutcome outcome = ReadBackOutcome::NoAnswer;
    std::string device;  // the device text read ("TR49M V1.10"); empty when none
    std::string text;    // one line for the terminal and the history's error
    bool interrupted = false;  // Escape (Ctrl-C) came during the look: it ended there
};

// Connects to COM `port` again (up to `attempts` times, `pauseMs` apart, while
// the module restarts) and compares the version of the device text with the
// version of `fileName` (VersionsAgree). Boxes of a failed attempt go to
// io.err only when no attempt succeeds. A signal or Escape ends the attempts.
ReadBack ReadSerialModuleBack(unsigned port, const std::optional<std::string>& programDir, TerminalIo io,
                              const std::string& fileName, int attempts = 3, int pauseMs = 2000);

// The comparison alone: the device text's version against the file's.
bool VersionsAgree(const std::string& deviceText, const std::string& fileName);
// A version text ("Ver.: 1.05", "TR49M V1.05") against a file name: the same
// VersionNumber, and where both end in two hexadecimal digits (the minor
// version), the same two, whatever their case.
bool VersionTextsAgree(const std::string& versionText, const std::string& fileName);
