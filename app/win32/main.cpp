// trtqupdate.exe: the Windows window of TRTQUpdate.
//   --program-dir DIR take the update trees from DIR instead of the program's folder
//   --history FILE    keep the update history in FILE; --no-history keeps none
//   --trace FILE      write the wire trace of the session to FILE
// Not in the usage text: --dump-controls FILE writes the window's controls as
// the window system sees them and ends (for the tests under wine).
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/TR02UpdateApp.h"
#include "app/TR02UpdateDlg.h"
#include "app/update_history.h"
#include "app/win32/win32_dialog_window.h"
#include "common/win32_text.h"
#include "common/wire_trace.h"
#include "updatefiles/paths.h"

#include <shellapi.h>

namespace {

constexpr const char* kUsage =
    "usage: trtqupdate [--program-dir DIR] [--history FILE | --no-history] [--trace FILE]\n"
    "  --program-dir DIR  folder holding the update trees (default: the program's)\n"
    "  --history FILE     append each update run to FILE\n"
    "                     (default: %LOCALAPPDATA%\\trtqupdate\\history.jsonl)\n"
    "  --no-history       keep no update history\n"
    "  --trace FILE       write every byte to and from the module to FILE\n";

// A window program has no console of its own: its words go to the console it
// was started from, or, started from Explorer, into a box.
void Say(const std::string& text, bool error) {
    HANDLE handle = GetStdHandle(error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
        std::fputs(text.c_str(), error ? stderr : stdout);
        std::fflush(error ? stderr : stdout);
        return;
    }
    if (AttachConsole(ATTACH_PARENT_PROCESS)) {
        HANDLE console = CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (console != INVALID_HANDLE_VALUE) {
            const std::wstring wide = WideFromUtf8(text);
            DWORD written = 0;
            WriteConsoleW(console, wide.c_str(), static_cast<DWORD>(wide.size()), &written, nullptr);
            CloseHandle(console);
            return;
        }
    }
    MessageBoxW(nullptr, WideFromUtf8(text).c_str(), L"trtqupdate", MB_OK | (error ? MB_ICONERROR : MB_ICONINFORMATION));
}

struct WindowOptions {
    bool help = false;
    std::string programDir;
    std::string historyFile;
    bool noHistory = false;
    std::string traceFile;
    std::string dumpControls;
};

// Checks every argument before anything else happens. Returns the exit
// status to end with, or -1 to go on.
int ParseArguments(const std::vector<std::string>& args, WindowOptions& options) {
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        bool missing = false;
        auto value = [&](const char* name, std::string& into) {
            const std::string prefix = std::string(name) + "=";
            if (arg.rfind(prefix, 0) == 0) {
                into = arg.substr(prefix.size());
                return true;
            }
            if (arg != name) return false;
            if (i + 1 >= args.size()) {
                missing = true;
                return true;
            }
            into = args[++i];
            return true;
        };
        std::string v;
        if (arg == "--help" || arg == "-h" || arg == "/?") {
            options.help = true;
        } else if (value("--com", v)) {
            // "COM n" is the system's own port COMn here; nothing maps it.
            Say("trtqupdate: --com is not available on Windows: \"COM n\" is the port COMn itself\n", true);
            return 2;
        } else if (value("--program-dir", v)) {
            if (missing) return Say("trtqupdate: --program-dir needs a value\n", true), 2;
            options.programDir = AbsolutePath(v);
        } else if (value("--history", v)) {
            if (missing) return Say("trtqupdate: --history needs a value\n", true), 2;
            if (v.empty()) return Say("trtqupdate: --history wants a file\n", true), 2;
            options.historyFile = AbsolutePath(v);
        } else if (arg == "--no-history") {
            options.noHistory = true;
        } else if (value("--trace", v)) {
            if (missing || v.empty()) return Say("trtqupdate: --trace wants a file\n", true), 2;
            options.traceFile = AbsolutePath(v);
        } else if (value("--dump-controls", v)) {
            if (missing || v.empty()) return Say("trtqupdate: --dump-controls needs a file\n", true), 2;
            options.dumpControls = AbsolutePath(v);
        } else {
            Say("trtqupdate: unknown option \"" + arg + "\"\n" + kUsage, true);
            return 2;
        }
    }
    if (options.noHistory && !options.historyFile.empty()) {
        Say("trtqupdate: --history and --no-history exclude each other\n", true);
        return 2;
    }
    if (options.help) {
        Say(kUsage, false);
        return 0;
    }
    if (!options.programDir.empty()) {
        std::string error;
        if (!CTR02UpdateApp::CheckProgramDirectory(options.programDir, error)) {
            Say("trtqupdate: " + error + "\n", true);
            return 2;
        }
    }
    return -1;
}

