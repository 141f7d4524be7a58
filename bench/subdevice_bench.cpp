// Sub-device images through the real serial layer over a pty into emulated
// devices that run in a process of their own and take every byte at the line
// rate (10 bit times per byte, both ways):
//   - the flash-loader decoder of a TR42: a 256 KiB image at 57600 baud, one
//     byte per transaction, in blocks of 4064 bytes (newer loader) or 32768
//     (older loader), each followed by its flash write;
//   - the FPGA of a TQ48 as sub-device "^": a 64 KiB image in 64-byte blocks
//     at 19200 baud, with the 50 ms pause after each block.
// Wall time against the floor: every byte that crossed the line at its speed,
// plus the pauses the step must make and the time the device itself is busy
// (erase, flash writes, block and checksum handling). CPU time of the program
// apart from the emulator's.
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
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/TR02UpdateDlg.h"
#include "protocol/records.h"
#include "serial/com_map.h"
#include "serial/serial_port.h"
#include "sim/decoder_emulator.h"
#include "sim/loader_decoder_emulator.h"
#include "sim/module_emulator.h"
#include "sim/serial_sim.h"
#include "subdevices/image_step.h"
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
    BoxAnswer MessageBox(const std::string& text, const std::string& caption, BoxIcon, BoxButtons) override
    {
        if (caption != "Attention") {
            boxes.push_back(text);
        }
        return BoxAnswer::No;
    }
    void SetCursor(CursorShape) override {}
    void Repaint() override {}
    void Beep() override {}
    void ShowAboutBox() override {}
    void EndDialog() override {}
    void Sleep(unsigned ms) override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        slept += ms;
    }

    std::vector<std::string> boxes;
    unsigned long slept = 0;  // ms of pauses the step asked for
};

double CpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::vector<uint8_t> Pattern(size_t length)
{
    std::vector<uint8_t> image(length);
    uint32_t x = 11;
    for (uint8_t& b : image) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    return image;
}

// What the emulator process reports when it ends.
struct DeviceReport {
    bool imageOk = false;
    double wireSeconds = 0;  // every byte both ways at the speed it crossed at
    double busySeconds = 0;  // the device's own work (erase, writes, blocks, verdict)
    double cpuSeconds = 0;
};

// Serves `build`'s module on a pty from a child process. `build` runs in the
// child and returns the module and a verdict to take after the run: whether
// the image arrived whole, and the seconds the device was busy.
struct Served {
    std::shared_ptr<sim::ModuleEmulator> module;
    std::function<bool()> imageOk;
    std::function<double()> busySeconds;
};

class EmulatorProcess {
public:
    EmulatorProcess() = default;
    EmulatorProcess(const EmulatorProcess&) = delete;
    EmulatorProcess& operator=(const EmulatorProcess&) = delete;
    ~EmulatorProcess()
    {
        if (m_pid > 0) {
            DeviceReport ignored;
            Finish(ignored);
        }
    }

    bool Start(const std::function<Served()>& build)
    {
        int toChild[2];
        int fromChild[2];
        if (pipe2(toChild, O_CLOEXEC) != 0) {
            return false;
        }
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
            _exit(Serve(build, toChild[0], fromChild[1]));
        }
        close(toChild[0]);
        close(fromChild[1]);
        m_toChild = toChild[1];
        m_fromChild = fromChild[0];
        if (m_pid < 0) {
            return false;
        }
        std::string path;
        char c = 0;
        while (read(m_fromChild, &c, 1) == 1 && c != '\n') {
            path += c;
        }
        m_slavePath = path;
        return !path.empty();
    }
    const std::string& SlavePath() const { return m_slavePath; }

    bool Finish(DeviceReport& report)
    {
        if (m_toChild >= 0) {
            close(m_toChild);
        }
        m_toChild = -1;
        char text[128] = {};
        size_t got = 0;
        while (m_fromChild >= 0 && got < sizeof text - 1) {
            const ssize_t n = read(m_fromChild, text + got, sizeof text - 1 - got);
            if (n <= 0) {
                break;
            }
            got += static_cast<size_t>(n);
        }
        if (m_fromChild >= 0) {
            close(m_fromChild);
        }
        m_fromChild = -1;
        int ok = 0;
        if (std::sscanf(text, "%d %lf %lf", &ok, &report.wireSeconds, &report.busySeconds) == 3) {
            report.imageOk = ok == 1;
        }
        int status = 0;
        rusage usage{};
        if (m_pid > 0 && wait4(m_pid, &status, 0, &usage) == m_pid) {
            report.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                                static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        }
        m_pid = -1;
        return report.imageOk;
    }

