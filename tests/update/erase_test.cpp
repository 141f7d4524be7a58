// Controller flash erase: the request each family gets, and the result boxes.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/TR02UpdateDlg.h"
#include "protocol/records.h"
#include "serial/com_map.h"
#include "serial/serial_port.h"
#include "sim/boot_loader.h"
#include "sim/module_emulator.h"
#include "sim/serial_sim.h"
#include "tests/support/fake_window.h"
#include "tests/support/step_harness.h"
#include "workflows/controller_steps.h"

namespace {

// Runs the controller erase step against an emulated module, once for each row of a table. A row
// gives the device name, the module's boot major version, the one kind of request the emulated
// loader answers and the letter it answers with, then what must follow on the line, in the result
// and in a message box. The test body starts the simulated line, maps it to port 1, opens it, runs
// the step and searches the bytes that arrived. The fixture owns port, window and line, and takes
// them down in that test's TearDown.
struct EraseCase {
    const char* name;
    const char* device;     // m_module.m_strDevice
    uint8_t bootMajor;
    sim::EraseKind family;  // the request the module's boot loader answers
    char eraseLetter;       // 0: erased
    const char* request;    // expected on the line; nullptr: no erase request at all
    int result;
    const char* message;    // nullptr: no box
};

// Each run searches for all four, so a request of another family is noticed even when the expected
// one went out as well.
const char* const kAllRequests[] = {":0300000480000079\r\n", ":021000030100ea", ":0210000301d812", ":0204000301f8fe"};

class EraseTest : public ::testing::TestWithParam<EraseCase> {
protected:
    // The port is closed first, while the line behind it still runs. The port map and the protocol
    // flag outlive the fixture and would carry over into the next test. m_line is null until the
    // test body makes it.
    void TearDown() override
    {
        m_h.port.reset();
        if (m_line) {
            m_line->Stop();
        }
        ResetComMap();
        g_extendedProtocol = false;
    }

