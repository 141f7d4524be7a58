/*
 * Turns the words of the command line into a CliOptions and holds the help and usage error texts.
 * ParseCliOptions first walks the words, checking each option's value by itself, then judges the
 * combination as a whole, since options may stand before or after the command. Everything is
 * gathered in a local copy that reaches the caller only when all checks have passed; a failed
 * parse sets the error text and leaves the caller's options untouched. Paths stay as typed until
 * MakePathOptionsAbsolute, so that call belongs between a successful parse and the first change of
 * directory.
 */
#include "cli/options.h"

#include <cstdlib>

#include "serial/com_map.h"
#include "updatefiles/paths.h"

namespace {

// A COM number as the window offers it: 1 to 99, decimal digits only.
bool ParsePortNumber(const std::string& text, unsigned& number) {
    // Two characters at most, so the sum below stays under 100: "07" is taken as 7, "007" is
    // refused, and "00" passes the digits but fails the range.
    if (text.empty() || text.size() > 2) return false;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value < 1 || value > 99) return false;
    // Written on success only; a refused text leaves the caller's number as it was.
    number = value;
    return true;
}

// One command word and its value. The word must match in full and in case; -V is absent here
// because ParseCliOptions handles it among the options.
struct CommandName {
    const char* name;
    CliCommand command;
};
constexpr CommandName kCommands[] = {
    {"ports", CliCommand::Ports},
    {"connect", CliCommand::Connect},
    {"update", CliCommand::Update},
    {"fleet", CliCommand::Fleet},
    {"history", CliCommand::History},
    {"check", CliCommand::Check},
    {"version", CliCommand::Version},
};

// A count from 1 to `max`, decimal digits only.
bool ParseCount(const std::string& text, unsigned max, unsigned& number) {
    // Six digits keep the value at 999999 or less, so the multiplication cannot overflow before it
    // is compared with max. A larger max would need this limit raised too.
    if (text.empty() || text.size() > 6) return false;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value < 1 || value > max) return false;
    number = value;
    return true;
}

// Whether the digits of a matched date form name a day of the calendar and a
// time of that day ("2026-13-45" and "T24:00" name none).
bool IsRealDate(const std::string& t) {
    // Reads a field by its fixed place, which works because IsHistoryDate has already matched the
    // form: in "2026-03-09T10:30" month is at 5, day at 8, hour at 11, minute at 14. Leading zeros
    // are harmless, atoi reads "09" as 9.
    const auto number = [&](size_t at, size_t digits) { return std::atoi(t.substr(at, digits).c_str()); };
    const int year = number(0, 4);
    const int month = number(5, 2);
    const int day = number(8, 2);
    // The month must be in range before it picks from kDays: month 0 would index before the table.
    if (month < 1 || month > 12 || day < 1) return false;
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // February gets its extra day here: 2024-02-29 passes as 28 + 1, while 1900-02-29 fails
    // because 1900 divides by 100 but not by 400.
    if (day > kDays[month - 1] + (month == 2 && leap ? 1 : 0)) return false;
    // The length tells which fields exist: 10 characters are a day alone, 16 add hour and minute,
    // 19 add the seconds. A shorter text must not be asked for a field it lacks.
    if (t.size() > 10 && (number(11, 2) > 23 || number(14, 2) > 59)) return false;
    return t.size() <= 16 || number(17, 2) <= 59;
}

// A day "YYYY-MM-DD", optionally with a time "THH:MM" or "THH:MM:SS" and a
// final "Z": the forms that compare with the history's UTC times as texts.
bool IsHistoryDate(const std::string& text) {
    // In a form, 'd' stands for one digit and every other character for itself.
    static const char* const kForms[] = {"dddd-dd-dd", "dddd-dd-ddTdd:dd", "dddd-dd-ddTdd:dd:dd"};
    std::string t = text;
    // Only the copy loses the Z. "2026-03-09Z" has 11 characters and becomes a plain day; a text
    // of 10 characters keeps its last one, which must then be a digit.
    if (t.size() > 10 && t.back() == 'Z') t.pop_back();
    for (const char* form : kForms) {
        const std::string f = form;
        // The three lengths differ, so at most one form is compared, and equal lengths keep t[i]
        // within the text.
        if (f.size() != t.size()) continue;
        bool match = true;
        for (size_t i = 0; i < f.size() && match; ++i) {
            match = f[i] == 'd' ? (t[i] >= '0' && t[i] <= '9') : t[i] == f[i];
        }
        if (match) return IsRealDate(t);
    }
    return false;
}

}  // namespace