private:
    static int Serve(const std::function<Served()>& build, int in, int out)
    {
        // A device keeps its line timing to the bit; the emulator's paced
        // sleeps should overshoot as little as the machine allows, so that
        // what the ratio shows beyond the wire is the program's. Where the
        // process may not have a real-time priority it runs without one.
        prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
        sched_param priority{};
        priority.sched_priority = 1;
        (void)sched_setscheduler(0, SCHED_FIFO, &priority);
        Served served = build();
        sim::SerialSim line(served.module);
        line.SetPacing(true);
        line.SetInputPacing(true);
        if (!line.Start()) {
            return 1;
        }
        const std::string path = line.SlavePath() + "\n";
        if (write(out, path.data(), path.size()) != static_cast<ssize_t>(path.size())) {
            return 1;
        }
        char c = 0;
        while (read(in, &c, 1) > 0) {
        }
        line.Stop();
        double wire = 0;
        for (const sim::LineChunk& chunk : line.Log()) {
            if (chunk.deviceBaud > 0) {
                wire += static_cast<double>(chunk.bytes.size()) * 10.0 / chunk.deviceBaud;
            }
        }
        char text[128];
        const int n = std::snprintf(text, sizeof text, "%d %.6f %.6f", served.imageOk() ? 1 : 0, wire,
                                    served.busySeconds());
        return write(out, text, static_cast<size_t>(n)) == n ? 0 : 1;
    }

    pid_t m_pid = -1;
    int m_toChild = -1;
    int m_fromChild = -1;
    std::string m_slavePath;
};

