// Timing of the serial layer over a pty: how long the reads and wait steps
// that Transact's tries are made of really take, and how closely
// PreciseDelay keeps its step.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "serial/com_map.h"
#include "serial/serial_port.h"
#include "tests/support/pty.h"

namespace {

struct OpenPty {
    PtyPair pty;
    ComPortHandle port;
    OpenPty() {
        ResetComMap(true);
        MapComPort(1, pty.DevicePath());
        OpenComPort(1, port);
    }
};

// An empty queue: the read ends by its total timeout (1 ms + 1 ms per byte).
void BM_ReadNothing(benchmark::State& state) {
    OpenPty p;
    if (!p.port) {
        state.SkipWithError("no pty");
        return;
    }
    uint8_t buffer[255];
    const auto count = static_cast<unsigned>(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(ReadComBytes(p.port.get(), buffer, count));
    }
}
BENCHMARK(BM_ReadNothing)->Arg(1)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();

// A whole reply waiting: the read ends as soon as the count is in.
void BM_ReadWaitingReply(benchmark::State& state) {
    OpenPty p;
    if (!p.port) {
        state.SkipWithError("no pty");
        return;
    }
    const auto count = static_cast<unsigned>(state.range(0));
    const std::vector<uint8_t> reply(count, 'A');
    uint8_t buffer[255];
    for (auto _ : state) {
        state.PauseTiming();
        p.pty.Write(reply);
        WaitUntil([&] {
            unsigned waiting = 0;
            return ComInputCount(p.port.get(), waiting) && waiting >= count;
        }, 1000);
        state.ResumeTiming();
        unsigned got = 0;
        ReadComBytes(p.port.get(), buffer, count, got);
        benchmark::DoNotOptimize(got);
    }
}
BENCHMARK(BM_ReadWaitingReply)->Arg(8)->Arg(64)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The 1 ms step of Transact's tries on a silent line: it lasts the whole step
// (without using the processor), as the busy delay did.
void BM_AwaitSilentStep1ms(benchmark::State& state) {
    OpenPty p;
    if (!p.port) {
        state.SkipWithError("no pty");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(AwaitComInput(p.port.get(), 1));
}
BENCHMARK(BM_AwaitSilentStep1ms)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A reply already waiting ends the step at once.
void BM_AwaitStepWithReplyWaiting(benchmark::State& state) {
    OpenPty p;
    if (!p.port) {
        state.SkipWithError("no pty");
        return;
    }
    p.pty.Write(std::vector<uint8_t>{'.'});
    WaitUntil([&] {
        unsigned waiting = 0;
        return ComInputCount(p.port.get(), waiting) && waiting > 0;
    }, 1000);
    for (auto _ : state) benchmark::DoNotOptimize(AwaitComInput(p.port.get(), 1));
}
BENCHMARK(BM_AwaitStepWithReplyWaiting)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_PreciseDelay1ms(benchmark::State& state) {
    for (auto _ : state) PreciseDelay(1);
}
BENCHMARK(BM_PreciseDelay1ms)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
