#include "serial/ui_hooks.h"

#include <chrono>
#include <thread>

void UiHooks::Sleep(unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

namespace {
UiHooks g_inertHooks;
UiHooks* g_hooks = &g_inertHooks;
WaitWatcher* g_watcher = nullptr;
}  // namespace

void SetUiHooks(UiHooks* hooks) { g_hooks = hooks ? hooks : &g_inertHooks; }

UiHooks& CurrentUiHooks() { return *g_hooks; }

WaitWatcher* SetWaitWatcher(WaitWatcher* watcher) {
    WaitWatcher* previous = g_watcher;
    g_watcher = watcher;
    return previous;
}

void NotifyWaitWatcher() {
    if (g_watcher != nullptr) g_watcher->OnPump();
}

uint32_t TickCount() {
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}
