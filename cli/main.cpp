// trtqupdate-cli: the dialog's workflows from a terminal.
#include <unistd.h>

#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "app/TR02UpdateApp.h"
#include "cli/options.h"
#include "cli/run.h"
#include "common/std_descriptors.h"

namespace {

// Ctrl-C is the terminal's Escape key: the workflows ask whether to abort.
// A second Ctrl-C before the first was seen ends the program.
volatile std::sig_atomic_t g_interrupt = 0;

void OnInterrupt(int) { g_interrupt = 1; }

void InstallInterrupt() {
    struct sigaction sa{};
    sa.sa_handler = OnInterrupt;
    sa.sa_flags = static_cast<int>(SA_RESETHAND);
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
}

bool TakeInterrupt() {
    if (!g_interrupt) return false;
    g_interrupt = 0;
    InstallInterrupt();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    OpenStandardDescriptors();
    std::vector<std::string> args(argv + 1, argv + argc);
    CliOptions options;
    std::string error;
    if (!ParseCliOptions(args, options, error)) {
        std::cerr << "trtqupdate-cli: " << error << "\n\n" << CliUsage();
        return 2;
    }
    if (options.help) {
        std::cout << CliUsage();
        return 0;
    }
    if (options.programDir && !CTR02UpdateApp::CheckProgramDirectory(*options.programDir, error)) {
        std::cerr << "trtqupdate-cli: " << error << "\n\n" << CliUsage();
        return 2;
    }
    InstallInterrupt();
    TerminalIo io{std::cerr, &std::cin, isatty(STDERR_FILENO) == 1, isatty(STDIN_FILENO) == 1, TakeInterrupt};
    const CliRun run = RunCli(options, io, std::cout);
    return run.exitStatus;
}