// A scratch folder with the image in MPEGDecoder/ and an update folder to run from.
class Scratch {
public:
    Scratch(const std::string& name, const std::vector<uint8_t>& image)
    {
        char dirTemplate[] = "/tmp/trtq-subdevice-bench-XXXXXX";
        if (mkdtemp(dirTemplate) == nullptr) {
            return;
        }
        m_dir = dirTemplate;
        std::filesystem::create_directories(m_dir + "/MPEGDecoder");
        std::filesystem::create_directories(m_dir + "/upd");
        std::ofstream(m_dir + "/MPEGDecoder/" + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
        ok = chdir((m_dir + "/upd").c_str()) == 0;
    }
    ~Scratch()
    {
        std::error_code ec;
        if (!m_dir.empty()) {
            (void)chdir("/");
            std::filesystem::remove_all(m_dir, ec);
        }
    }
    bool ok = false;

private:
    std::string m_dir;
};

struct Measured {
    double wall = 0;
    double cpu = 0;
    bool ok = false;
    std::string failure;
};

// Opens the emulator's pty as COM 1 at 19200 baud and times `step` on it,
// with the dialog as the step's window and `run` as its record.
Measured RunStep(EmulatorProcess& emulator, NullWindow& window, CTR02UpdateDlg& dlg, UpdateRun& run,
                 const std::function<bool(StepContext&)>& step)
{
    Measured m;
    ResetComMap(true);
    MapComPort(1, emulator.SlavePath());
    ComPortHandle port;
    if (!OpenComPort(1, port)) {
        m.failure = "port";
        return m;
    }
    g_extendedProtocol = false;
    const ProgramPaths paths;
    StepContext ctx{port.get(), dlg, run, paths};
    const auto wallStart = std::chrono::steady_clock::now();
    const double cpuStart = CpuSeconds();
    m.ok = step(ctx);
    m.cpu = CpuSeconds() - cpuStart;
    m.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    port.reset();
    ResetComMap();
    if (!m.ok) {
        m.failure = window.boxes.empty() ? "the step failed" : window.boxes.front();
    }
    return m;
}

void Report(benchmark::State& state, const char* what, const Measured& m, const DeviceReport& device,
            double pauses, double limit)
{
    const double floorSeconds = device.wireSeconds + pauses + device.busySeconds;
    const double ratio = m.wall / floorSeconds;
    state.SetIterationTime(m.wall);
    state.counters["wall_s"] = m.wall;
    state.counters["cpu_s"] = m.cpu;
    state.counters["emulator_cpu_s"] = device.cpuSeconds;
    state.counters["floor_s"] = floorSeconds;
    state.counters["wall/floor"] = ratio;
    std::printf("%s: wall %.2f s, program cpu %.2f s (%.1f %% of a core), emulator cpu %.2f s; floor %.2f s "
                "(wire %.2f s, pauses %.2f s, device busy %.2f s); ratio %.3f (goal %.2f) %s\n",
                what, m.wall, m.cpu, 100.0 * m.cpu / m.wall, device.cpuSeconds, floorSeconds, device.wireSeconds,
                pauses, device.busySeconds, ratio, limit, ratio <= limit ? "met" : "MISSED");
}

// state.range(0): 1 newer loader (blocks of 4064), 0 older loader (32768).
void BM_LoaderDecoder256K(benchmark::State& state)
{
    const bool newer = state.range(0) != 0;
    constexpr size_t kSize = 256 * 1024;
    const std::vector<uint8_t> image = Pattern(kSize);
    for (auto _ : state) {
        Scratch scratch("DEC.1_05", image);
        if (!scratch.ok) {
            state.SkipWithError("scratch folder");
            break;
        }
        EmulatorProcess emulator;
        const bool started = emulator.Start([&] {
            sim::ModuleConfig config;
            config.type = "TR42_";
            config.softwareMajor = 1;
            config.softwareMinor = 0x05;
            config.speedCode = '0';
            auto module = std::make_shared<sim::ModuleEmulator>(config);
            sim::LoaderDecoderConfig decoderConfig;
            decoderConfig.loaderVersion = newer ? "1.05" : "0.85";
            decoderConfig.eraseMs = 400;
            decoderConfig.writeMs = newer ? 5 : 40;
            auto decoder = std::make_shared<sim::LoaderDecoder>(decoderConfig);
            module->AddHandler(decoder);
            return Served{module,
                          [decoder, &image] { return decoder->Flash() == image; },
                          [decoder, decoderConfig] {
                              return static_cast<double>(decoderConfig.eraseMs + decoderConfig.writeMs * decoder->Writes().size()) / 1000.0;
                          }};
        });
        if (!started) {
            state.SkipWithError("no emulator");
            break;
        }
        NullWindow window;
        CTR02UpdateDlg dlg(window);
        ModuleTarget module;
        module.m_strDevice = "TR42_ V1.05";
        module.m_strModuleType = "TR42_";
        UpdateRun run;
        run.line3 = "..\\MPEGDecoder\\DEC.1_05\n";
        const Measured m = RunStep(emulator, window, dlg, run, [&](StepContext& ctx) {
            return UpdateLoaderDecoder(ctx, module, run.line3).end == StepEnd::Report && !run.steps.empty() &&
                   run.steps.back().outcome == StepOutcome::Programmed &&
                   window.boxes.empty();
        });
        DeviceReport device;
        const bool flashed = emulator.Finish(device);
        if (!m.ok || !flashed) {
            state.SkipWithError(!m.ok ? m.failure.c_str() : "the flash differs from the image");
            break;
        }
        Report(state, newer ? "flash-loader decoder, 256 KiB at 57600 baud, newer loader (4064-byte blocks)"
                            : "flash-loader decoder, 256 KiB at 57600 baud, older loader (32768-byte blocks)",
               m, device, static_cast<double>(window.slept) / 1000.0, 1.2);
    }
}

void BM_FpgaSubdevice64K(benchmark::State& state)
{
    constexpr size_t kSize = 64 * 1024;
    const std::vector<uint8_t> image = Pattern(kSize);
    for (auto _ : state) {
        Scratch scratch("FPGA$1_06.bin", image);
        if (!scratch.ok) {
            state.SkipWithError("scratch folder");
            break;
        }
        EmulatorProcess emulator;
        const bool started = emulator.Start([&] {
            sim::ModuleConfig config;
            config.type = "TQ48A";
            config.softwareMajor = 1;
            config.softwareMinor = 0x05;
            config.speedCode = '0';
            config.sleeping = true;  // restarted after its controller step: asleep at its bus speed
            auto module = std::make_shared<sim::ModuleEmulator>(config);
            sim::TqSubdeviceConfig fpgaConfig;
            fpgaConfig.id = '^';
            fpgaConfig.eraseMs = 300;
            fpgaConfig.blockMs = 1;
            fpgaConfig.verdictMs = 100;
            auto fpga = std::make_shared<sim::TqSubdeviceHandler>(fpgaConfig);
            module->AddHandler(fpga);
            return Served{module,
                          [fpga, &image] { return fpga->Image() == image && fpga->Verdict() == 'O'; },
                          [fpga, fpgaConfig] {
                              return static_cast<double>(fpgaConfig.eraseMs + fpgaConfig.verdictMs +
                                                         fpgaConfig.blockMs * fpga->Frames().size()) /
                                     1000.0;
                          }};
        });
        if (!started) {
            state.SkipWithError("no emulator");
            break;
        }
        NullWindow window;
        CTR02UpdateDlg dlg(window);
        ModuleTarget module;
        module.m_strDevice = "TQ48A V1.05";
        module.m_strModuleType = "TQ48A";
        UpdateRun run;
        run.line3 = "..\\MPEGDecoder\\FPGA$1_06.bin\n";
        const Measured m = RunStep(emulator, window, dlg, run, [&](StepContext& ctx) {
            return UpdateFpga(ctx, module, FpgaVariant::Subdevice, "..\\MPEGDecoder\\FPGA$1_06.bin").end ==
                       StepEnd::Report &&
                   window.boxes.empty();
        });
        DeviceReport device;
        const bool programmed = emulator.Finish(device);
        if (!m.ok || !programmed) {
            state.SkipWithError(!m.ok ? m.failure.c_str() : "the FPGA did not take the image");
            break;
        }
        Report(state, "FPGA as sub-device \"^\" (TQ48), 64 KiB", m, device, static_cast<double>(window.slept) / 1000.0, 1.15);
    }
}

BENCHMARK(BM_LoaderDecoder256K)->Arg(1)->Arg(0)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_FpgaSubdevice64K)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
