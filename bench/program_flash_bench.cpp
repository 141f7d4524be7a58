// Controller programming of a 64 KiB image (4096 records of 16 data bytes)
// through the real serial layer over a pty into the emulated module and its
// boot loader, which runs in a process of its own: wall time against the floor
// the wire and the protocol's own pauses set (request and reply bytes x 10
// bits / baud, plus the 250 ms before the first record), and the CPU time of
// the program apart from the emulator's.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/TR02UpdateDlg.h"
#include "workflows/controller_steps.h"
#include "protocol/records.h"
#include "serial/com_map.h"
#include "serial/serial_port.h"
#include "sim/boot_loader.h"
#include "sim/module_emulator.h"
#include "sim/serial_sim.h"
#include "workflows/update_run.h"

namespace {

// A window that shows nothing; pauses really pause (they belong to the floor).
class NullWindow : public DialogWindow {
public:
    void EnableControl(int, bool) override {}
    bool IsControlEnabled(int) const override { return true; }
    void ShowControl(int, bool) override {}
    bool IsControlVisible(int) const override { return true; }
    void SetCheck(int, bool) override {}
    bool GetCheck(int) const override { return false; }
    void SetText(int, const std::string&) override {}
    std::string GetText(int) const override { return {}; }
    void ResetList(int) override {}
    int AddListEntry(int, const std::string&) override { return 0; }
    void DeleteListEntry(int, int) override {}
    int ListCount(int) const override { return 0; }
    std::string ListEntry(int, int) const override { return {}; }
    void SetListSelection(int, int) override {}
    int GetListSelection(int) const override { return -1; }
    void SetProgressRange(int, int, int) override {}
    void SetProgressPos(int, int) override {}
    int GetProgressPos(int) const override { return 0; }
    void SetTextBackground(int, std::optional<Rgb>) override {}
    void SetFocus(int) override {}
    void GetWindowSize(int& w, int& h) const override { w = h = 0; }
    void SetWindowSize(int, int) override {}
    BoxAnswer MessageBox(const std::string& text, const std::string&, BoxIcon, BoxButtons) override
    {
        boxes.push_back(text);
        return BoxAnswer::No;
    }
    void SetCursor(CursorShape) override {}
    void Repaint() override {}
    void Beep() override {}
    void ShowAboutBox() override {}
    void EndDialog() override {}
    void Sleep(unsigned ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

    std::vector<std::string> boxes;
};

std::string Record(uint16_t address, const uint8_t* data, size_t count)
{
    char text[16];
    std::string line = ":";
    unsigned sum = static_cast<unsigned>(count) + (address >> 8) + (address & 0xFF);
    std::snprintf(text, sizeof text, "%02X%04X00", static_cast<unsigned>(count), static_cast<unsigned>(address));
    line += text;
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(text, sizeof text, "%02X", static_cast<unsigned>(data[i]));
        line += text;
        sum += data[i];
    }
    std::snprintf(text, sizeof text, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
    return line + text;
}

double CpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The emulated TR02T with its boot loader, served on a pty by a child
// process. The child tells the pty's name, serves until the pipe from the
// parent closes, then answers whether its flash holds the image.
class EmulatorProcess {
public:
    EmulatorProcess() = default;
    EmulatorProcess(const EmulatorProcess&) = delete;
    EmulatorProcess& operator=(const EmulatorProcess&) = delete;
    ~EmulatorProcess() {
        double ignored = 0;
        if (m_pid > 0) Finish(ignored);
    }

