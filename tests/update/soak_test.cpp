// A whole shift in one window: Connect, Update and Yes to "update another",
// round after round against the same emulated module, on the same open port.
// Whatever a round takes (descriptors, threads, memory) it must give back.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>

#include "app/TR02UpdateDlg.h"
#include "serial/com_map.h"
#include "sim/boot_loader.h"
#include "sim/module_emulator.h"
#include "sim/serial_sim.h"
#include "tests/support/fake_window.h"
#include "tests/support/pty.h"
#include "tests/support/temp_tree.h"
#include "tests/update/hex_image.h"

namespace {

// AddressSanitizer and ThreadSanitizer keep freed memory and allocation
// histories of their own, which grow the resident set whatever the program
// does; under them memory is not compared (the leak check of the
// AddressSanitizer build stands in for it).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizerAllocator = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitizerAllocator = true;
#else
constexpr bool kSanitizerAllocator = false;
#endif
#else
constexpr bool kSanitizerAllocator = false;
#endif

struct ProcessFigures {
    size_t descriptors = 0;
    long threads = 0;
    long rssKb = 0;
};

long StatusField(const std::string& name)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(name + ":", 0) == 0) {
            return std::stol(line.substr(name.size() + 1));
        }
    }
    return -1;
}

ProcessFigures Figures()
{
    ProcessFigures f;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec); !ec && it != std::filesystem::end(it);
         it.increment(ec)) {
        ++f.descriptors;
    }
    f.threads = StatusField("Threads");
    f.rssKb = StatusField("VmRSS");
    return f;
}

// A module that answers the line synchronisation by echoing it, as firmware
// with automatic speed detection does. Left silent (the emulator's default),
// each of a Connect's three "UU" costs its 30 tries of silence: most of a
// second per round, minutes for the session, which is not what this test is about.
class SyncEcho : public sim::ModuleHandler {
public:
    sim::FrameTake OnBytes(sim::ModuleEmulator&, std::span<const uint8_t> pending, sim::SimLine& line) override
    {
        if (pending.empty() || pending[0] != 'U') {
            return {};
        }
        line.SendByte('U');
        return {sim::Take::Taken, 1};
    }
};

TEST(Soak, TwoHundredUpdatesInOneWindowGiveBackWhatTheyTake)
{
    const int rounds = 200;

    TempTree tree;
    DataFileSpec spec;
    spec.type = "TR49M";
    spec.line2 = ";";
    spec.records = SequentialRecords(0x0010, 2, 16);
    tree.MakeFile("TR49M_1/TR49M1.10", DataFileText(spec));

    sim::ModuleConfig config;
    config.type = "TR49M";
    config.softwareMajor = 1;
    config.softwareMinor = 0x05;
    config.speedCode = '1';
    auto module = std::make_shared<sim::ModuleEmulator>(config);
    sim::BootLoaderConfig boot;
    boot.erase = sim::EraseKindOfFamily("TR49M", config.bootMajor);
    boot.newSoftware = {1, 0x05};  // back with its old version: every round offers the same update
    auto loader = std::make_shared<sim::BootLoaderHandler>(boot);
    module->AddHandler(loader);
    module->AddHandler(std::make_shared<SyncEcho>());
    sim::SerialSim line(module);
    ASSERT_TRUE(line.Start());
    ResetComMap(true);
    MapComPort(1, line.SlavePath());

    FakeWindow wnd;
    {
        CTR02UpdateDlg dlg(wnd);
        wnd.Attach(dlg);
        dlg.SetProgramDirectoryOverride(tree.Root());
        // The module comes back on its old version on purpose (every round
        // offers the same update), which the look after the update would
        // rightly call a failure.
        dlg.SetVerifyAfterUpdate(false);
        dlg.OnInitDialog();
        ASSERT_TRUE(wnd.Click(IDC_COM1));

        ProcessFigures first;
        for (int round = 1; round <= rounds; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            ASSERT_TRUE(wnd.Click(IDC_CONNECT));
            ASSERT_TRUE(wnd.boxes.empty()) << wnd.boxes[0].text;
            ASSERT_EQ(dlg.Module().m_strDevice, "TR49M V1.05");
            wnd.answers = {BoxAnswer::Yes};
            ASSERT_TRUE(wnd.Click(IDC_UPDATE));
            ASSERT_EQ(wnd.boxes.size(), 2u) << wnd.boxes[0].text;
            ASSERT_EQ(wnd.boxes[0].caption, "Attention") << wnd.boxes[0].text;
            ASSERT_EQ(wnd.boxes[1].text, "Do you wish to update another TR49M ?");
            ASSERT_FALSE(wnd.ended);
            // The records of the test and of the emulator, not the program's.
            wnd.ForgetHistory();
            line.ClearLog();
            line.Locked([&] {
                loader->Loader().ForgetReceived();
                return 0;
            });
            // The end record gets no reply: the module may still be taking it.
            ASSERT_TRUE(WaitUntil([&] { return line.Locked([&] { return loader->Restarts(); }) ==
                                               static_cast<unsigned>(round); },
                                  5000));
            if (round == 1) {
                first = Figures();
            }
        }
        const ProcessFigures last = Figures();
        EXPECT_EQ(line.Locked([&] { return loader->Restarts(); }), static_cast<unsigned>(rounds));
        std::printf("[ soak     ] after round 1: %zu descriptors, %ld threads, VmRSS %ld kB\n", first.descriptors,
                    first.threads, first.rssKb);
        std::printf("[ soak     ] after round %d: %zu descriptors, %ld threads, VmRSS %ld kB (%+ld kB)\n", rounds,
                    last.descriptors, last.threads, last.rssKb, last.rssKb - first.rssKb);
        EXPECT_EQ(last.descriptors, first.descriptors);
        EXPECT_EQ(last.threads, first.threads);
        if (!kSanitizerAllocator) {
            // A round that kept as little as a data file's stream buffer (4 kB)
            // would have added some 800 kB by now; what is left is the
            // allocator's page-granular slack.
            EXPECT_LE(last.rssKb - first.rssKb, 256);
        }
    }
    line.Stop();
    ResetComMap();
}

}  // namespace
