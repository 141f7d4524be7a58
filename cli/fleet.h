#pragma once
// trtqupdate-cli fleet: many modules at once, each by an `update` process of
// its own (its own port or socket, its own state), so that one target's fault
// can never reach another's line.
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "cli/options.h"

struct FleetTarget {
    bool network = false;  // an address for --tftp; otherwise a serial device path
    std::string name;
    bool operator==(const FleetTarget&) const = default;
};

// The lines of a --targets file: one address A.B.C.D or device path (an
// absolute path) per line; '#' starts a comment; blank lines are skipped.
// False on the first bad line, with `error` as "FILE:LINE: reason".
bool ParseTargetsText(const std::string& text, const std::string& fileName, std::vector<FleetTarget>& targets,
                      std::string& error);

// Every target of the command line in order: --tftp, --device, then the
// --targets file. A target named twice is refused: two processes would share
// one port or one module.
bool CollectFleetTargets(const CliOptions& options, std::vector<FleetTarget>& targets, std::string& error);

// The command line of a target's child: `update` (or `connect` for the look
// at the module after its update) with --json, the fleet's options passed on.
// The reason of a failed update from its document (`update` of the fleet's
// JSON): its first error box, else what the look at the module found, else
// its verdict when it is not plain "failed"; on one line. Empty when none.
std::vector<std::string> FleetChildArguments(const CliOptions& options, const FleetTarget& target, bool check,
                                             int progressFd);

// UpdatedUnverified: programmed, but nobody compared the module's version
// with the file (--no-verify).
enum class FleetState { Waiting, Updating, Checking, Updated, UpdatedUnverified, Failed, Aborted, NotStarted };

struct FleetOutcome {
    FleetTarget target;
    FleetState state = FleetState::Waiting;
    std::string deviceBefore;  // empty: unknown
    std::string version;
    std::string deviceAfter;
    std::optional<int> result;  // RESULT of the update; none when its process gave no document
    long long durationMs = 0;
    // Why a target failed, on one line: its first error box, what the look at
    // the module after the update found, or its process's own complaint.
    std::string reason;
};

// The table printed at the end: target, device before, version chosen,
// device after, RESULT (or what became of the target), duration; then the
// count of updated targets and the reason of each failed one.
std::string FormatFleetSummary(const std::vector<FleetOutcome>& outcomes);

struct FleetIo {
    std::ostream& out;           // live lines and the summary, or the JSON document
    std::ostream& err;           // live lines when out carries JSON
    bool liveIsTerminal = false; // the live lines' stream is a terminal: redraw them in place
    int terminalColumns = 0;     // 0: unknown
    std::string program;         // this program, executed for each target
};

// Runs the fleet; returns the exit status: 0 when every target was updated
// (verified or not, as a single update's status is), 1
// when any failed, 128 + n when signal n stopped it (every child is stopped
// and waited for first).
int RunFleet(const CliOptions& options, const std::vector<FleetTarget>& targets, FleetIo io);

// Installs the handlers of SIGINT, SIGTERM and SIGHUP that stop a fleet.
void InstallFleetSignals();

// The fleet command of main: its targets, its signals, its run; the exit
// status. Windows has no fleet: there it says so on one line and returns 2.
int RunFleetCommand(const CliOptions& options, std::ostream& out, std::ostream& err);
