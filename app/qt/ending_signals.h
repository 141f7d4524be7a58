#pragma once
// The signals that end the program on Linux (SIGTERM at log-out and shutdown,
// SIGHUP when the terminal it was started from closes, SIGINT and SIGQUIT
// typed there) reach the window's event loop through a pipe: the handler only
// writes a byte, and the window then ends the running workflow as an aborted
// one (QtDialogWindow::EndBySignal) instead of the process dying with the
// module half-programmed and no history line. One per process.
#include <QObject>
#include <memory>

class QSocketNotifier;
class QtDialogWindow;

class EndingSignals : public QObject {
public:
    explicit EndingSignals(QtDialogWindow& window);
    ~EndingSignals() override;
    EndingSignals(const EndingSignals&) = delete;
    EndingSignals& operator=(const EndingSignals&) = delete;

    // False when the pipe could not be made: the signals then keep their
    // default action.
    bool Installed() const { return m_notifier != nullptr; }

private:
    std::unique_ptr<QSocketNotifier> m_notifier;
};