    bool Start(unsigned baud, bool pace, unsigned usbLatencyMs, const std::vector<uint8_t>& image) {
        int toChild[2];
        int fromChild[2];
        if (pipe2(toChild, O_CLOEXEC) != 0) return false;
        if (pipe2(fromChild, O_CLOEXEC) != 0) {
            close(toChild[0]);
            close(toChild[1]);
            return false;
        }
        std::fflush(nullptr);
        m_pid = fork();
        if (m_pid == 0) {
            close(toChild[1]);
            close(fromChild[0]);
            _exit(Serve(baud, pace, usbLatencyMs, image, toChild[0], fromChild[1]));
        }
        close(toChild[0]);
        close(fromChild[1]);
        m_toChild = toChild[1];
        m_fromChild = fromChild[0];
        if (m_pid < 0) return false;
        std::string path;
        char c = 0;
        while (read(m_fromChild, &c, 1) == 1 && c != '\n') path += c;
        m_slavePath = path;
        return !path.empty();
    }
    const std::string& SlavePath() const { return m_slavePath; }

    // Ends the child; true when its flash held the image.
    bool Finish(double& cpuSeconds) {
        if (m_toChild >= 0) close(m_toChild);
        m_toChild = -1;
        char verdict = 0;
        if (m_fromChild >= 0 && read(m_fromChild, &verdict, 1) != 1) verdict = 0;
        if (m_fromChild >= 0) close(m_fromChild);
        m_fromChild = -1;
        int status = 0;
        rusage usage{};
        if (m_pid > 0 && wait4(m_pid, &status, 0, &usage) == m_pid) {
            cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        }
        m_pid = -1;
        return verdict == '1';
    }

private:
    static int Serve(unsigned baud, bool pace, unsigned usbLatencyMs, const std::vector<uint8_t>& image, int in,
                     int out) {
        // A device keeps its line timing to the bit; the emulator's paced
        // sleeps should overshoot as little as the machine allows, so that
        // what the ratio shows beyond the wire is the program's. Where the
        // process may not have a real-time priority it runs without one.
        prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
        sched_param priority{};
        priority.sched_priority = 1;
        (void)sched_setscheduler(0, SCHED_FIFO, &priority);
        sim::ModuleConfig config;
        config.type = "TR02T";
        config.baseBaud = baud;
        config.softwareMajor = 1;
        config.softwareMinor = 0x04;
        auto module = std::make_shared<sim::ModuleEmulator>(config);
        sim::BootLoaderConfig boot;
        boot.erase = sim::EraseKind::C;
        auto loader = std::make_shared<sim::BootLoaderHandler>(boot);
        module->AddHandler(loader);
        sim::SerialSim line(module);
        // Both directions at the line rate, the requests counted from the
        // moment they were written (the line's own pacing, not the loader's
        // pause after a record it has already taken whole).
        line.SetPacing(pace);
        line.SetInputPacing(pace);
        line.SetPreciseTiming(true);
        line.SetUsbLatency(std::chrono::milliseconds(usbLatencyMs));
        if (!line.Start()) return 1;
        const std::string path = line.SlavePath() + "\n";
        if (write(out, path.data(), path.size()) != static_cast<ssize_t>(path.size())) return 1;
        char c = 0;
        while (read(in, &c, 1) > 0) {
        }
        line.Stop();
        const auto flash = loader->Loader().Flash();
        const char verdict = flash.size() >= image.size() && std::equal(image.begin(), image.end(), flash.begin()) ? '1' : '0';
        return write(out, &verdict, 1) == 1 ? 0 : 1;
    }

