// trtqupdate-cli with --base-unit against trtq-sim's base unit: the slot panel
// as a table after Connect, each slot's outcome after Update.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/cli/process.h"
#include "tests/support/pty.h"

namespace {

namespace fs = std::filesystem;

// Runs the simulator and the command-line updater as separate processes joined by a serial link,
// and checks the printed text and exit status for a unit with eight slots. Each test first calls
// StartUnit, which launches the simulator and waits for its link, then Cli, which points the
// updater at that link and at the update tree. Link, tree and log share one folder per test, so a
// test can alter the tree between the two calls.
class CliBaseUnit : public ::testing::Test {
protected:
    // The process id and test name keep parallel runs apart; clearing the folder first drops
    // leftovers of an earlier process that had the same id.
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_dir = fs::temp_directory_path() / ("trtq-cli-base-" + std::to_string(::getpid()) + "-" + info->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        m_link = (m_dir / "ttyCOM1").string();
        m_tree = (m_dir / "tree").string();
    }
    // The simulator goes first because its link, log and tree lie in the folder being deleted.
    void TearDown() override {
        m_sim.reset();
        fs::remove_all(m_dir);
    }

    // An 8-slot unit: TQ424 (1.05), TQ19 (shown only), a TQ49M of revision 3
    // that only the probe finds, a TQ48 (its folder removed below), a TQ40C
    // refusing the erase, a TQ40T, and two TQ85 (no version request).
    bool StartUnit(const std::string& slot1 = "1=53:sw=1.05") {
        // A test may call this repeatedly. The old simulator and its link must be gone, so that
        // the wait below is met only by the new process.
        m_sim.reset();
        fs::remove(m_link);
        const std::vector<std::string> args = {
            BuiltProgram("trtq-sim"), "--link", m_link, "--quiet", "base", "--slots", "8", "--erase-ms", "50",
            "--restart-ms", "50", "--slot", slot1, "--slot", "2=52", "--slot", "3=6d:probe:rev=3",
            "--slot", "4=5e", "--slot", "5=63:erase-letter=A", "--slot", "6=64", "--slot", "7=42", "--slot", "8=42",
            "--tree", m_tree};
        m_sim = std::make_unique<BackgroundProcess>(args, (m_dir / "sim.log").string());
        // The wait also ends when the simulator exits early, so the link is checked once more to
        // tell success from an early exit or a timeout.
        if (!WaitUntil([&] { return fs::exists(m_link) || !m_sim->Running(); }, 20000) || !fs::exists(m_link))
            return false;
        // The tree is written before the link appears.
        fs::remove_all(fs::path(m_tree) / "TQ48__");
        return true;
    }

    ProcessResult Cli(const std::string& command, const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args = {VirtualTimeCli(), command, "--base-unit", "--com",
                                         "1=" + m_link, "--port", "1", "--program-dir", m_tree};
        args.insert(args.end(), extra.begin(), extra.end());
        return RunProcess(args);
    }

    // Gives an empty string before the first StartUnit, so failure messages can use it at any
    // point.
    std::string SimLog() const { return m_sim ? m_sim->Output() : std::string(); }

