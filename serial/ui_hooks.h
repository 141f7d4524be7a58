#pragma once
// The serial and protocol layers never see the window system. Long waits reach
// it only through these hooks, which the dialog's window (Qt, terminal or a
// test's fake) installs.
#include <cstdint>
#include <string>

class UiHooks {
public:
    virtual ~UiHooks() = default;
    // Dispatch every pending window event (repaint, clicks) and return.
    virtual void DispatchPendingMessages() {}
    // True when Escape is down now or was pressed since the previous query;
    // the query clears the "pressed since" memory.
    virtual bool EscapePressed() { return false; }
    // Show the wait cursor again (dispatched events may have changed it).
    virtual void ShowWaitCursor() {}
    // A workflow pause (the Sleep of the original loops). Tests replace it by
    // virtual time; the real windows sleep.
    virtual void Sleep(unsigned ms);
    // A plain application message box: program name as caption, OK, no icon.
    virtual void ShowPlainMessage(const std::string& text) { (void)text; }
    // An error box without owner: caption "Error message", error icon, OK
    // (the speed negotiation reports a refused baud rate this way).
    virtual void ShowErrorMessage(const std::string& text) { (void)text; }
};

// Installs the hooks used by PumpMessages, Transact and the workflow pauses.
// Null restores the inert defaults (real sleep, no Escape, nothing to pump).
void SetUiHooks(UiHooks* hooks);
UiHooks& CurrentUiHooks();

// A long wait of the core that wants to hear of each message pump, to show
// how far it has come. The serial layer only calls it; what it shows and how
// it measures is the core's.
class WaitWatcher {
public:
    virtual ~WaitWatcher() = default;
    virtual void OnPump() = 0;
};

// The watcher told after each dispatch of PumpMessages; null: none. Returns
// the one it replaces, so that a nested wait can hand it back.
WaitWatcher* SetWaitWatcher(WaitWatcher* watcher);
void NotifyWaitWatcher();

// Millisecond tick of a monotonic clock, wrapping at 32 bits.
uint32_t TickCount();
