/*
 * Turns signals into flags that the program polls, and wraps the descriptor calls for the standard
 * streams. The handlers only set sig_atomic_t variables and reinstall an action, and TakeInterrupt
 * and EndingSignal read those variables from normal code. InstallInterruptHandlers must have run
 * before either can report anything.
 */
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "cli/console.h"
#include "common/std_descriptors.h"

namespace {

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

// The first Ctrl-C sets the pending flag. The second records SIGINT as the ending signal, unless
// another came before, and restores the default action, so the third kills the process.
void OnInterrupt(int) {
    if (g_interrupts < 3) g_interrupts = g_interrupts + 1;
    if (g_interrupts == 1) {
        g_interruptPending = 1;
        return;
    }
    if (g_endingSignal == 0) g_endingSignal = SIGINT;
    Install(SIGINT, SIG_DFL);
}

// The first ending signal is kept; later ones do not replace it.
void OnEnd(int signal) {
    if (g_endingSignal == 0) g_endingSignal = signal;
}

// Signals whose default action kills the process although nothing asks the
// program to end (a stray `kill -USR1`, an alarm some tool set): a run goes
// on. A handler, not SIG_IGN, so child processes get the default back.
void OnHarmless(int) {}

int Fd(StdStream stream) {
    switch (stream) {
    case StdStream::In: return STDIN_FILENO;
    case StdStream::Out: return STDOUT_FILENO;
    default: return STDERR_FILENO;
    }
}

}  // namespace

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    return std::vector<std::string>(argv + 1, argv + argc);
}

void PrepareStandardStreams() {
    OpenStandardDescriptors();
    IgnoreClosedOutput();
}

void InstallInterruptHandlers() {
    Install(SIGINT, OnInterrupt);
    Install(SIGTERM, OnEnd);
    Install(SIGHUP, OnEnd);
    Install(SIGQUIT, OnEnd);
    struct sigaction sa{};
    sa.sa_handler = OnHarmless;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    for (int s : {SIGUSR1, SIGALRM}) sigaction(s, &sa, nullptr);
}

bool TakeInterrupt() {
    if (!g_interruptPending) return false;
    // Cleared on reading, so one Ctrl-C raises one question.
    g_interruptPending = 0;
    return true;
}

int EndingSignal() { return g_endingSignal; }

std::string SignalName(int signal) {
    const char* name = sigabbrev_np(signal);
    return name != nullptr ? name : std::to_string(signal);
}

bool IsTerminal(StdStream stream) { return isatty(Fd(stream)) == 1; }

int TerminalColumns(StdStream stream) {
    winsize size{};
    return ::ioctl(Fd(stream), TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

bool DescriptorIsOpen(int fd) { return ::fcntl(fd, F_GETFD) >= 0; }

bool WriteWhole(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        // The handlers installed without SA_RESTART can interrupt a write before it wrote
        // anything; it is simply tried again. A short write goes on from `done`.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}