    fs::path m_dir;
    std::string m_link;
    std::string m_tree;
    std::unique_ptr<BackgroundProcess> m_sim;
};

TEST_F(CliBaseUnit, ConnectPrintsTheSlotPanelAsATable) {
    ASSERT_TRUE(StartUnit()) << SimLog();
    const ProcessResult r = Cli("connect");
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    // The whole output is compared, so column widths, slot order and the newest-first file lists
    // all count. Slot 1 at 1.05 is offered 1.10, with 1.05 and 1.00 as alternatives.
    EXPECT_EQ(r.out,
              "Connected Device: TQ13A   V2.22\n"
              "Slot  Type   Version     Offer               File\n"
              "1     TQ424  Ver.: 1.05  offered             TQ4241.10  (also TQ4241.05, TQ4241.00)\n"
              "2     TQ19_  Ver.: 2.21  not updatable       -\n"
              "3     TQ49M  Ver.: 2.21  offered             TQ49M2.26  (also TQ49M2.21, TQ49M2.00)\n"
              "4     TQ48_  Ver.: 2.21  no update folder    -\n"
              "5     TQ40C  Ver.: 2.21  offered             TQ40C2.26  (also TQ40C2.21, TQ40C2.00)\n"
              "6     TQ40T  Ver.: 2.21  offered             TQ40T2.26  (also TQ40T2.21, TQ40T2.00)\n"
              "7     TQ85_  Ver.: n.a.  not updatable       -\n"
              "8     TQ85_  Ver.: n.a.  not updatable       -\n"
              "RESULT 0\n")
        << r.err << SimLog();
}

TEST_F(CliBaseUnit, UpdatePrintsEachSlotsOutcome) {
    ASSERT_TRUE(StartUnit()) << SimLog();
    // Slot 6's newest file is for another module type.
    {
        // Opening the stream truncates the existing file, and the inner block closes it before the
        // updater starts. The first line names TQ11A although the folder belongs to TQ40T; the
        // last is an Intel HEX end record, so there is no data.
        std::ofstream bad(fs::path(m_tree) / "TQ40T_" / "TQ40T2.26");
        bad << "TQ11A\n;\n;\n:00000001FF\n";
    }
    // Slot 1 is chosen by file and slot 3 is left out; slots 5 and 6 are not mentioned and still
    // join with their newest files.
    const ProcessResult r = Cli("update", {"--slot", "1=TQ4241.10", "--skip-slot", "3"});
    EXPECT_NE(r.out.find("Updating slots: 1=TQ4241.10 5=TQ40C2.26 6=TQ40T2.26\n"), std::string::npos) << r.out;
    const size_t outcomes = r.out.find("Slot 1 TQ424: ");
    ASSERT_NE(outcomes, std::string::npos) << r.out << r.err;
    const std::string tail = r.out.substr(outcomes);
    const std::string slot5 = "Slot 5 TQ40C: failed, Error Code ";
    const size_t at5 = tail.find(slot5);
    ASSERT_NE(at5, std::string::npos) << tail;
    // The code is taken from the output, not fixed here; stoi stops at the line end. The slot
    // line, RESULT and the error text must then all agree on it.
    const int code5 = std::stoi(tail.substr(at5 + slot5.size()));
    // Slot 1 stays "updated" although the verdict is "failed", and RESULT repeats slot 5's code
    // even though slot 6 reports 42 after it.
    EXPECT_EQ(tail,
              "Slot 1 TQ424: updated\n"
              "Slot 2 TQ19_: skipped\n"
              "Slot 3 TQ49M: skipped\n"
              "Slot 4 TQ48_: skipped\n" +
                  slot5 + std::to_string(code5) +
                  "\n"
                  "Slot 6 TQ40T: not started, Error Code 42\n"
                  "Slot 7 TQ85_: skipped\n"
                  "Slot 8 TQ85_: skipped\n"
                  "Verdict: failed\n"
                  "RESULT " +
                  std::to_string(code5) + "\n")
        << r.err;
    EXPECT_NE(r.err.find("Error Code: " + std::to_string(code5)), std::string::npos) << r.err;
    EXPECT_EQ(r.exitStatus, 1);

}

// The window ends a run whose only slot was refused with its success box; the
// terminal must not turn that into RESULT 0.
TEST_F(CliBaseUnit, ARunWhoseSlotCouldNotStartIsNoSuccess) {
    ASSERT_TRUE(StartUnit()) << SimLog();
    {
        std::ofstream bad(fs::path(m_tree) / "TQ40T_" / "TQ40T2.26");
        bad << "TQ11A\n;\n;\n:00000001FF\n";
    }
    // With 1, 3 and 5 skipped, slot 6 is the only offered slot left, so RESULT can come only from
    // its 42.
    const ProcessResult r = Cli("update", {"--skip-slot", "1", "--skip-slot", "3", "--skip-slot", "5"});
    EXPECT_NE(r.out.find("Slot 6 TQ40T: not started, Error Code 42\n"), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.out.find("RESULT 42\n"), std::string::npos) << r.out << r.err;
    EXPECT_EQ(r.exitStatus, 1);
}

// After the run each updated slot's version is read through the base unit and
// compared with its file: a slot module that restarts with its old firmware
// is failed (3001), not updated.
TEST_F(CliBaseUnit, UpdatedSlotsAreReadBack) {
    struct Case {
        const char* name;
        // The second row adds new=1.05, which makes the slot report 1.05 again after its update.
        std::string slot1;
        std::vector<std::string> extra;
        const char* line;
        int result;
        const char* verdict;
    } cases[] = {
        {"new version", "1=53:sw=1.05", {}, "Slot 1 TQ424: updated\n", 0, "updated"},
        {"old version after the update", "1=53:sw=1.05:new=1.05", {}, "Slot 1 TQ424: failed, Error Code 3001\n", 3001,
         "failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(StartUnit(c.slot1)) << SimLog();
        std::vector<std::string> extra = {"--skip-slot", "3", "--skip-slot", "5", "--skip-slot", "6", "--no-history"};
        extra.insert(extra.end(), c.extra.begin(), c.extra.end());
        const ProcessResult r = Cli("update", extra);
        EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out << r.err << SimLog();
        // Verdict and RESULT are searched as one string, so they must be adjacent lines, such as
        // "Verdict: failed" followed by "RESULT 3001".
        EXPECT_NE(r.out.find(std::string("Verdict: ") + c.verdict + "\nRESULT " + std::to_string(c.result) + "\n"),
                  std::string::npos)
            << r.out << r.err;
        // An exit status holds only 8 bits, where 3001 would arrive as 185; the full code is in
        // RESULT and the status is just 0 or 1.
        EXPECT_EQ(r.exitStatus, c.result == 0 ? 0 : 1);
        if (c.result == 3001) {
            EXPECT_NE(r.err.find("slot 1 reports Ver.: 1.05 after the update, not the version of TQ4241.10"),
                      std::string::npos)
                << r.err;
        }
    }
}

TEST_F(CliBaseUnit, ASlotThatIsNotOfferedCannotBeChosen) {
    ASSERT_TRUE(StartUnit()) << SimLog();
    // StartUnit removed the TQ48__ folder, so slot 4 has no file to offer and naming one must be
    // refused.
    const ProcessResult r = Cli("update", {"--slot", "4=TQ48_2.26"});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.Result(), 1);
    EXPECT_NE(r.err.find("slot 4 does not offer TQ48_2.26"), std::string::npos) << r.err;
    // The refusal has to come before the list of slots to update is printed.
    EXPECT_EQ(r.out.find("Updating slots"), std::string::npos) << "nothing was updated";
}

}  // namespace
