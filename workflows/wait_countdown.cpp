#include "workflows/wait_countdown.h"

#include "protocol/transact.h"
#include "workflows/step_context.h"
#include "workflows/time_estimate.h"

namespace {
constexpr uint64_t kMeasureMs = 500;
}  // namespace

WaitCountdown::WaitCountdown(StepWindow& ui, uint64_t tries)
    : m_ui(ui),
      m_previous(SetWaitWatcher(this)),
      m_startTick(TickCount()),
      m_startTries(TransactTriesSpent()),
      m_tries(tries) {}

WaitCountdown::~WaitCountdown() {
    SetWaitWatcher(m_previous);
    if (m_showing) m_ui.SetTimeLeft(-1);
}

void WaitCountdown::AddTries(uint64_t tries) {
    m_tries += tries;
    m_shown = -1;
}

void WaitCountdown::OnPump() {
    const uint64_t spent = TransactTriesSpent() - m_startTries;
    const uint64_t elapsed = static_cast<uint32_t>(TickCount() - m_startTick);
    // A request the module answers ends its tries at once: the length of a
    // try is only taken from enough of them to include silent ones, or the
    // first count would be far too low (and a count never rises).
    if (spent == 0 || elapsed < kMeasureMs) return;
    const uint64_t ahead = spent < m_tries ? m_tries - spent : 0;
    const auto leftMs = static_cast<int64_t>(ahead * elapsed / spent);
    int seconds = SecondsUp(leftMs);
    if (m_shown >= 0 && seconds > m_shown) seconds = m_shown;
    if (seconds == m_shown) return;
    m_shown = seconds;
    m_showing = true;
    m_ui.SetTimeLeft(seconds, true);
}
