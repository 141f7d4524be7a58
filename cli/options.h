#pragma once
// Command line of trtqupdate-cli. Parsing only: nothing here touches a port,
// the dialog or the terminal.
#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/window.h"

enum class CliCommand { None, Ports, Connect, Update, Fleet, History, Check, Version };

struct CliOptions {
    CliCommand command = CliCommand::None;
    bool help = false;
    std::optional<unsigned> port;                             // --port N
    std::vector<std::pair<unsigned, std::string>> comMaps;    // --com N=PATH, in order given
    std::optional<std::string> device;                        // --device PATH
    std::optional<std::array<std::string, 4>> tftp;           // --tftp A.B.C.D, the four octet texts
    bool baseUnit = false;                                    // --base-unit
    bool lowSpeed = false;                                    // --lowspeed
    std::optional<std::string> programDir;                    // --program-dir DIR
    std::optional<std::string> version;                       // --version NAME
    std::optional<BoxAnswer> answer;                          // --yes / --no
    // Base unit: the version entry per slot (--slot N=NAME), slots left out (--skip-slot N).
    std::vector<std::pair<unsigned, std::string>> slotVersions;
    std::vector<unsigned> skippedSlots;
    bool json = false;                                        // --json: one JSON document on stdout
    std::optional<int> progressFd;                            // --progress-fd N: step lines for a fleet
    // fleet: every --tftp and --device in order, the --targets file, --jobs.
    std::vector<std::string> tftpTargets;
    std::vector<std::string> deviceTargets;
    std::optional<std::string> targetsFile;
    std::optional<unsigned> jobs;
    // Update history: --history FILE moves it, --no-history skips it (update);
    // the history command reads it, filtered by --since and --device.
    std::optional<std::string> historyFile;
    bool noHistory = false;
    bool noVerify = false;                     // --no-verify: no read-back after an update
    std::optional<std::string> traceFile;      // --trace FILE: the wire trace (fleet: one file per target)
    bool traceAppend = false;                  // --trace-append FILE: added to FILE (the fleet's read-back)
    bool historyJson = false;                  // history --json
    std::optional<std::string> since;          // history --since DATE
    std::optional<std::string> deviceFilter;   // history --device TEXT
    std::vector<std::string> checkPaths;       // check PATH...
};

// Parses argv[1..]. On a usage error returns false and sets `error` to a
// one-line reason (the caller prints it with CliUsageError, exit status 2).
bool ParseCliOptions(const std::vector<std::string>& args, CliOptions& options, std::string& error);

// Every path the options name, made absolute against the current directory
// (left as given where it already is): the program changes into the update
// folders during a run, and a relative --history would be written there.
void MakePathOptionsAbsolute(CliOptions& options);

// Splits "A.B.C.D" into the four texts typed into the address fields: each 1 to
// 3 digits, value 0 to 255. False for anything else.
bool SplitDottedAddress(const std::string& text, std::array<std::string, 4>& octets);

// The --help text.
std::string CliUsage();

// A usage error as printed: one line naming the problem and where help is.
std::string CliUsageError(const std::string& problem);
