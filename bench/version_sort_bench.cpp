// The version list of a Connect with 20,000 files in the update directory:
// the descending case-insensitive sort alone, and listing the directory plus
// the sort (what ListUpdateVersions does before it fills the list).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "updatefiles/catalog.h"

namespace {

constexpr unsigned kNames = 20000;

// Names like the files of an update directory, in directory-like (hashed)
// order, with case twins and shared prefixes.
std::vector<std::string> MakeNames() {
    std::vector<std::string> names;
    uint32_t x = 99;
    for (unsigned i = 0; i < kNames; ++i) {
        x = x * 1103515245u + 12345u;
        char text[32];
        std::snprintf(text, sizeof text, "%s%u.%02u_%u", (x >> 20) % 2 ? "TR02T" : "tr02t", (x >> 8) % 10,
                      (x >> 12) % 100, i);
        names.emplace_back(text);
    }
    return names;
}

void BM_SortVersions20000(benchmark::State& state) {
    const std::vector<std::string> names = MakeNames();
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<std::string> copy = names;
        state.ResumeTiming();
        SortVersionsDescending(copy);
        benchmark::DoNotOptimize(copy.data());
    }
}
BENCHMARK(BM_SortVersions20000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ListAndSort20000(benchmark::State& state) {
    char dirTemplate[] = "/tmp/trtq-bench-XXXXXX";
    if (mkdtemp(dirTemplate) == nullptr) {
        state.SkipWithError("no temporary directory");
        return;
    }
    const std::string dir = dirTemplate;
    for (const std::string& name : MakeNames()) {
        const int fd = ::open((dir + "/" + name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        if (fd >= 0) ::close(fd);
    }
    for (auto _ : state) {
        std::vector<std::string> names;
        if (!ListPlainFiles(dir, names) || names.size() != kNames) {
            state.SkipWithError("listing");
            break;
        }
        SortVersionsDescending(names);
        benchmark::DoNotOptimize(names.data());
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}
BENCHMARK(BM_ListAndSort20000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
