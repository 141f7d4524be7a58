// trtqupdate-cli: the dialog's workflows from a terminal.
#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "app/TR02UpdateApp.h"
#include "app/TR02UpdateDlg.h"
#include "app/program_file.h"
#include "cli/console.h"
#include "cli/fleet.h"
#include "cli/history_command.h"
#include "cli/options.h"
#include "cli/run.h"
#include "common/wire_trace.h"

namespace {

// Where the program file lies: the update trees' default home.
std::string ExecutableDirectory() {
    const std::string path = ProgramFilePath();
    return path.empty() ? "." : CTR02UpdateDlg::ProgramDirectoryOf(path);
}

}  // namespace

int main(int argc, char** argv) {
    PrepareStandardStreams();
    std::vector<std::string> args = ProgramArguments(argc, argv);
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
    if (options.command == CliCommand::Fleet) return RunFleetCommand(options, std::cout, std::cerr);
    if (options.progressFd) {
        if (!DescriptorIsOpen(*options.progressFd)) {
            std::cerr << CliUsageError("--progress-fd " + std::to_string(*options.progressFd) + " is not open");
            return 2;
        }
    }
    // The fleet's children trace each their own target; the other commands
    // trace here, from before the first byte.
    if (options.traceFile) {
        if (!wire_trace::Open(*options.traceFile, error, wire_trace::kDefaultCap, options.traceAppend)) {
            std::cerr << "trtqupdate-cli: " << error << '\n';
            return 2;
        }
    }
    InstallInterruptHandlers();
    TerminalIo io{std::cerr, &std::cin, IsTerminal(StdStream::Err), IsTerminal(StdStream::In), TakeInterrupt,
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
