// The programs started with standard descriptors closed (`2>&-`, `>&-`): the
// next file they open must not take the free number, or their messages go into
// it - for a serial port or an emulator's pseudo-terminal, onto the line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "sim/boot_loader.h"
#include "sim/demo_tree.h"
#include "sim/module_emulator.h"
#include "sim/serial_sim.h"
#include "tests/cli/process.h"
#include "tests/support/pty.h"
#include "tests/support/temp_tree.h"

namespace {

namespace fs = std::filesystem;

bool Holds(const std::vector<uint8_t>& bytes, const std::string& text) {
    return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

// The terminal front end with standard error closed updates an emulated module;
// none of its status lines and boxes (normally on standard error) reach the line.
TEST(ClosedDescriptors, CliWithoutStandardErrorKeepsItsMessagesOffTheLine) {
    TempTree tree;
    sim::ModuleConfig config;
    config.type = "TR49M";
    config.softwareMajor = 1;
    config.softwareMinor = 0x05;
    sim::DemoTreeOptions demo;
    demo.type = config.type;
    demo.hardwareRevision = config.hardwareRevision;
    demo.bootMajor = config.bootMajor;
    demo.versions = sim::DemoVersionsAround({config.softwareMajor, config.softwareMinor});
    std::string error;
    ASSERT_TRUE(sim::WriteDemoTree(tree.Root(), demo, error)) << error;

    auto module = std::make_shared<sim::ModuleEmulator>(config);
    sim::BootLoaderConfig boot;
    boot.erase = sim::EraseKindOfFamily(config.type, config.bootMajor);
    boot.versionInFlash = sim::DemoFirmwareVersion;
    module->AddHandler(std::make_shared<sim::BootLoaderHandler>(boot));
    sim::SerialSim line(module);
    ASSERT_TRUE(line.Start());

    const ProcessResult r = RunProcess({BuiltProgram("trtqupdate-cli"), "update", "--com", "1=" + line.SlavePath(),
                                        "--port", "1", "--program-dir", tree.Root()},
                                       120000, {2});
    line.Stop();
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_EQ(r.Result(), 0) << r.out;
    EXPECT_NE(r.out.find("Updating to: TR49M1.10\n"), std::string::npos) << r.out;
    const auto received = line.Received();
    for (const char* text : {"controller flash...", "Attention", "sucessfully", "Question"})
        EXPECT_FALSE(Holds(received, text)) << text << " reached the line";
}

// Waits until descriptors 0 to 2 of `pid` are all /dev/null; the loader may
// hold a library on a free number for a moment before main runs.
bool StandardDescriptorsOnDevNull(BackgroundProcess& process, std::string& seen) {
    const bool ok = WaitUntil(
        [&] {
            seen.clear();
            bool all = true;
            for (int fd = 0; fd <= 2; ++fd) {
                const std::string target = DescriptorTarget(process.Pid(), fd);
                seen += std::to_string(fd) + "=" + (target.empty() ? "(closed)" : target) + " ";
                all = all && target == "/dev/null";
            }
            return all || !process.Running();
        },
        20000);
    return ok && process.Running();
}

// The emulator started without standard output and error: its pseudo-terminal
// must not be where its banner and line monitor go, and it still serves.
TEST(ClosedDescriptors, EmulatorWithoutStandardOutputServesTheModule) {
    TempTree tree;
    const std::string link = tree.Path("ttyCOM1");
    BackgroundProcess sim({BuiltProgram("trtq-sim"), "--link", link, "module", "--type", "TR49M", "--software",
                           "1.05", "--tree", tree.Path("update")},
                          tree.Path("sim.log"), {0, 1, 2});
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(link) || !sim.Running(); }, 20000) && fs::exists(link));
    for (int fd = 0; fd <= 2; ++fd) EXPECT_EQ(DescriptorTarget(sim.Pid(), fd), "/dev/null") << fd;

    const ProcessResult r = RunProcess({BuiltProgram("trtqupdate-cli"), "connect", "--com", "1=" + link, "--port", "1",
                                        "--program-dir", tree.Path("update")},
                                       30000);
    EXPECT_EQ(r.Result(), 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Connected Device: TR49M V1.05\n"), std::string::npos) << r.out << r.err;
}

// The window, offscreen, started with all three closed.
TEST(ClosedDescriptors, WindowFillsTheStandardDescriptorsFirst) {
    const std::string window = BuiltProgram("trtqupdate");
    if (!fs::exists(window)) GTEST_SKIP() << "the window is not built (no Qt 6)";
    TempTree tree;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    BackgroundProcess process({window, "--program-dir", tree.Root()}, tree.Path("window.log"), {0, 1, 2});
    std::string seen;
    EXPECT_TRUE(StandardDescriptorsOnDevNull(process, seen)) << seen;
}

}  // namespace
