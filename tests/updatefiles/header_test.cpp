// Header checks of the update data file (errors 40 to 43) and the extended
// update file as the dialog reads it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/TR02UpdateDlg.h"
#include "network/network_steps.h"
#include "tests/support/fake_window.h"
#include "tests/support/step_harness.h"
#include "workflows/controller_steps.h"
#include "tests/support/temp_tree.h"
#include "updatefiles/update_data_file.h"
#include "workflows/update_run.h"

namespace {

struct HeaderCase {
    const char* name;
    const char* contents;     // nullptr: no file at all
    const char* device;       // m_module.m_strDevice
    const char* revision;     // m_module.m_strHwRevision
    // May hold one "%s" for the file's path, which is known only once the temporary tree exists.
    const char* message;      // expected error box; nullptr: accepted
};

class HeaderTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderTest, ChecksLinesOneToThree)
{
    const HeaderCase& c = GetParam();
    TempTree tree;
    if (c.contents != nullptr) {
        tree.MakeFile("TR02T_2/x1.05", c.contents);
    }
    StepHarness h;
    FakeWindow& wnd = h.wnd;
    UpdateRun& run = h.run;
    ModuleTarget module;
    module.m_szUpdateFile = tree.Path("TR02T_2/x1.05");
    module.m_strModuleType = "TR02T";
    module.m_strDevice = c.device;
    module.m_strHwRevision = c.revision;

