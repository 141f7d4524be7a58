// The base-unit road at 19200 baud through the real serial layer over a pty
// into the emulated base unit, which takes each request only after its time
// on the wire and sends its replies byte by byte at the line rate:
//   - a scan of nine slots (eight known modules and one found by the probe);
//   - a slot update of a 64 KiB image into a standard module (16-byte records,
//     forward command Q) and into an extended one (32-byte records, half of
//     them split at a page, forward command T).
// Wall time against the floor: every byte that crossed the line (both ways)
// at 10 bits per byte, plus the pauses the workflow must make (100 ms inside
// the boot switch, 5 s after it, 5 ms after the erase, 5 ms before the reset
// of an extended module, 5 ms after the probe's synchronisation) and the time
// the module itself takes to erase.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "baseunit/slot_scan.h"
#include "baseunit/slot_update.h"
#include "app/TR02UpdateDlg.h"
#include "app/resource.h"
#include "serial/com_map.h"
#include "serial/serial_port.h"
#include "sim/base_unit_emulator.h"
#include "sim/demo_tree.h"
#include "sim/serial_sim.h"
#include "workflows/update_run.h"
#include "sim/slot_demo_tree.h"
#include "tests/support/fake_window.h"

namespace {

constexpr unsigned kBaud = 19200;

// The fake window with pauses that really pause: they belong to the floor.
class RealTimeWindow : public FakeWindow {
public:
    void Sleep(unsigned ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

double LineSeconds(const sim::SerialSim& line) {
    size_t bytes = 0;
    for (const auto& chunk : line.Log()) bytes += chunk.bytes.size();
    return static_cast<double>(bytes) * 10.0 / kBaud;
}

// A base unit served on a pty with both directions paced, the dialog on it
// and the demo folders of its modules as the program directory.
struct Bench {
    explicit Bench(sim::BaseUnitConfig config) {
        config.paceRequests = true;
        config.paceReplies = true;
        config.baud = kBaud;
        unit = std::make_shared<sim::BaseUnitEmulator>(config);
        line = std::make_unique<sim::SerialSim>(unit);
        char dirTemplate[] = "/tmp/trtq-slot-bench-XXXXXX";
        if (mkdtemp(dirTemplate) == nullptr) return;
        dir = dirTemplate;
        std::string error;
        if (!sim::WriteBaseUnitDemoTree(dir, config, error) || !line->Start()) return;
        ResetComMap(true);
        MapComPort(1, line->SlavePath());
        dlg = std::make_unique<CTR02UpdateDlg>(window);
        window.Attach(*dlg);
        ComPortHandle opened;
        if (!OpenComPort(1, opened)) return;
        dlg->AdoptPort(std::move(opened), 0);
        dlg->SetProgramDirectoryOverride(dir);
        dlg->SetProgramDirectory();
        window.SetCheck(IDC_BASE_UNIT, true);
        target.m_nSlotCount = static_cast<uint8_t>(config.slotCount);
        target.m_baseVersion = config.version;
        for (size_t i = 0; i < 9; ++i) target.rows[i].id = config.slotIds[i];
        ok = true;
    }
    ~Bench() {
        dlg.reset();
        line->Stop();
        ResetComMap();
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }

    std::shared_ptr<sim::BaseUnitEmulator> unit;
    std::unique_ptr<sim::SerialSim> line;
    RealTimeWindow window;
    std::unique_ptr<CTR02UpdateDlg> dlg;
    BaseUnitTarget target;
    UpdateRun run;
    std::string dir;
    bool ok = false;
};

void Report(benchmark::State& state, const char* what, double wall, double floorSeconds) {
    state.SetIterationTime(wall);
    state.counters["wall_s"] = wall;
    state.counters["floor_s"] = floorSeconds;
    state.counters["wall/floor"] = wall / floorSeconds;
    std::printf("%s at %u baud: wall %.2f s, floor %.2f s, ratio %.3f\n", what, kBaud, wall, floorSeconds,
                wall / floorSeconds);
}

void BM_ScanNineSlots(benchmark::State& state) {
    for (auto _ : state) {
        sim::BaseUnitConfig config;
        const uint8_t ids[8] = {0x53, 0x6C, 0x6D, 0x56, 0x5E, 0x63, 0x67, 0x6B};
        for (unsigned slot = 1; slot <= 8; ++slot) config.Seat(slot, *sim::SlotModuleOf(ids[slot - 1]));
        auto probed = *sim::SlotModuleOf(0x6D);
        probed.hardwareRevision = 3;
        config.Seat(9, probed, /*probeOnly=*/true);
        Bench bench(config);
        if (!bench.ok) {
            state.SkipWithError("setup");
            break;
        }
        const auto start = std::chrono::steady_clock::now();
        StepContext ctx = bench.dlg->Context(bench.run);
        ScanSlots(ctx, bench.target);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        for (size_t i = 0; i < 9; ++i) {
            const std::string& version = bench.target.rows[i].m_strSlotVersion;
            if (version != "Ver.: 2.21" && version != "Ver.:02.21") {
                state.SkipWithError(("slot " + std::to_string(i + 1) + ": " + version).c_str());
                return;
            }
        }
        Report(state, "scan of nine slots", wall, LineSeconds(*bench.line) + 0.005);
    }
}

// Data bytes of the type 00 records of an update file, by address.
std::map<unsigned, uint8_t> DataOf(const std::string& file) {
    std::map<unsigned, uint8_t> data;
    std::istringstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() < 11 || line[0] != ':' || line.substr(7, 2) != "00") continue;
        const auto hex = [&](size_t at, size_t n) { return static_cast<unsigned>(std::stoul(line.substr(at, n), nullptr, 16)); };
        for (unsigned i = 0, n = hex(1, 2), a = hex(3, 4); i < n; ++i) data[a + i] = static_cast<uint8_t>(hex(9 + 2 * i, 2));
    }
    return data;
}

// state.range(0): 0 standard module (TQ424), 1 extended module (TQ70).
void BM_UpdateSlot64K(benchmark::State& state) {
    const bool extended = state.range(0) != 0;
    const auto erase = std::chrono::milliseconds(1500);
    for (auto _ : state) {
        sim::BaseUnitConfig config;
        auto module = *sim::SlotModuleOf(extended ? 0x6C : 0x53);
        module.eraseTime = erase;
        config.Seat(1, module);
        Bench bench(config);
        if (!bench.ok) {
            state.SkipWithError("setup");
            break;
        }
        const std::array<uint8_t, 2> version{0x02, 0x26};
        const std::string text = sim::SlotDemoUpdateFile(module, version, 0x10000);
        const std::string folder = sim::SlotDemoDirName(module, false);
        const std::string name = sim::DemoVersionFileName(module.type, version);
        std::ofstream(bench.dir + "/" + folder + "/" + name, std::ios::binary) << text;
        SlotRow& row = bench.target.rows[0];
        row.variant = extended ? 1 : 0;
        row.m_strSlotType = module.type;
        row.m_strSlotVersion = "Ver.: 2.21";
        row.m_szSlotDir = ".\\" + folder;
        row.m_szSlotFile = name;
        row.ticked = true;

        const auto start = std::chrono::steady_clock::now();
        StepContext ctx = bench.dlg->Context(bench.run);
        const std::optional<SlotStepResult> done = UpdateSlot(ctx, bench.target, 0);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const int result = done ? SlotStateOf(done->result.outcome) : SLOT_SKIPPED;
        if (result != SLOT_UPDATED && result != SLOT_UNVERIFIED) {
            state.SkipWithError(("result " + std::to_string(result)).c_str());
            break;
        }
        const auto& flash = bench.unit->Module(1)->Flash();
        for (const auto& [address, byte] : DataOf(text)) {
            if (flash[address] != byte) {
                state.SkipWithError("image differs");
                return;
            }
        }
        const double pauses = 0.100 + 5.000 + 0.005 + (extended ? 0.005 : 0.0) +
                              std::chrono::duration<double>(erase).count();
        Report(state, extended ? "extended slot update of 64 KiB" : "standard slot update of 64 KiB", wall,
               LineSeconds(*bench.line) + pauses);
    }
}

BENCHMARK(BM_ScanNineSlots)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_UpdateSlot64K)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
BENCHMARK_MAIN();