    pid_t m_pid = -1;
    int m_toChild = -1;
    int m_fromChild = -1;
    std::string m_slavePath;
};

// state.range(0): line speed; state.range(1): 1 when the emulator paces at it
// (its replies, and the time the records take to reach it); state.range(2):
// the latency timer of a USB serial adapter between the module and the
// program, in milliseconds (0: a plain serial port).
void BM_ProgramControllerFlash64K(benchmark::State& state)
{
    const auto baud = static_cast<unsigned>(state.range(0));
    const bool pace = state.range(1) != 0;
    const auto usbLatencyMs = static_cast<unsigned>(state.range(2));
    constexpr unsigned kRecords = 4096;
    constexpr unsigned kSize = 16;

    char dirTemplate[] = "/tmp/trtq-bench-XXXXXX";
    if (mkdtemp(dirTemplate) == nullptr) {
        state.SkipWithError("no temporary directory");
        return;
    }
    const std::string dir = dirTemplate;
    const std::string file = dir + "/TR02T1.05";
    std::vector<uint8_t> image(kRecords * kSize);
    uint32_t x = 7;
    for (uint8_t& b : image) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    double wireBytes = 13 + 2 + 15 + 1;  // software version query, erase request C
    {
        std::ofstream out(file, std::ios::binary);
        out << "TR02T\r\n2\r\n;\r\n";
        for (unsigned r = 0; r < kRecords; ++r) {
            const std::string line = Record(static_cast<uint16_t>(r * kSize), &image[r * kSize], kSize);
            out << line << "\r\n";
            wireBytes += static_cast<double>(line.size() + 1 + 1);  // line feed sent, one reply byte
        }
        out << ":00000001FF\r\n";
        wireBytes += 12;
    }
    const double floorSeconds = wireBytes * 10.0 / baud + 0.250;

    for (auto _ : state) {
        // The emulator serves from a process of its own, so that the CPU time
        // of this process is the program's alone.
        EmulatorProcess emulator;
        if (!emulator.Start(baud, pace, usbLatencyMs, image)) {
            state.SkipWithError("no emulator");
            break;
        }
        NullWindow window;
        CTR02UpdateDlg dlg(window);
        ResetComMap(true);
        MapComPort(1, emulator.SlavePath());
        ComPortHandle port;
        if (!OpenComPort(1, port) || !SetComBaudRate(port.get(), baud)) {
            state.SkipWithError("port");
            break;
        }
        g_extendedProtocol = false;
        ModuleTarget module;
        module.m_szUpdateFile = file;
        module.m_strModuleType = "TR02T";
        module.m_strDevice = "TR02T V1.04";
        module.m_strHwRevision = "2";
        UpdateRun run;
        const ProgramPaths paths;
        StepContext ctx{port.get(), dlg, run, paths};
        if (ReadUpdateHeader(ctx, module).Stopped()) {
            state.SkipWithError("header");
            break;
        }
        const auto wallStart = std::chrono::steady_clock::now();
        const double cpuStart = CpuSeconds();
        const bool ok = ProgramControllerFlash(ctx, module).result.outcome == StepOutcome::Programmed;
        const double cpu = CpuSeconds() - cpuStart;
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        port.reset();
        double emulatorCpu = 0;
        const bool flashed = emulator.Finish(emulatorCpu);
        if (!ok || !flashed) {
            state.SkipWithError(!window.boxes.empty() ? window.boxes.front().c_str() : "image differs");
            break;
        }
        state.SetIterationTime(wall);
        state.counters["wall_s"] = wall;
        state.counters["cpu_s"] = cpu;  // this process only: the program
        state.counters["cpu_share"] = cpu / wall;
        state.counters["emulator_cpu_s"] = emulatorCpu;
        state.counters["floor_s"] = floorSeconds;
        state.counters["wall/floor"] = wall / floorSeconds;
        state.counters["ms/record"] = 1000.0 * wall / kRecords;
        if (usbLatencyMs > 0) std::printf("USB adapter latency timer %u ms: ", usbLatencyMs);
        std::printf("%s at %u baud: wall %.2f s, program cpu %.2f s (%.1f %% of a core), emulator cpu %.2f s, "
                    "wire floor %.2f s, ratio %.2f, %.2f ms per record\n",
                    pace ? "paced" : "unpaced", baud, wall, cpu, 100.0 * cpu / wall, emulatorCpu, floorSeconds,
                    wall / floorSeconds, 1000.0 * wall / kRecords);
    }
    ResetComMap();
    std::remove(file.c_str());
    rmdir(dir.c_str());
}

BENCHMARK(BM_ProgramControllerFlash64K)
    ->Args({115200, 0, 0})
    ->Args({115200, 1, 0})
    ->Args({19200, 1, 0})
    ->Args({115200, 1, 1})
    ->Args({115200, 1, 16})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
