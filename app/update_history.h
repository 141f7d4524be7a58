#pragma once
// The update history: one JSON line per Update run, appended to a file that
// both front ends share (and that several processes may append to at once).
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/TR02UpdateDlg.h"
#include "app/window.h"

struct HistorySlot {
    int slot = 0;  // 1 to 9
    std::string type;     // the row's type label
    std::string version;  // the row's "Ver.:" text before the run
    std::string file;     // chosen data file, below the program directory ("TQ424_/x2.22"); empty when not ticked
    std::string sha256;   // of that file; empty when not ticked or unreadable
    std::string state;    // "updated", "updated, not verified", "failed", "aborted", "declined", "skipped", "not started"
};

struct HistoryEntry {
    std::string time;      // UTC, "2026-12-15T23:41:07Z"
    std::string frontEnd;  // "window" or "terminal"
    std::string mode;      // "serial", "network" or "base-unit"
    std::string port;      // "COM 3"; empty in network mode
    std::string device;    // the serial device path, or the module's IP address
    std::string before;    // device text when the run started
    std::string after;     // device text at the run's end step
    std::string file;      // chosen data file, below the program directory ("TR49M_1a/TR49M V1.23")
    std::string sha256;    // of that file; empty when it could not be read
    int64_t result = 1;    // 0 success, else the code of the first failed step, else 1
    // The run's verdict in words: "updated", "updated, not verified",
    // "declined", "failed" or "aborted".
    std::string verdict;
    // The run read the module back and it reported the chosen file's version.
    bool verified = false;
    // Images the module kept because they are newer than the file's, each
    // with its version; empty when none (and then not written).
    std::string kept;
    std::string error;     // text of the first error box; empty when none was shown
    int64_t durationMs = 0;
    // What the programming of a serial run should have taken by the file's
    // records and the line rate; beside durationMs a slow line shows. 0 when
    // the run made no estimate (and then not written).
    int64_t estimatedMs = 0;
    std::vector<HistorySlot> slotList;  // base-unit mode only
};

// One line of the history (JSON, no line feed), and its reading. A line that
// is not a JSON object with a text "time" is refused with a reason.
std::string FormatHistoryLine(const HistoryEntry& entry);
std::optional<HistoryEntry> ParseHistoryLine(const std::string& line, std::string& error);

// Linux: $XDG_STATE_HOME/trtqupdate/history.jsonl, with ~/.local/state when
// the variable is unset or not absolute; empty when no home directory is
// known. Windows: %LOCALAPPDATA%\trtqupdate\history.jsonl; empty when the
// variable is unset or not absolute.
std::string DefaultHistoryPath();

// Appends `line` and a line feed with a single write on a file opened for
// appending only (O_APPEND; FILE_APPEND_DATA on Windows), so lines of
// processes appending at the same time never mix. Missing directories above
// the file are made (Linux: mode 0700, the file 0600). False with `error` set when the line could not be written whole.
bool AppendHistoryLine(const std::string& path, const std::string& line, std::string& error);

// Keeps the record of each Update run of one dialog and appends it at the
// run's end. Boxes are not visible to the dialog's observer; the front end
// hands each box it shows to BoxShown.
class UpdateHistoryRecorder : public UpdateRunObserver {
public:
    // `warn` gets one line when the history cannot be written (also when
    // `path` is empty: no place for it is known); the run itself is never
    // affected. A front end told not to keep a history installs no recorder.
    UpdateHistoryRecorder(std::string path, std::string frontEnd, std::function<void(const std::string&)> warn);

    void BoxShown(const std::string& text, const std::string& caption, BoxIcon icon);

    void UpdateRunStarted(CTR02UpdateDlg& dlg) override;
    void UpdateRunEnded(CTR02UpdateDlg& dlg, const UpdateRun& run) override;

    // The entry of the last run that ended (for tests and front ends).
    const std::optional<HistoryEntry>& LastEntry() const { return m_last; }

    // Deferred: the line of a run is written only by Settle, so that a front
    // end that checks the module after the run can record what it found.
    void SetDeferred(bool deferred) { m_deferred = deferred; }
    // Writes the line of the run that ended and is not yet written, after
    // `amend` changed its entry; does nothing when no such run is waiting.
    void Settle(const std::function<void(HistoryEntry&)>& amend);

private:
    std::string m_path;
    std::string m_frontEnd;
    std::function<void(const std::string&)> m_warn;
    bool m_running = false;
    HistoryEntry m_entry;
    std::chrono::steady_clock::time_point m_start;
    bool m_sawError = false;
    std::optional<HistoryEntry> m_last;
    bool m_deferred = false;
    bool m_unwritten = false;

    void Write();
};