bool SplitDottedAddress(const std::string& text, std::array<std::string, 4>& octets) {
    std::array<std::string, 4> parts;
    size_t part = 0;
    for (char c : text) {
        if (c == '.') {
            // An empty part refuses "1..2" and a leading dot. The increment sits in the test so
            // that a fourth dot is refused at once; part never stays at 4, where parts would be
            // indexed past its end.
            if (parts[part].empty() || ++part == parts.size()) return false;
        } else if (c >= '0' && c <= '9') {
            // Counts characters, not value: "001" is accepted, "0001" is not. It also keeps the
            // number small enough for atoi below.
            if (parts[part].size() == 3) return false;
            parts[part] += c;
        } else {
            return false;
        }
    }
    // "1.2.3" ends with part at 2, and "1.2.3." reaches 3 but leaves the last text empty. The
    // earlier parts were checked when their dots came.
    if (part != 3 || parts[3].empty()) return false;
    for (const auto& p : parts) {
        if (std::atoi(p.c_str()) > 255) return false;
    }
    // The texts go out as typed, so "010" stays "010" rather than becoming "10".
    octets = parts;
    return true;
}

bool ParseCliOptions(const std::vector<std::string>& args, CliOptions& options, std::string& error) {
    // Starts from the defaults, so a successful parse replaces what the caller's options held
    // instead of adding to it.
    CliOptions parsed;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Options with a value take it from "--opt=value" or from the next word.
        std::string name = arg;
        std::optional<std::string> inlineValue;
        // Only words with two dashes are split, and at the first '=': "--slot=3=NAME" gives the
        // name "--slot" and the value "3=NAME". "-h=x" stays whole and ends as an unknown option.
        if (arg.rfind("--", 0) == 0) {
            const size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                name = arg.substr(0, eq);
                inlineValue = arg.substr(eq + 1);
            }
        }
        // Fetches the value for the current option. "--opt=" yields an empty text and still
        // succeeds, so options that cannot use an empty value test for it themselves.
        auto value = [&](std::string& out) {
            if (inlineValue) {
                out = *inlineValue;
                return true;
            }
            if (i + 1 >= args.size()) {
                error = "option " + name + " needs a value";
                // A bare --version most likely asked for the program's own.
                if (name == "--version") error += " (the program's own version: trtqupdate-cli version)";
                return false;
            }
            // Moves the loop's own index, so the word is not looked at again as an option or
            // command. It is taken whatever it looks like: "--history --json" names a file
            // "--json".
            out = args[++i];
            return true;
        };
        // Refuses "--json=1" instead of dropping the value unnoticed.
        auto flag = [&]() {
            if (inlineValue) {
                error = "option " + name + " takes no value";
                return false;
            }
            return true;
        };

        std::string v;
        if (name == "--help" || name == "-h") {
            if (!flag()) return false;
            // Parsing goes on after this, so a wrong word later on the line is still reported
            // instead of the help.
            parsed.help = true;
        } else if (name == "-V") {
            // The program's own version; --version NAME stays the firmware entry scripts use.
            if (parsed.command != CliCommand::None && parsed.command != CliCommand::Version) {
                error = "-V is a command of its own";
                return false;
            }
            // "ports -V" is refused just above, "-V ports" as an unexpected argument further down,
            // and -V with other options by the word count after the loop.
            parsed.command = CliCommand::Version;
        } else if (name == "--port") {
            if (!value(v)) return false;
            unsigned n = 0;
            if (!ParsePortNumber(v, n)) {
                error = "--port wants a COM number from 1 to 99, not '" + v + "'";
                return false;
            }
            // A repeated --port overwrites the earlier one: "--port 3 --port 5" selects 5.
            parsed.port = n;
        } else if (name == "--com") {
            if (!value(v)) return false;
            // Asked before the text is parsed, so where mappings do not exist even a well-formed
            // N=PATH gets this reason.
            if (!ComMappingSupported()) {
                error = "--com is not available here: \"COM n\" is the system's port COMn itself (use --port N)";
                return false;
            }
            unsigned n = 0;
            std::string path;
            if (!ParseComMapping(v, n, path)) {
                error = "--com wants N=PATH, not '" + v + "'";
                return false;
            }
            // Repeats are all kept in order; two mappings of the same number are not sorted out
            // here.
            parsed.comMaps.emplace_back(n, path);
        } else if (name == "--device") {
            if (!value(v)) return false;
            if (!ComMappingSupported()) {
                error = "--device is not available here: \"COM n\" is the system's port COMn itself (use --port N)";
                return false;
            }
            if (v.empty()) {
                error = "--device wants a device path";
                return false;
            }
            parsed.device = v;
            // device holds only the last path, this list each of them. The checks after the loop
            // use the list to see whether fleet has targets and to refuse a second one elsewhere.
            // The --tftp branch keeps the same pair.
            parsed.deviceTargets.push_back(v);
        } else if (name == "--tftp") {
            if (!value(v)) return false;
            std::array<std::string, 4> octets;
            if (!SplitDottedAddress(v, octets)) {
                error = "--tftp wants an address A.B.C.D, not '" + v + "'";
                return false;
            }
            parsed.tftp = octets;
            parsed.tftpTargets.push_back(v);
        } else if (name == "--targets") {
            if (!value(v)) return false;
            // Unlike --port, where the last one wins, a second --targets is an error, so no target
            // list is silently dropped.
            if (v.empty() || parsed.targetsFile) {
                error = "--targets wants one file";
                return false;
            }
            parsed.targetsFile = v;
        } else if (name == "--jobs") {
            if (!value(v)) return false;
            unsigned n = 0;
            if (!ParseCount(v, 64, n)) {
                error = "--jobs wants a number from 1 to 64, not '" + v + "'";
                return false;
            }
            parsed.jobs = n;
        } else if (name == "--json") {
            if (!flag()) return false;
            parsed.json = true;
        } else if (name == "--progress-fd") {
            if (!value(v)) return false;
            unsigned n = 0;
            // 0 to 2 are the standard streams: steps must not mix into them.
            if (!ParseCount(v, 1023, n) || n < 3) {
                error = "--progress-fd wants a descriptor from 3 to 1023, not '" + v + "'";
                return false;
            }
            // At most 1023 by now, so the conversion to int loses nothing.
            parsed.progressFd = static_cast<int>(n);
        } else if (name == "--base-unit") {
            if (!flag()) return false;
            parsed.baseUnit = true;
        } else if (name == "--lowspeed") {
            if (!flag()) return false;
            parsed.lowSpeed = true;
        } else if (name == "--program-dir") {
            if (!value(v)) return false;
            if (v.empty()) {
                error = "--program-dir wants a directory";
                return false;
            }
            parsed.programDir = v;
        } else if (name == "--version") {
            if (!value(v)) return false;
            if (v.empty()) {
                error = "--version wants the name of a version entry";
                return false;
            }
            parsed.version = v;
        } else if (name == "--slot") {
            if (!value(v)) return false;
            const size_t eq = v.find('=');
            unsigned n = 0;
            // "3=" fails for its missing name, "=NAME" for its empty number, and "12=NAME" parses
            // as a port number but exceeds slot 9. Only the first '=' separates, so the name may
            // contain more of them.
            if (eq == std::string::npos || eq + 1 == v.size() || !ParsePortNumber(v.substr(0, eq), n) || n > 9) {
                error = "--slot wants N=NAME with a slot from 1 to 9, not '" + v + "'";
                return false;
            }
            // For "3=NAME" the '=' is at 1, so slot 3 is paired with the text from 2 on. Whether
            // NAME exists in a version list is not checked here.
            parsed.slotVersions.emplace_back(n, v.substr(eq + 1));
        } else if (name == "--skip-slot") {
            if (!value(v)) return false;
            unsigned n = 0;
            if (!ParsePortNumber(v, n) || n > 9) {
                error = "--skip-slot wants a slot from 1 to 9, not '" + v + "'";
                return false;
            }
            parsed.skippedSlots.push_back(n);
        } else if (name == "--yes" || name == "--no") {
            if (!flag()) return false;
            const BoxAnswer a = name == "--yes" ? BoxAnswer::Yes : BoxAnswer::No;
            // Giving the same answer twice is allowed; only a contradiction is refused, in
            // whichever order the two come.
            if (parsed.answer && *parsed.answer != a) {
                error = "--yes and --no exclude each other";
                return false;
            }
            parsed.answer = a;
        } else if (name == "--history") {
            if (!value(v)) return false;
            if (v.empty()) {
                error = "--history wants a file";
                return false;
            }
            parsed.historyFile = v;
        } else if (name == "--trace" || name == "--trace-append") {
            if (!value(v)) return false;
            if (v.empty()) {
                error = name + " wants a file";
                return false;
            }
            // Both spellings share one file, and the last one decides file and mode together:
            // "--trace-append a --trace b" traces to b without appending.
            parsed.traceFile = v;
            parsed.traceAppend = name == "--trace-append";
        } else if (name == "--no-history") {
            if (!flag()) return false;
            parsed.noHistory = true;
        } else if (name == "--no-verify") {
            if (!flag()) return false;
            parsed.noVerify = true;
        } else if (name == "--since") {
            if (!value(v)) return false;
            if (!IsHistoryDate(v)) {
                error = "--since wants a UTC date YYYY-MM-DD[THH:MM[:SS]], not '" + v + "'";
                return false;
            }
            // Stored as typed, a final Z included; IsHistoryDate only judged it.
            parsed.since = v;
        } else if (arg.size() > 1 && arg[0] == '-') {
            // A lone "-" does not come here, it is treated as a plain word below. The message uses
            // name, so a value after '=' is not repeated.
            error = "unknown option " + name;
            return false;
        } else {
            // Once check has been read, plain words are paths, even "ports" or "update". This has
            // to precede the test for a second command, which would refuse them.
            if (parsed.command == CliCommand::Check) {
                parsed.checkPaths.push_back(arg);
                continue;
            }
            if (parsed.command != CliCommand::None) {
                error = "unexpected argument '" + arg + "'";
                return false;
            }
            bool known = false;
            for (const auto& c : kCommands) {
                if (arg == c.name) {
                    parsed.command = c.command;
                    known = true;
                }
            }
            if (!known) {
                error = "unknown command '" + arg + "'";
                return false;
            }
        }
    }

    // Help comes before the checks of combinations, so it works without a command and beside
    // options that would otherwise exclude each other.
    if (parsed.help) {
        options = parsed;
        return true;
    }
    if (parsed.command == CliCommand::None) {
        error = "no command given (ports, connect, update, fleet, history or check)";
        return false;
    }
    if (parsed.command == CliCommand::Version) {
        // Counts the words themselves, which covers every option without listing them: "version"
        // or "-V" alone gives 1, "version --json" gives 2.
        if (args.size() != 1) {
            error = "version takes no options";
            return false;
        }
        options = parsed;
        return true;
    }
    // This check and the next stand before the fleet branch because that branch returns; a rule
    // that must hold for fleet too cannot be placed after it.
    if (parsed.traceFile && (parsed.command == CliCommand::History || parsed.command == CliCommand::Check)) {
        error = "--trace belongs to the commands that talk to a module (ports, connect, update, fleet)";
        return false;
    }
    if (parsed.historyFile && parsed.noHistory) {
        error = "--history and --no-history exclude each other";
        return false;
    }
    if (parsed.command == CliCommand::Fleet) {
        // Fleet is settled within this branch, since the rules for a single target below would
        // refuse its lists. A new option that makes no sense for several modules has to be added
        // to this condition.
        if (parsed.port || !parsed.comMaps.empty() || parsed.baseUnit || !parsed.slotVersions.empty() ||
            !parsed.skippedSlots.empty() || parsed.progressFd || parsed.since) {
            error = "fleet takes its targets from --tftp, --device and --targets only, each a single module";
            return false;
        }
        // One source is enough. The targets file is not opened here, so an empty or unreadable one
        // passes this check.
        if (parsed.tftpTargets.empty() && parsed.deviceTargets.empty() && !parsed.targetsFile) {
            error = "say which modules to update: --tftp A.B.C.D, --device PATH or --targets FILE";
            return false;
        }
        options = parsed;
        return true;
    }
    if (parsed.targetsFile || parsed.jobs) {
        error = "--targets and --jobs belong to the fleet command";
        return false;
    }
    if (parsed.tftpTargets.size() + parsed.deviceTargets.size() > 1) {
        error = "one --device or --tftp only: several modules are updated with fleet";
        return false;
    }
    if ((parsed.command == CliCommand::Ports || parsed.command == CliCommand::Check) && parsed.json) {
        error = "--json belongs to connect, update, fleet and history";
        return false;
    }
    if (parsed.progressFd && parsed.command != CliCommand::Connect && parsed.command != CliCommand::Update) {
        error = "--progress-fd belongs to connect and update";
        return false;
    }
    if (parsed.noHistory && parsed.command != CliCommand::Update && parsed.command != CliCommand::Fleet) {
        error = "--no-history belongs to the update and fleet commands";
        return false;
    }
    if (parsed.noVerify && parsed.command != CliCommand::Update && parsed.command != CliCommand::Fleet) {
        error = "--no-verify belongs to the update and fleet commands";
        return false;
    }
    if (parsed.historyFile && parsed.command != CliCommand::Update && parsed.command != CliCommand::History &&
        parsed.command != CliCommand::Fleet) {
        error = "--history belongs to the update, fleet and history commands";
        return false;
    }
    if (parsed.since && parsed.command != CliCommand::History) {
        error = "--since belongs to the history command";
        return false;
    }
    // Set for history alone; the command must be known first, as --json may come before it.
    parsed.historyJson = parsed.command == CliCommand::History && parsed.json;
    if (parsed.command == CliCommand::History || parsed.command == CliCommand::Check) {
        // Neither talks to a module. For history, --device picks the entries
        // whose device path or address contains the text.
        if (parsed.command == CliCommand::History) {
            // The text has to leave device before the test below, which refuses a device. For
            // "history --device USB0" the filter becomes "USB0" and device is empty; with check it
            // stays set and is refused. The filter is not made absolute later either, so it
            // remains a fragment to search for.
            parsed.deviceFilter = parsed.device;
            parsed.device.reset();
        }
        // Lists what the earlier checks let through for these two commands. --program-dir is
        // refused for history only, because check reads the update folders under it.
        if (parsed.port || parsed.device || parsed.tftp || parsed.baseUnit || parsed.lowSpeed || parsed.answer ||
            !parsed.comMaps.empty() || parsed.version || !parsed.slotVersions.empty() ||
            !parsed.skippedSlots.empty() || (parsed.command == CliCommand::History && parsed.programDir)) {
            error = parsed.command == CliCommand::History
                        ? "history takes only --json, --since, --device and --history"
                        : "check takes only --program-dir and paths";
            return false;
        }
        options = parsed;
        return true;
    }
    // Each kind counts once, so 0 means no module was named and 2 or 3 that the choice is
    // ambiguous.
    const int targets = (parsed.port ? 1 : 0) + (parsed.device ? 1 : 0) + (parsed.tftp ? 1 : 0);
    if (targets > 1) {
        error = "--port, --device and --tftp exclude each other";
        return false;
    }
    // ports may run without a target, though it accepts one.
    if (parsed.command != CliCommand::Ports && targets == 0) {
        error = "say where the module is: --port N, --device PATH or --tftp A.B.C.D";
        return false;
    }
    if (parsed.tftp && parsed.baseUnit) {
        error = "--tftp and --base-unit exclude each other";
        return false;
    }
    // Slot choices need both the base unit and the update command: "connect --base-unit --slot
    // 1=X" fails as surely as "update --slot 1=X" does.
    if ((!parsed.slotVersions.empty() || !parsed.skippedSlots.empty()) &&
        (!parsed.baseUnit || parsed.command != CliCommand::Update)) {
        error = "--slot and --skip-slot belong to update --base-unit";
        return false;
    }
    // Stands before the next check, so --version with --base-unit gets the hint to use --slot
    // whatever the command is.
    if (parsed.version && parsed.baseUnit) {
        error = "with --base-unit the versions are chosen per slot (--slot N=NAME)";
        return false;
    }
    if (parsed.version && parsed.command != CliCommand::Update) {
        error = "--version belongs to the update command";
        return false;
    }
    options = parsed;
    return true;
}

