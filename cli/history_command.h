#pragma once
// The update history from the terminal: the recorder the update command
// installs, and the history and check commands.
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <string>

#include "app/update_history.h"
#include "cli/options.h"
#include "cli/terminal_window.h"

// Records each Update run of the terminal window; the boxes of the run are
// taken from the window, which keeps them all.
class TerminalHistory : public UpdateRunObserver {
public:
    TerminalHistory(TerminalWindow& wnd, std::string path, std::function<void(const std::string&)> warn);
    void UpdateRunStarted(CTR02UpdateDlg& dlg) override;
    void UpdateRunEnded(CTR02UpdateDlg& dlg, const UpdateRun& run) override;
    const UpdateHistoryRecorder& Recorder() const { return m_recorder; }
    // The line of a run is written once the terminal has its verdict (after
    // the look at the module): `amend` records it in the entry.
    void Settle(const std::function<void(HistoryEntry&)>& amend) { m_recorder.Settle(amend); }

private:
    TerminalWindow& m_wnd;
    UpdateHistoryRecorder m_recorder;
    size_t m_firstBox = 0;
};

// The history file the options name (--history), else the default one.
std::string HistoryPathOf(const CliOptions& options);

// `history`: the entries as a table (or a JSON array with --json) on `out`;
// malformed lines are reported on `err` and skipped. Exit status: 0, or 1
// when the file exists but cannot be read.
int RunHistoryCommand(const CliOptions& options, std::ostream& out, std::ostream& err);

// `check`: one "path:line: problem" per problem on `out`, a summary on `err`.
// Exit status 1 when any problem was found, else 0.
int RunCheckCommand(const CliOptions& options, const std::string& defaultProgramDir, std::ostream& out,
                    std::ostream& err);
