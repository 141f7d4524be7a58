// The whole road as the technician walks it: the port chosen, Connect, Update,
// and Connect again to see the module come back with the new version.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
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

// The legacy end record gets no reply: give the module a moment to take it.
bool WaitUntilRestarted(sim::SerialSim& line, sim::BootLoaderHandler& loader)
{
    return WaitUntil([&] { return line.Locked([&] { return loader.Restarts() == 1; }); }, 3000);
}

TEST(ConnectThenUpdate, ProgramsTheModuleWhichComesBackWithTheNewVersion)
{
    for (bool extended : {false, true}) {
        SCOPED_TRACE(extended ? "extended" : "legacy");
        TempTree tree;
        DataFileSpec spec;
        spec.type = "TR49M";
        spec.line2 = ";";
        spec.records = SequentialRecords(0x0010, 40, 16, 9);
        const std::string file = DataFileText(spec);
        tree.MakeFile("TR49M_1/TR49M3.10", file);
        tree.MakeFile("TR49M_1/TR49M3.05", "TR49M\n;\n;\n:00000001FF\n");

        sim::ModuleConfig config;
        config.type = "TR49M";
        config.extended = extended;
        config.softwareMajor = 3;
        config.softwareMinor = 0x0A;
        config.hardwareRevision = 1;
        // The legacy end record gets no reply and the end step sets 19200 baud
        // right after it, while the record may still wait in the pty: it must
        // reach the module at 115200 all the same. The extended run closes
        // with replies and negotiates 38400.
        config.speedCode = extended ? '1' : '3';
        auto module = std::make_shared<sim::ModuleEmulator>(config);
        sim::BootLoaderConfig boot;
        boot.erase = sim::EraseKindOfFamily("TR49M", config.bootMajor);
        if (!extended) {
            boot.eraseTime = sim::RealisticEraseTime(boot.erase);  // as long as the family's erase takes
        }
        boot.newSoftware = {3, 0x10};
        auto loader = std::make_shared<sim::BootLoaderHandler>(boot);
        module->AddHandler(loader);
        sim::SerialSim line(module);
        ASSERT_TRUE(line.Start());
        ResetComMap(true);
        MapComPort(1, line.SlavePath());

        FakeWindow wnd;
        {
            CTR02UpdateDlg dlg(wnd);
            wnd.Attach(dlg);
            dlg.SetProgramDirectoryOverride(tree.Root());
            dlg.OnInitDialog();
            ASSERT_TRUE(wnd.Click(IDC_COM1));
            ASSERT_TRUE(wnd.Click(IDC_CONNECT));
            ASSERT_TRUE(wnd.boxes.empty()) << wnd.boxes[0].text;
            EXPECT_EQ(dlg.Module().m_strDevice, "TR49M V3.0a");
            ASSERT_EQ(wnd.Entries(IDC_VERSION), (std::vector<std::string>{"TR49M3.10", "TR49M3.05"}));
            ASSERT_EQ(line.LineBaud(), extended ? 38400u : 115200u);

            wnd.answers = {BoxAnswer::Yes};
            ASSERT_TRUE(wnd.Click(IDC_UPDATE));
            ASSERT_EQ(wnd.boxes.size(), 2u);
            EXPECT_EQ(wnd.boxes[0].caption, "Attention");
            EXPECT_EQ(wnd.boxes[1].text, "Do you wish to update another TR49M ?");

            const auto decoded = DecodeWithSrecCat(RecordsForDecoder(file), 0x10000, tree.Root());
            ASSERT_TRUE(decoded.has_value());
            EXPECT_TRUE(line.Locked([&] { return loader->Loader().Flash() == *decoded; }));

            // The time left counts down beside the bar and goes with the
            // programming; the status line keeps the step's own text. 40
            // records of 44 characters: 277 ms at 115200 baud with one result
            // byte each, 1058 ms at 38400 with the echo.
            const std::vector<std::string> left = extended
                ? std::vector<std::string>{"2 s left", "1 s left", "0 s left", ""}
                : std::vector<std::string>{"1 s left", "0 s left", ""};
            EXPECT_EQ(wnd.Control(IDC_PROGRESS).progressTextHistory, left);
            const auto& statuses = wnd.Control(IDC_STATUS).textHistory;
            EXPECT_NE(std::find(statuses.begin(), statuses.end(), "programming controller flash..."), statuses.end());

            // The version list is empty now: a new Connect finds the new software.
            EXPECT_FALSE(wnd.Enabled(IDC_UPDATE));
            EXPECT_EQ(line.LineBaud(), 19200u);
            ASSERT_TRUE(WaitUntilRestarted(line, *loader));
            ASSERT_TRUE(wnd.Click(IDC_CONNECT));
            EXPECT_EQ(dlg.Module().m_strDevice, "TR49M V3.10");
            EXPECT_EQ(wnd.boxes.size(), 2u);
        }
        line.Stop();
        ResetComMap();
    }
}

