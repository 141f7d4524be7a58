#pragma once
// Drives CTR02UpdateDlg through a TerminalWindow the way a technician drives
// the window: the same control events, in the same order, only on controls
// that are enabled and visible.
#include <iosfwd>

#include "cli/options.h"
#include "cli/terminal_window.h"

struct CliRun {
    int result = 1;      // the number printed as "RESULT n"
    int exitStatus = 1;  // 0 success, 1 failure
};

// Runs one command; writes the command's output and the closing "RESULT n"
// line to `out`, boxes and progress to io.err.
CliRun RunCli(const CliOptions& options, TerminalIo io, std::ostream& out);

// Applies --com and --device to the COM map. For --device picks the first of
// 1 to 32 that no --com names and whose default device is absent (so no real
// port is hidden), else the first that no --com names; returns that number
// (0 when --device was not given or no number is left).
unsigned ApplyComMappings(const CliOptions& options);
