/*
 * Turns ending signals into an event-loop callback. The pipe and notifier must exist before the
 * handlers go in, and the handlers must be gone before either is torn down.
 */
#include "app/qt/ending_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>

#include "app/qt/qt_dialog_window.h"

namespace {

int g_pipe[2] = {-1, -1};

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void OnSignal(int signal) {
    // write may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

void SetHandler(void (*handler)(int)) {
    struct sigaction sa{};
    sa.sa_handler = handler;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    for (int s : kEndingSignals) ::sigaction(s, &sa, nullptr);
}

}  // namespace

EndingSignals::EndingSignals(QtDialogWindow& window) {
    // A second instance stays uninstalled, and its destructor leaves the first one's pipe alone.
    if (g_pipe[0] >= 0 || ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    m_notifier = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, &window, [&window] {
        unsigned char byte = 0;
        // Empties the pipe, so signals that arrived together make one call; the non-blocking read
        // ends the loop.
        while (::read(g_pipe[0], &byte, 1) == 1) {
        }
        window.EndBySignal();
    });
    SetHandler(OnSignal);
}

EndingSignals::~EndingSignals() {
    if (!m_notifier) return;
    SetHandler(SIG_DFL);
    m_notifier.reset();
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}