    StepContext ctx = h.Ctx();
    const StepResult r = ReadUpdateHeader(ctx, module);
    const bool ok = !r.Stopped();
    if (c.message == nullptr) {
        EXPECT_TRUE(ok);
        EXPECT_EQ(r.code, 0);
        EXPECT_TRUE(wnd.boxes.empty());
        EXPECT_TRUE(run.dataFile.IsOpen());
        return;
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(r.outcome, StepOutcome::NotStarted);
    EXPECT_FALSE(run.dataFile.IsOpen());
    ASSERT_EQ(wnd.boxes.size(), 1u);
    std::string expected = c.message;
    const size_t at = expected.find("%s");
    if (at != std::string::npos) {
        expected.replace(at, 2, module.m_szUpdateFile);
    }
    // The step returns the code its box carries.
    const std::string codeLine = "Error Code: ";
    EXPECT_EQ(r.code, std::stoi(expected.substr(expected.find(codeLine) + codeLine.size())));
    EXPECT_EQ(wnd.boxes[0].text, expected);
    EXPECT_EQ(wnd.boxes[0].caption, "Error message");
    EXPECT_EQ(wnd.boxes[0].icon, BoxIcon::Error);
}

// The rows also fix the order of the checks. A file with only "TR02T" ends too early (41), but one
// with only "XX02T" is already refused for its type (42). All three lines must be present, even
// where the third is just a semicolon.
INSTANTIATE_TEST_SUITE_P(
    Errors, HeaderTest,
    ::testing::Values(
        HeaderCase{"Good", "TR02T\n2\n;\n:00000001FF\n", "TR02T V1.05", "2", nullptr},
        HeaderCase{"GoodCrLf", "TR02T\r\n2\r\n;\r\n", "TR02T V1.05", "2", nullptr},
        HeaderCase{"Missing", nullptr, "TR02T V1.05", "2", "Could not open data file %s !\nError Code: 40"},
        HeaderCase{"Empty", "", "TR02T V1.05", "2", "Unexpected end of data file %s !\nError Code: 41"},
        HeaderCase{"OneLine", "TR02T\n", "TR02T V1.05", "2", "Unexpected end of data file %s !\nError Code: 41"},
        HeaderCase{"TwoLines", "TR02T\n2\n", "TR02T V1.05", "2", "Unexpected end of data file %s !\nError Code: 41"},
        HeaderCase{"OtherType", "TR49M\n2\n;\n", "TR02T V1.05", "2", "Data file not for this module type !\nError Code: 42"},
        HeaderCase{"ShortType", "TR02\n2\n;\n", "TR02T V1.05", "2", "Data file not for this module type !\nError Code: 42"},
        HeaderCase{"OtherRevision", "TR02T\n3\n;\n", "TR02T V1.05", "2",
                   "Data file %s is not for this hardware revision !\nError Code: 43"},
        // The revision is a TR02 check only: the same file for another device text passes.
        HeaderCase{"RevisionNotChecked", "TR02T\n3\n;\n", "TQ02T V1.05", "2", nullptr},
        // The type check comes before the end of the file is noticed.
        HeaderCase{"TypeBeforeEnd", "XX02T\n", "TR02T V1.05", "2", "Data file not for this module type !\nError Code: 42"}),
    [](const ::testing::TestParamInfo<HeaderCase>& p) { return std::string(p.param.name); });

TEST(DataFileHeader, KeepsLinesTwoAndThreeAndStopsAtFirstRecord)
{
    TempTree tree;
    tree.MakeFile("u/x1.05", "TR42E\r\nfpga.bin\r\n..\\MPEGDecoder\\dec.bin\r\n:0400000001020304F2\r\n");
    StepHarness h;
    UpdateRun& run = h.run;
    ModuleTarget module;
    module.m_szUpdateFile = tree.Path("u/x1.05");
    module.m_strModuleType = "TR42E";
    module.m_strDevice = "TR42E V1.00";
    StepContext ctx = h.Ctx();
    ASSERT_FALSE(ReadUpdateHeader(ctx, module).Stopped());
    EXPECT_EQ(run.line2, "fpga.bin\n");
    EXPECT_EQ(run.line3, "..\\MPEGDecoder\\dec.bin\n");
    std::string record;
    ASSERT_TRUE(run.dataFile.ReadLine(kRecordLineBuffer, record));
    EXPECT_EQ(record, ":0400000001020304F2\n");
}

TEST(ExtendedUpdateFile, StoresLinesLongerThanFourAndClassifiesThem)
{
    TempTree tree;
    tree.MakeDir("upd");
    tree.MakeFile("MPEGDecoder/TR49M_3_x1_05.upd", "wfcr\r\n;comment\r\nabc\r\nx.bin flash\r\nwait=3\r\nwait\r\n");
    StepHarness h;
    ModuleTarget module;
    NetworkTarget net;
    ASSERT_EQ(chdir(tree.Path("upd").c_str()), 0);
    h.paths.m_szDecoderDir = "..\\mpegdecoder\\TR49M_3_";  // case differs from the disk
    module.m_szUpdateFile = "x1.05";
    StepContext ctx = h.Ctx();
    const StepResult r = ReadExtendedUpdateFile(ctx, net, module);
    ASSERT_TRUE(r.outcome == StepOutcome::Programmed);
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(h.wnd.boxes.empty());
    EXPECT_EQ(module.m_szUpdateFile, "x1.05");
    // "abc\n" has four characters: not stored.
    ASSERT_EQ(net.m_extendedLines.size(), 5u);
    int seconds = -1;
    EXPECT_EQ(ClassifyExtendedLine(net.m_extendedLines[0], seconds), ExtendedStep::WaitForRestart);
    EXPECT_EQ(ClassifyExtendedLine(net.m_extendedLines[1], seconds), ExtendedStep::Comment);
    EXPECT_EQ(ClassifyExtendedLine(net.m_extendedLines[2], seconds), ExtendedStep::Transfer);
    EXPECT_EQ(net.m_extendedLines[2], "x.bin flash\n");
    EXPECT_EQ(ClassifyExtendedLine(net.m_extendedLines[3], seconds), ExtendedStep::Wait);
    EXPECT_EQ(seconds, 3);
    EXPECT_EQ(ClassifyExtendedLine(net.m_extendedLines[4], seconds), ExtendedStep::Wait);
    EXPECT_EQ(seconds, 0);
    EXPECT_EQ(ClassifyExtendedLine("WAIT=12\n", seconds), ExtendedStep::Wait);
    EXPECT_EQ(seconds, 12);
    EXPECT_EQ(ClassifyExtendedLine("WAIT\n", seconds), ExtendedStep::Wait);
    EXPECT_EQ(seconds, 0);
    EXPECT_EQ(ClassifyExtendedLine("Wfcr=1\n", seconds), ExtendedStep::WaitForRestart);
    EXPECT_EQ(ClassifyExtendedLine("abcd\n", seconds), ExtendedStep::Skip);
}

TEST(ExtendedUpdateFile, MissingFileAsksWhetherToAbort)
{
    for (BoxAnswer answer : {BoxAnswer::Yes, BoxAnswer::No}) {
        TempTree tree;
        StepHarness h;
        FakeWindow& wnd = h.wnd;
        ModuleTarget module;
        NetworkTarget net;
        wnd.answers.push_back(answer);
        h.paths.m_szDecoderDir = tree.Root() + "/TR49M_3_";
        module.m_szUpdateFile = "x1.05";
        StepContext ctx = h.Ctx();
        const StepResult r = ReadExtendedUpdateFile(ctx, net, module);
        const bool goOn = r.outcome != StepOutcome::Declined;
        EXPECT_EQ(goOn, answer == BoxAnswer::No);
        // No goes on without the file's steps, Yes stops the run; either way
        // the box's code is the step's.
        EXPECT_TRUE(r.outcome == (answer == BoxAnswer::No ? StepOutcome::NotStarted : StepOutcome::Declined));
        EXPECT_EQ(r.code, 2040);
        EXPECT_TRUE(net.m_extendedLines.empty());
        ASSERT_EQ(wnd.boxes.size(), 1u);
        EXPECT_EQ(wnd.boxes[0].text, "Could not open extended update file " + tree.Root() +
                                         "/TR49M_3_x1_05.upd !\nError Code: 2040\nDo you wish to abbort updating?");
        EXPECT_EQ(wnd.boxes[0].caption, "Question");
        EXPECT_EQ(wnd.boxes[0].icon, BoxIcon::Question);
        EXPECT_EQ(wnd.boxes[0].buttons, BoxButtons::YesNo);
        EXPECT_EQ(module.m_szUpdateFile, "x1.05");
    }
}

}  // namespace
