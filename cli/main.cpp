// trtqupdate-cli: the dialog's workflows from a terminal.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "app/TR02UpdateApp.h"
#include "app/TR02UpdateDlg.h"
#include "cli/fleet.h"
#include "cli/history_command.h"
#include "cli/options.h"
#include "cli/run.h"
#include "common/std_descriptors.h"

namespace {

// Ctrl-C is the terminal's Escape key: the workflows ask whether to abort. A
// second one ends the run, as SIGTERM and SIGHUP do: every wait is aborted
// like with Escape and the run ends as an aborted run does (line settings
// back, port closed, RESULT printed). A third Ctrl-C ends the program at once.
volatile std::sig_atomic_t g_interrupts = 0;
volatile std::sig_atomic_t g_interruptPending = 0;
volatile std::sig_atomic_t g_endingSignal = 0;

void Install(int signal, void (*handler)(int)) {
    struct sigaction sa{};
    sa.sa_handler = handler;
    sa.sa_flags = 0;  // no restart: a question waiting for input is answered at once
    sigemptyset(&sa.sa_mask);
    sigaction(signal, &sa, nullptr);
}

void OnInterrupt(int) {
    if (g_interrupts < 3) g_interrupts = g_interrupts + 1;
    if (g_interrupts == 1) {
        g_interruptPending = 1;
        return;
    }
    if (g_endingSignal == 0) g_endingSignal = SIGINT;
    Install(SIGINT, SIG_DFL);
}

void OnEnd(int signal) {
    if (g_endingSignal == 0) g_endingSignal = signal;
}

void InstallSignals() {
    Install(SIGINT, OnInterrupt);
    Install(SIGTERM, OnEnd);
    Install(SIGHUP, OnEnd);
}

bool TakeInterrupt() {
    if (!g_interruptPending) return false;
    g_interruptPending = 0;
    return true;
}

int EndingSignal() { return g_endingSignal; }

// Where the program file lies: the update trees' default home.
std::string ExecutableDirectory() {
    std::string path(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
    if (n <= 0 || static_cast<size_t>(n) >= path.size()) return ".";
    path.resize(static_cast<size_t>(n));
    return CTR02UpdateDlg::ProgramDirectoryOf(path);
}

}  // namespace

int main(int argc, char** argv) {
    OpenStandardDescriptors();
    IgnoreClosedOutput();
    std::vector<std::string> args(argv + 1, argv + argc);
    CliOptions options;
    std::string error;
    if (!ParseCliOptions(args, options, error)) {
        std::cerr << CliUsageError(error);
        return 2;
    }
    MakePathOptionsAbsolute(options);
    if (options.help) {
        std::cout << CliUsage();
        return 0;
    }
    if (options.command == CliCommand::Version) {
        std::cout << "trtqupdate-cli " << TRTQ_PROGRAM_VERSION << '\n';
        return 0;
    }
    if (options.programDir && !CTR02UpdateApp::CheckProgramDirectory(*options.programDir, error)) {
        std::cerr << CliUsageError(error);
        return 2;
    }
    // Neither reaches a module: no window, no signals of their own.
    if (options.command == CliCommand::History) return RunHistoryCommand(options, std::cout, std::cerr);
    if (options.command == CliCommand::Check) return RunCheckCommand(options, ExecutableDirectory(), std::cout, std::cerr);
    if (options.command == CliCommand::Fleet) {
        std::vector<FleetTarget> targets;
        if (!CollectFleetTargets(options, targets, error)) {
            std::cerr << CliUsageError(error);
            return 2;
        }
        InstallFleetSignals();
        const int liveFd = options.json ? STDERR_FILENO : STDOUT_FILENO;
        winsize size{};
        const int columns = ::ioctl(liveFd, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
        return RunFleet(options, targets, {std::cout, std::cerr, isatty(liveFd) == 1, columns, "/proc/self/exe"});
    }
    if (options.progressFd) {
        if (::fcntl(*options.progressFd, F_GETFD) < 0) {
            std::cerr << CliUsageError("--progress-fd " + std::to_string(*options.progressFd) + " is not open");
            return 2;
        }
    }
    InstallSignals();
    TerminalIo io{std::cerr, &std::cin, isatty(STDERR_FILENO) == 1, isatty(STDIN_FILENO) == 1, TakeInterrupt,
                  EndingSignal};
#ifdef TRTQ_VIRTUAL_PAUSES
    // Only the tests' copy of the program (trtqupdate-cli-virtual, never
    // installed): the pauses of the workflows take no time, and what they
    // would have taken is told at the end, for the tests to check.
    unsigned long long pausedMs = 0;
    unsigned longestMs = 0;
    io.pause = [&](unsigned ms) {
        pausedMs += ms;
        longestMs = std::max(longestMs, ms);
    };
    const CliRun run = RunCli(options, io, std::cout);
    std::cerr << "virtual pauses: " << pausedMs << " ms in all, the longest " << longestMs << " ms\n";
#else
    const CliRun run = RunCli(options, io, std::cout);
#endif
    return run.exitStatus;
}