    StepHarness m_h;
    // A reference into m_h, so m_h has to stay declared above it.
    FakeWindow& m_wnd = m_h.wnd;
    std::unique_ptr<sim::SerialSim> m_line;
};

TEST_P(EraseTest, SendsTheRequestOfTheFamily)
{
    const EraseCase& c = GetParam();
    sim::ModuleConfig module;
    module.type = "TR02T";
    module.bootMajor = c.bootMajor;
    auto emulator = std::make_shared<sim::ModuleEmulator>(module);
    sim::BootLoaderConfig boot;
    boot.erase = c.family;
    boot.eraseLetter = c.eraseLetter;
    // An erase takes its time, well inside every request's tries (500 at
    // least a millisecond each) and far beyond a few dozen.
    boot.eraseTime = std::chrono::milliseconds(300);
    auto loader = std::make_shared<sim::BootLoaderHandler>(boot);
    emulator->AddHandler(loader);
    m_line = std::make_unique<sim::SerialSim>(emulator);
    ASSERT_TRUE(m_line->Start());
    ResetComMap(true);
    MapComPort(1, m_line->SlavePath());
    ASSERT_TRUE(OpenComPort(1, m_h.port));
    g_extendedProtocol = false;
    ModuleTarget target;
    target.m_strDevice = c.device;

    StepContext ctx = m_h.Ctx();
    const StepResult r = EraseControllerFlash(ctx, target);
    // Folds the outcome to 1 or 0: anything but Programmed counts as 0.
    EXPECT_EQ(r.outcome == StepOutcome::Programmed ? 1 : 0, c.result);

    const auto bytes = m_line->Received();
    const std::string line(bytes.begin(), bytes.end());
    for (const char* request : kAllRequests) {
        // The null check comes first because a std::string must not be compared with a null
        // pointer. Without a request, expected is false for all four entries.
        const bool expected = c.request != nullptr && std::string(request) == c.request;
        EXPECT_EQ(line.find(request) != std::string::npos, expected) << request << " in " << line;
    }
    // With start position 0, rfind can match only at the very beginning, so this is a prefix test.
    EXPECT_EQ(line.rfind(":0100000502f8", 0), 0u) << "the software version is read first";
    if (c.message == nullptr) {
        EXPECT_TRUE(m_wnd.boxes.empty());
        EXPECT_EQ(r.code, 0);
    } else {
        ASSERT_EQ(m_wnd.boxes.size(), 1u);
        EXPECT_EQ(m_wnd.boxes[0].text, c.message);
        EXPECT_EQ(m_wnd.boxes[0].caption, "Error message");
        // The step returns the code its box carries.
        const std::string text = c.message;
        // What follows the last space is the number: a text ending in "Error Code: 101" leaves
        // "101".
        EXPECT_EQ(r.code, std::stoi(text.substr(text.rfind(' ') + 1)));
    }
    EXPECT_EQ(m_wnd.Control(IDC_STATUS).textHistory.at(0), "erasing controller flash...");
}

// The name alone does not settle the request: TR09_ expects :021000030100ea with boot major 2 but
// :0204000301f8fe with 1. In TR02NoAnswer the loader is set to another family than the one asked
// for, so the request goes out, stays unanswered and ends in code 104.
INSTANTIATE_TEST_SUITE_P(
    Families, EraseTest,
    ::testing::Values(
        EraseCase{"TR02", "TR02T V1.04", 1, sim::EraseKind::C, 0, ":0204000301f8fe", 1, nullptr},
        EraseCase{"TR09BootTwo", "TR09_ V1.00", 2, sim::EraseKind::BCurrent, 0, ":021000030100ea", 1, nullptr},
        EraseCase{"TR09BootOne", "TR09_ V1.00", 1, sim::EraseKind::C, 0, ":0204000301f8fe", 1, nullptr},
        EraseCase{"TR57MatchesTR5", "TR57_ V1.00", 2, sim::EraseKind::BCurrent, 0, ":021000030100ea", 1, nullptr},
        EraseCase{"TR49BootOne", "TR49M V3.0a", 1, sim::EraseKind::BPrevious, 0, ":0210000301d812", 1, nullptr},
        EraseCase{"TR4xA", "TR4xA V1.00", 3, sim::EraseKind::BCurrent, 0, ":021000030100ea", 1, nullptr},
        EraseCase{"TQ13x", "TQ13x V1.00", 2, sim::EraseKind::BCurrent, 0, ":021000030100ea", 1, nullptr},
        EraseCase{"TQ7ChecksumError", "TQ724 V1.00", 2, sim::EraseKind::A, 'C', ":0300000480000079\r\n", 0,
                  "Erasing checksum error !\nError Code: 101"},
        EraseCase{"TQ7Erased", "TQ724 V1.00", 2, sim::EraseKind::A, 0, ":0300000480000079\r\n", 1, nullptr},
        EraseCase{"TR42BlockError", "TR42/44 V1.00", 2, sim::EraseKind::BCurrent, 'P', ":021000030100ea", 0,
                  "Could not erase block in flash !\n Error Code: 102"},
        // A result byte 0x01 is the module's code, not "erased"; silence is no erase either.
        EraseCase{"TR02AnswersByteOne", "TR02T V1.04", 1, sim::EraseKind::C, '\x01', ":0204000301f8fe", 0,
                  "Unknown return code !\nError Code: 104"},
        EraseCase{"TQ7AnswersByteOne", "TQ724 V1.00", 2, sim::EraseKind::A, '\x01', ":0300000480000079\r\n", 0,
                  "Unknown return code !\nError Code: 104"},
        EraseCase{"TR02NoAnswer", "TR02T V1.04", 1, sim::EraseKind::BCurrent, 0, ":0204000301f8fe", 0,
                  "Unknown return code !\nError Code: 104"},
        EraseCase{"NoFamily", "XY12_ V1.00", 2, sim::EraseKind::C, 0, nullptr, 0,
                  "Unknown return code !\nError Code: 104"},
        // Case counts: "tr02" is no family.
        EraseCase{"LowerCaseIsNoFamily", "tr02T V1.00", 2, sim::EraseKind::C, 0, nullptr, 0,
                  "Unknown return code !\nError Code: 104"}),
    [](const ::testing::TestParamInfo<EraseCase>& p) { return std::string(p.param.name); });

}  // namespace
