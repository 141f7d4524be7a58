/*
 * Passes the terminal window's update runs on to the history recorder, and prints that history or
 * the findings of the tree check. For a run, the start marks where its boxes begin in the window's
 * list, and the end hands the boxes from there on to the recorder. The history command reads the
 * file whole, filters it line by line, and writes a JSON array or a padded table. Results go to
 * `out` and remarks to `err`, so a JSON document is never mixed with messages.
 */
#include "cli/history_command.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <ostream>
#include <sstream>
#include <vector>

#include "cli/render.h"
#include "common/outside_file.h"
#include "cli/tree_check.h"

TerminalHistory::TerminalHistory(TerminalWindow& wnd, std::string path, std::function<void(const std::string&)> warn)
    : m_wnd(wnd), m_recorder(std::move(path), "terminal", std::move(warn)) {
    // Set before a run can start: the recorder then holds the line of a finished run back until
    // Settle() has amended the entry.
    m_recorder.SetDeferred(true);
}

void TerminalHistory::UpdateRunStarted(CTR02UpdateDlg& dlg) {
    // The window's list also holds boxes from before this run. With 3 boxes already there, the
    // run's own begin at boxes[3].
    m_firstBox = m_wnd.Boxes().size();
    m_recorder.UpdateRunStarted(dlg);
}

void TerminalHistory::UpdateRunEnded(CTR02UpdateDlg& dlg, const UpdateRun& run) {
    const std::vector<ShownBox>& boxes = m_wnd.Boxes();
    // The boxes must reach the recorder before it is told that the run ended.
    for (size_t i = m_firstBox; i < boxes.size(); ++i) m_recorder.BoxShown(boxes[i].text, boxes[i].caption, boxes[i].icon);
    m_recorder.UpdateRunEnded(dlg, run);
}

std::string HistoryPathOf(const CliOptions& options) { return options.historyFile.value_or(DefaultHistoryPath()); }

namespace {

// Without a newline, find() gives npos and substr() returns the whole text.
std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// A table stays readable whatever a line holds (a cut file, another
// program's text); the whole text is in --json.
constexpr size_t kCellWidth = 40;
constexpr size_t kNoteWidth = 120;

// `text` made showable and cut to `width`. Escaping only lengthens a text, so
// a few bytes beyond the width are all that need escaping.
std::string Cell(const std::string& text, size_t width = kCellWidth) {
    // Cutting first keeps a huge text from being escaped in full. The 4 extra bytes leave a longer
    // text still over `width`, so CutText has something to cut: of 1000 bytes, 44 are escaped and
    // then cut to 40.
    return CutText(ShowableText(text.substr(0, width + 4), false), width);
}

std::string Duration(int64_t ms) {
    char text[32];
    if (ms < 60000) {
        // 4300 ms gives "4.3 s"; from one minute on the other form is used, so 125000 ms gives
        // "2:05 min".
        std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(ms) / 1000.0);
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld min", static_cast<long long>(ms / 60000),
                      static_cast<long long>(ms / 1000 % 60));
    }
    return text;
}

std::string Target(const HistoryEntry& e) {
    if (e.port.empty()) return e.device;
    return e.port + " " + e.device;
}

// Columns padded to their widest cell (cells are already made showable).
void PrintTable(const std::vector<std::vector<std::string>>& rows, const std::vector<std::vector<std::string>>& notes,
                std::ostream& out) {
    std::vector<size_t> width;
    for (const auto& row : rows) {
        width.resize(std::max(width.size(), row.size()));
        for (size_t c = 0; c < row.size(); ++c) width[c] = std::max(width[c], row[c].size());
    }
    for (size_t r = 0; r < rows.size(); ++r) {
        std::string line;
        for (size_t c = 0; c < rows[r].size(); ++c) {
            line += rows[r][c];
            // The widest cell sets the column, so the subtraction cannot go below zero: a 4-byte
            // cell in a column of 10 gets 8 spaces. The last cell gets none, which avoids trailing
            // blanks.
            if (c + 1 < rows[r].size()) line += std::string(width[c] - rows[r][c].size() + 2, ' ');
        }
        out << line << '\n';
        // `notes` is indexed by row without a check, so it needs an entry for each row, the header
        // included.
        for (const std::string& note : notes[r]) out << "    " << note << '\n';
    }
}

}  // namespace

