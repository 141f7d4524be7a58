#pragma once
// What the history needs from its platform file (update_history_posix.cpp,
// update_history_win32.cpp) besides DefaultHistoryPath and AppendHistoryLine.
#include <string>

// The time now, UTC, as "2026-12-15T23:41:07Z".
std::string HistoryTimeNow();