// The window with the update history: it sees every box it shows and hands
// the dialog it runs the recorder, which writes one line per Update run.
class HistoryWindow : public Win32DialogWindow {
public:
    HistoryWindow(HINSTANCE instance, UpdateHistoryRecorder* recorder)
        : Win32DialogWindow(instance), m_recorder(recorder) {}

    BoxAnswer MessageBox(const std::string& text, const std::string& caption, BoxIcon icon,
                         BoxButtons buttons) override {
        if (m_recorder) m_recorder->BoxShown(text, caption, icon);
        return Win32DialogWindow::MessageBox(text, caption, icon, buttons);
    }
    void DoModal(CTR02UpdateDlg& dlg) override {
        if (m_recorder) dlg.SetUpdateRunObserver(m_recorder);
        Win32DialogWindow::DoModal(dlg);
    }

private:
    UpdateHistoryRecorder* m_recorder;
};

// The console's events, when the window was started from one: Ctrl-C,
// Ctrl-Break, its close and the log-off and shut-down. The handler runs on a
// thread of its own; it hands the event to the window's thread and, for the
// events after which the system ends the process, holds that until the
// window has ended its run (the system gives it a few seconds in any case).
HWND g_window = nullptr;
HANDLE g_windowEnded = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        PostMessageW(g_window, Win32DialogWindow::kEndingMessage, 0, 0);
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        PostMessageW(g_window, Win32DialogWindow::kEndingMessage, 0, 0);
        WaitForSingleObject(g_windowEnded, INFINITE);
        return TRUE;
    default: return FALSE;
    }
}

std::vector<std::string> Arguments() {
    std::vector<std::string> args;
    int argc = 0;
    if (LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc)) {
        for (int i = 0; i < argc; ++i) args.push_back(Utf8FromWide(argv[i]));
        LocalFree(argv);
    }
    return args;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    WindowOptions options;
    if (const int status = ParseArguments(Arguments(), options); status >= 0) return status;
    if (!options.traceFile.empty()) {
        std::string error;
        if (!wire_trace::Open(options.traceFile, error)) return Say("trtqupdate: " + error + "\n", true), 2;
    }

    std::optional<UpdateHistoryRecorder> history;
    if (!options.noHistory && options.dumpControls.empty()) {
        history.emplace(options.historyFile.empty() ? DefaultHistoryPath() : options.historyFile, "window",
                        [](const std::string& warning) { Say("trtqupdate: " + warning + "\n", true); });
    }
    HistoryWindow window(instance, history ? &*history : nullptr);
    if (!window.Created()) {
        Say("trtqupdate: the window could not be created\n", true);
        return 1;
    }
    if (!options.dumpControls.empty()) {
        // The window as built from the layout, before the dialog touches it.
        std::string error;
        if (!window.DumpControls(options.dumpControls, error)) {
            Say("trtqupdate: " + error + "\n", true);
            return 1;
        }
        return 0;
    }
    g_window = window.Handle();
    g_windowEnded = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    CTR02UpdateApp theApp(window);
    theApp.SetProgramDirectoryOverride(options.programDir);
    theApp.InitInstance();
    // The history is written and the port closed: a held console event may
    // let the system end the process now.
    if (g_windowEnded) SetEvent(g_windowEnded);
    return 0;
}
