#pragma once
// The time left of a blocking wait made of request tries (the probe of an
// empty slot, a boot switch the module does not answer), shown beside the
// progress bar as "at most ... left" while the status text stays the step's.
//
// A try lasts longer than its nominal millisecond (the poll step and the
// read of each try take what the system gives them), so the bound is not
// taken from the try counts alone: at each message pump the time the tries
// so far really took gives the length of one, and the tries still to come
// at that length are what is left. The count never goes up within a wait;
// it goes when the wait is over (the object's end).
//
//     WaitCountdown countdown(ctx.ui, SlotBootSwitchTries(typeId));
//     const bool switched = SwitchSlotToBoot(port, slot, typeId);
#include <cstdint>

#include "serial/ui_hooks.h"

class StepWindow;

class WaitCountdown final : public WaitWatcher {
public:
    WaitCountdown(StepWindow& ui, uint64_t tries);
    ~WaitCountdown() override;
    WaitCountdown(const WaitCountdown&) = delete;
    WaitCountdown& operator=(const WaitCountdown&) = delete;

    // More tries to come than first planned (the module answered and the
    // wait goes on with further requests): the count may rise once.
    void AddTries(uint64_t tries);
    void OnPump() override;

private:
    StepWindow& m_ui;
    WaitWatcher* m_previous;
    uint32_t m_startTick;
    uint64_t m_startTries;
    uint64_t m_tries;
    int m_shown = -1;         // the count on show; -1 before the first (or after AddTries)
    bool m_showing = false;  // something beside the bar to take away at the end
};
