// The console of Windows: Ctrl-C and the close, log-off and shut-down events
// through a console control handler, the standard handles, the program's path.
#include <windows.h>
#include <io.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>

#include "cli/console.h"
#include "common/win32_text.h"

namespace {

// The handler runs on a thread of its own that the system starts for each event.
std::atomic<int> g_interrupts{0};
std::atomic<bool> g_interruptPending{false};
std::atomic<int> g_endingSignal{0};

void SetEnding(int signal) {
    int none = 0;
    g_endingSignal.compare_exchange_strong(none, signal);
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT: {
        int seen = g_interrupts.load();
        while (seen < 3 && !g_interrupts.compare_exchange_weak(seen, seen + 1)) {
        }
        const int count = std::min(seen + 1, 3);
        if (count == 1) {
            g_interruptPending = true;
            return TRUE;
        }
        if (count == 2) {
            SetEnding(SIGINT);
            return TRUE;
        }
        return FALSE;  // the third: the default handler ends the program at once
    }
    case CTRL_BREAK_EVENT:
        SetEnding(SIGBREAK);
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        // The system ends the process as soon as this returns (and after a few
        // seconds in any case): hold it, so that the run can end as an aborted
        // one does, line settings back and RESULT printed. The end of main
        // ends this thread with the process.
        SetEnding(SIGTERM);
        ::Sleep(INFINITE);
        return TRUE;
    default:
        return FALSE;
    }
}

HANDLE Handle(StdStream stream) {
    switch (stream) {
    case StdStream::In: return ::GetStdHandle(STD_INPUT_HANDLE);
    case StdStream::Out: return ::GetStdHandle(STD_OUTPUT_HANDLE);
    default: return ::GetStdHandle(STD_ERROR_HANDLE);
    }
}

void IgnoreInvalidParameter(const wchar_t*, const wchar_t*, const wchar_t*, unsigned, uintptr_t) {}

// What the console was like before: given back when the program ends.
UINT g_savedOutputCodePage = 0;
DWORD g_savedModes[2] = {};
bool g_modeSaved[2] = {};

void RestoreConsole() {
    if (g_savedOutputCodePage != 0) ::SetConsoleOutputCP(g_savedOutputCodePage);
    const HANDLE handles[2] = {::GetStdHandle(STD_OUTPUT_HANDLE), ::GetStdHandle(STD_ERROR_HANDLE)};
    for (int i = 0; i < 2; ++i)
        if (g_modeSaved[i]) ::SetConsoleMode(handles[i], g_savedModes[i]);
}

}  // namespace

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    int count = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr) return std::vector<std::string>(argv + 1, argv + argc);
    std::vector<std::string> args;
    for (int i = 1; i < count; ++i) args.push_back(Utf8FromWide(wide[i]));
    ::LocalFree(wide);
    return args;
}

void PrepareStandardStreams() {
    // Nothing to fill or to ignore: a closed standard handle is no number the
    // next file could take, and a write to a reader that went away fails
    // without a signal. The console is told that the text is UTF-8 and that
    // the status line's escape sequences (erase the rest of the line) are
    // sequences, for as long as the program runs.
    const HANDLE handles[2] = {::GetStdHandle(STD_OUTPUT_HANDLE), ::GetStdHandle(STD_ERROR_HANDLE)};
    for (int i = 0; i < 2; ++i) {
        DWORD mode = 0;
        if (!::GetConsoleMode(handles[i], &mode)) continue;
        g_savedModes[i] = mode;
        g_modeSaved[i] = true;
        ::SetConsoleMode(handles[i], mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }
    if (g_modeSaved[0] || g_modeSaved[1]) {
        g_savedOutputCodePage = ::GetConsoleOutputCP();
        ::SetConsoleOutputCP(CP_UTF8);
    }
    std::atexit(RestoreConsole);
}

namespace {

// A console that does not take escape sequences (before Windows 10) gets
// plain lines, as a file or a pipe does.
bool TakesEscapes(HANDLE handle) {
    DWORD mode = 0;
    return ::GetConsoleMode(handle, &mode) != 0 && (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

}  // namespace

void InstallInterruptHandlers() { ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }

bool TakeInterrupt() { return g_interruptPending.exchange(false); }

int EndingSignal() { return g_endingSignal.load(); }

std::string SignalName(int signal) {
    switch (signal) {
    case SIGINT: return "INT";
    case SIGTERM: return "TERM";
    case SIGBREAK: return "BREAK";
    default: return std::to_string(signal);
    }
}

bool IsTerminal(StdStream stream) {
    if (stream != StdStream::In) return TakesEscapes(Handle(stream));
    DWORD mode = 0;
    return ::GetConsoleMode(Handle(stream), &mode) != 0;
}

int TerminalColumns(StdStream stream) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(Handle(stream), &info)) return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
}

bool DescriptorIsOpen(int fd) {
    // The C runtime's check of a bad number would end the program otherwise.
    const _invalid_parameter_handler previous = _set_invalid_parameter_handler(IgnoreInvalidParameter);
    const bool open = fd >= 0 && _get_osfhandle(fd) != -1;
    _set_invalid_parameter_handler(previous);
    return open;
}

bool WriteWhole(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(text.size() - done, 1u << 30));
        const int n = _write(fd, text.data() + done, chunk);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}