int RunHistoryCommand(const CliOptions& options, std::ostream& out, std::ostream& err) {
    const std::string path = HistoryPathOf(options);
    if (path.empty()) {
        err << "trtqupdate-cli: no home directory known: give --history FILE\n";
        return 1;
    }
    const OutsideFileRead file = ReadOutsideFile(path, kMaxHistoryFileBytes);
    if (!file) {
        // A file that does not exist yet counts as an empty history, so the status is 0 and --json
        // still yields a valid array.
        if (file.fault == OutsideFileFault::Missing) {
            err << "trtqupdate-cli: no update history yet (" << ShowableText(path, false) << ")\n";
            if (options.historyJson) out << "[]\n";
            return 0;
        }
        err << "trtqupdate-cli: " << ShowableText(path, false) << ": " << file.reason << '\n';
        return 1;
    }
    std::istringstream in(file.bytes);
    std::string since = options.since.value_or("");
    // Times are compared as texts, and ':' sorts before 'Z'. With the 'Z' kept,
    // "2026-01-05T10:00Z" would drop an entry of "2026-01-05T10:00:30Z", although that is later.
    if (!since.empty() && since.back() == 'Z') since.pop_back();

    std::vector<HistoryEntry> entries;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        // Counted before blank lines are skipped, so the number in a message is the line's place
        // in the file.
        ++number;
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        std::string error;
        std::optional<HistoryEntry> entry = ParseHistoryLine(line, error);
        if (!entry) {
            err << ShowableText(path, false) << ':' << number << ": malformed history line skipped: " << error << '\n';
            continue;
        }
        if (!since.empty() && entry->time < since) continue;
        if (options.deviceFilter && entry->device.find(*options.deviceFilter) == std::string::npos &&
            entry->port.find(*options.deviceFilter) == std::string::npos)
            continue;
        entries.push_back(std::move(*entry));
    }

    if (options.historyJson) {
        out << "[";
        // The separator goes before an entry, never after the last. Without entries the output is
        // just "[]".
        for (size_t i = 0; i < entries.size(); ++i) out << (i ? ",\n " : "\n ") << FormatHistoryLine(entries[i]);
        out << (entries.empty() ? "]\n" : "\n]\n");
        return 0;
    }
    std::vector<std::vector<std::string>> rows = {
        {"Time", "Front end", "Device", "Before", "After", "File", "Result", "Duration"}};
    // The one empty list belongs to the header row and keeps `notes` in step with `rows`.
    std::vector<std::vector<std::string>> notes(1);
    for (const HistoryEntry& e : entries) {
        rows.push_back({Cell(e.time), Cell(e.frontEnd), Cell(Target(e)), Cell(e.before), Cell(e.after),
                        Cell(e.file.empty() ? "-" : e.file), std::to_string(e.result), Duration(e.durationMs)});
        std::vector<std::string> lines;
        if (!e.error.empty()) lines.push_back("error: " + Cell(FirstLine(e.error), kNoteWidth));
        for (const HistorySlot& s : e.slotList) {
            lines.push_back(CutText("slot " + std::to_string(s.slot) + " " + Cell(s.type) + " " + Cell(s.version) +
                                        (s.file.empty() ? "" : " -> " + Cell(s.file)) + ": " + Cell(s.state),
                                    kNoteWidth));
        }
        notes.push_back(std::move(lines));
    }
    PrintTable(rows, notes, out);
    return 0;
}

int RunCheckCommand(const CliOptions& options, const std::string& defaultProgramDir, std::ostream& out,
                    std::ostream& err) {
    const std::string programDir = options.programDir.value_or(defaultProgramDir);
    const std::vector<TreeFinding> findings = CheckUpdateTrees(programDir, options.checkPaths);
    int problems = 0;
    for (const TreeFinding& finding : findings) {
        out << ShowableText(FormatFinding(finding), false) << '\n';
        // A finding that is no problem is printed too, but does not change the exit status.
        if (finding.problem) ++problems;
    }
    if (problems == 0) {
        err << "trtqupdate-cli: no problems found\n";
        return 0;
    }
    err << "trtqupdate-cli: " << problems << (problems == 1 ? " problem" : " problems") << " found\n";
    return 1;
}