// "Update via TFTP" would send the Update down the network branch with the
// serial module's file and skip the serial end step: it is out of reach from
// a serial Connect until the run has ended.
TEST(ConnectThenUpdate, NetworkModeIsOutOfReachFromSerialConnectToTheEndOfTheRun)
{
    TempTree tree;
    DataFileSpec spec;
    spec.type = "TR49M";
    spec.line2 = ";";
    spec.records = SequentialRecords(0x0010, 8, 16, 3);
    tree.MakeFile("TR49M_1/TR49M3.10", DataFileText(spec));
    sim::ModuleConfig config;
    config.type = "TR49M";
    config.softwareMajor = 3;
    config.softwareMinor = 0x0A;
    config.extended = true;
    config.speedCode = '1';
    auto module = std::make_shared<sim::ModuleEmulator>(config);
    sim::BootLoaderConfig boot;
    boot.erase = sim::EraseKindOfFamily("TR49M", config.bootMajor);
    boot.extended = true;
    boot.newSoftware = {3, 0x10};  // takes the update: the window reads it back
    module->AddHandler(std::make_shared<sim::BootLoaderHandler>(boot));
    sim::SerialSim line(module);
    ASSERT_TRUE(line.Start());
    ResetComMap(true);
    MapComPort(1, line.SlavePath());

    FakeWindow wnd;
    {
        CTR02UpdateDlg dlg(wnd);
        wnd.Attach(dlg);
        dlg.SetProgramDirectoryOverride(tree.Root());
        dlg.OnInitDialog();
        ASSERT_TRUE(wnd.Click(IDC_COM1));
        EXPECT_TRUE(wnd.Enabled(IDC_TFTP));
        ASSERT_TRUE(wnd.Click(IDC_CONNECT));
        ASSERT_TRUE(wnd.boxes.empty()) << wnd.boxes[0].text;
        ASSERT_EQ(line.LineBaud(), 38400u);
        EXPECT_FALSE(wnd.Enabled(IDC_TFTP));
        EXPECT_FALSE(wnd.Click(IDC_TFTP));

        int tries = 0;
        int ticked = 0;
        wnd.onDispatch = [&] {
            ++tries;
            if (wnd.Click(IDC_TFTP)) {
                ++ticked;
                wnd.Click(IDC_TFTP);  // untick, so the run goes on as it would
            }
        };
        wnd.answers = {BoxAnswer::Yes};
        LetThePumpIntervalRunOut();
        ASSERT_TRUE(wnd.Click(IDC_UPDATE));
        wnd.onDispatch = nullptr;
        EXPECT_GT(tries, 0);
        EXPECT_EQ(ticked, 0);
        ASSERT_EQ(wnd.boxes.size(), 2u);
        EXPECT_EQ(wnd.boxes[0].caption, "Attention");

        // The end step put the line back to 19200 and gave the choice back.
        EXPECT_EQ(line.LineBaud(), 19200u);
        EXPECT_TRUE(wnd.Enabled(IDC_TFTP));
        EXPECT_FALSE(wnd.Checked(IDC_TFTP));
    }
    line.Stop();
    ResetComMap();
}

}  // namespace