void MakePathOptionsAbsolute(CliOptions& options) {
    // Bound by reference, so the assignment changes the stored pair and not a copy.
    for (auto& [number, path] : options.comMaps) path = AbsolutePath(path);
    // device and deviceTargets hold separate copies of the same path, so both are converted;
    // otherwise they would name different files after a change of directory.
    if (options.device) options.device = AbsolutePath(*options.device);
    for (std::string& path : options.deviceTargets) path = AbsolutePath(path);
    // Pointers to the options themselves let one loop rewrite them in place. An option that was
    // not given stays empty and does not become the current directory.
    for (std::optional<std::string>* path :
         {&options.targetsFile, &options.historyFile, &options.programDir, &options.traceFile}) {
        if (*path) *path = AbsolutePath(**path);
    }
}

// One literal written by hand: neither kCommands nor the option branches feed it, so a new
// command, option or limit has to be entered here as well. The text is only returned, the caller
// picks the stream.
std::string CliUsage() {
    return "usage: trtqupdate-cli ports   [--com N=PATH]...\n"
           "       trtqupdate-cli connect TARGET [options]\n"
           "       trtqupdate-cli update  TARGET [options] [--history FILE | --no-history]\n"
           "       trtqupdate-cli fleet   FLEET-TARGETS [--jobs N] [--program-dir DIR] [--version NAME] [--yes]\n"
           "       trtqupdate-cli history [--json] [--since DATE] [--device TEXT] [--history FILE]\n"
           "       trtqupdate-cli check   [--program-dir DIR] [PATH...]\n"
           "       trtqupdate-cli version | -V\n"
           "\n"
           "TARGET (one of):\n"
           "  --port N            the serial port COM N\n"
           "  --device PATH       map a free COM number to PATH and select it\n"
           "  --tftp A.B.C.D      network mode: the module's IP address\n"
           "\n"
           "options:\n"
           "  --com N=PATH        let COM N be the device PATH (repeatable)\n"
           "  --base-unit         the module sits in a TQ13A/TQ13B base unit\n"
           "  --lowspeed          stay at 19200 baud\n"
           "  --program-dir DIR   directory holding the update tree (default: the program's;\n"
           "                      installed: ~/.local/share/trtqupdate, then /srv/trtqupdate)\n"
           "  --version NAME      update to this entry of the version list (default: the preselected)\n"
           "  --slot N=NAME       base unit: update slot N to version entry NAME (repeatable)\n"
           "  --skip-slot N       base unit: leave slot N out (repeatable)\n"
           "  --yes | --no        the answer to every question (default: ask; without a terminal,\n"
           "                      or once a signal came, the answer that stops changing the module)\n"
           "  --no-verify         update, fleet: do not read the module again after the update\n"
           "  --json              one JSON document on stdout instead of the text\n"
           "  --progress-fd N     write the step and progress as JSON lines to descriptor N\n"
           "  --trace FILE        write every byte to and from the module to FILE (fleet:\n"
           "                      FILE-TARGET for each target, see docs/trace.md)\n"
           "  --trace-append FILE as --trace, adding to what FILE holds\n"
           "  --help              this text\n"
           "\n"
           "FLEET-TARGETS (any mix, each target updated by an update process of its own):\n"
           "  --tftp A.B.C.D      a network module (repeatable)\n"
           "  --device PATH       a module on this serial device (repeatable)\n"
           "  --targets FILE      one address or device path per line, '#' comments\n"
           "  --jobs N            update at most N targets at once (default: all, at most 8)\n"
           "\n"
           "History: every update run is appended as one JSON line to\n"
           "$XDG_STATE_HOME/trtqupdate/history.jsonl (default ~/.local/state/...);\n"
           "--history FILE uses FILE instead, --no-history writes nothing.\n"
           "The history command lists it (--json: as a JSON array); --since keeps the runs\n"
           "from a UTC date YYYY-MM-DD[THH:MM[:SS]] on, --device those whose device path\n"
           "or address contains TEXT.\n"
           "\n"
           "The version command (or -V) prints the program's own version.\n"
           "\n"
           "The check command reads update folders and data files without a module\n"
           "(default: every folder of the program directory) and prints one\n"
           "'path:line: problem' per problem; exit status 1 when there was any.\n"
           "\n"
           "Boxes are written to stderr as 'caption: text'. The last line on stdout is\n"
           "'RESULT n': 0 success, else the error code of the first error box, or 1.\n"
           "After a serial update the module (or each updated slot) is read again at 19200\n"
           "and its version compared with the file's: RESULT 3001 when it reports another\n"
           "version, 3002 when it does not answer; --no-verify skips this ('updated, not\n"
           "verified'). A network update fails with 3001 when the module's last\n"
           "identification in the run shows another version than the file's.\n"
           "Ctrl-C is the Escape key: its question answered Yes, a signal, or Ctrl-C during\n"
           "the erase or the programming ends the run aborted, never with RESULT 0.\n"
           "Exit status: 0 success, 1 failure, 2 usage error.\n";
}

// Adds the line end itself, so the problem is passed without one.
std::string CliUsageError(const std::string& problem) {
    return "trtqupdate-cli: " + problem + " (see trtqupdate-cli --help)\n";
}
