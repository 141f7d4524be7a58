// What a run amounts to, with evidence: the module identified again after a
// serial update, questions nobody answers, signals, and the window, the
// terminal and the history telling the same story about one failure.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/TR02UpdateDlg.h"
#include "app/resource.h"
#include "app/update_history.h"
#include "cli/read_back.h"
#include "cli/terminal_window.h"
#include "common/json.h"
#include "serial/com_map.h"
#include "tests/cli/process.h"
#include "tests/support/fake_window.h"
#include "tests/support/pty.h"
#include "workflows/verify.h"

namespace {

namespace fs = std::filesystem;

// Reads in binary, so line ends arrive as they were written. A file that cannot be opened gives an
// empty string and no error, so a failing assertion can still print a history that was never
// written.
std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every line of a history file, parsed.
std::vector<HistoryEntry> HistoryOf(const fs::path& path) {
    std::vector<HistoryEntry> entries;
    std::istringstream lines(ReadText(path));
    for (std::string line; std::getline(lines, line);) {
        std::string error;
        // A line that does not parse is left out and its error text dropped. The tests therefore
        // assert first that exactly one entry came back and print the raw file if not, so a
        // malformed line shows up as a missing entry.
        if (auto e = ParseHistoryLine(line, error)) entries.push_back(*e);
    }
    return entries;
}

// ---- the module's version against the chosen file ------------------------------------

// The device text carries the minor version in hexadecimal, the file name in
// the same two characters: a module still on V1.0a has not taken x1.00,
// although both give the version number 100.
TEST(ReadBackComparison, DeviceVersionAgainstTheChosenFile) {
    struct Case {
        const char* device;
        const char* file;
        bool agree;
    } cases[] = {
        {"TR49M V1.05", "TR49M1.05", true},
        {"TR49M V1.10", "TR49M1.10", true},
        {"TR42E V1.0a", "TR42E1.0A", true},  // the letter's case is no difference
        {"TR49M V1.05", "TR49M1.10", false},
        {"TR42E V1.0a", "TR42E1.00", false},
        {"TR42E V1.1f", "TR42E1.01", false},
        {"TR49M V2.05", "TR49M1.05", false},
        {"", "TR49M1.05", false},               // nothing identified
        {"TR49M 1.05", "TR49M1.05", false},     // no " V": not an identification
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VersionsAgree(c.device, c.file), c.agree) << c.device << " / " << c.file;
    }
    // A slot's version text, read through the base unit, has no " V".
    const Case slots[] = {
        {"Ver.: 1.05", "TQ4241.05", true},
        {"Ver.: 1.0a", "TQ4241.00", false},
        {"Ver.: 1.05", "TQ4241.06", false},
        {"Ver.: ?.??", "TQ4241.00", false},
        {"Ver.: 1.5 ", "TQ4241.05", true},  // padded raw characters: the number alone
    };
    for (const Case& c : slots) {
        EXPECT_EQ(VersionTextsAgree(c.device, c.file), c.agree) << c.device << " / " << c.file;
    }
}

// ---- questions nobody answers ------------------------------------------------------

// Every question the workflows ask, with the answer that stops changing the
// module: Yes to the abort questions, No to going on.
TEST(SafeAnswers, EveryQuestionWithoutAPersonGetsTheStoppingAnswer) {
    // The boxes are put straight to the window; no workflow runs. The caption cannot settle the
    // answer: "Question" stands with both Yes and No in this table, under the same icon and
    // buttons, so the text has to decide.
    struct Case {
        const char* caption;
        const char* text;
        BoxAnswer safe;
    } cases[] = {
        {"Version conflict",
         "The selected software version is older\nthan the one already programmed to the controller flash.\n Do you "
         "whish to overwrite the newer version ?",
         BoxAnswer::No},
        {"Version conflict",
         "This software version is already\nprogrammed to the controller flash.\nDo you want to overwrite it ?",
         BoxAnswer::No},
        {"Question", "Could not open extended update file TR49M_6_1_10.upd !\nError Code: 2040\nDo you wish to abbort updating?",
         BoxAnswer::Yes},
        {"Question", "The Flash-Update of TR57_ is failed! \n Do you want to start FPGA-Update nevertheless?", BoxAnswer::No},
        {"Question", "The Flash-Update of TR42E is failed! \n Do you want to start MPEG-Update nevertheless?", BoxAnswer::No},
        {"Question", "Do you wish to abbort the TR57_ FPGA-Update ?", BoxAnswer::Yes},
        {"Question", "Do you wish to abbort the TR42E MPEG-Update ?", BoxAnswer::Yes},
        {"Question", "Do you wish to abbort validate ?", BoxAnswer::Yes},
        {"Question", "Do you wish to abbort waiting for controller reset ?", BoxAnswer::Yes},
        {"Question", "Do you wish to update another TR49M ?", BoxAnswer::No},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // No terminal on stdin; the end of input on a terminal; an ending signal
        // (which wins over --yes and --no).
        struct Way {
            const char* name;
            // True with the empty input stream below makes the "end of input" case: a terminal is
            // there, but reading from it yields nothing.
            bool inTerminal;
            // 0 stands for no signal. Another value is reported from the first poll on, so the
            // signal is already pending when the box comes up.
            int signal;
            // What --yes or --no would set. Yes is at odds with the questions whose safe answer is
            // No, and No with the others, so a preset that got past the signal would fail in one
            // row or the other.
            std::optional<BoxAnswer> preset;
        } ways[] = {
            {"no terminal", false, 0, std::nullopt},
            {"end of input", true, 0, std::nullopt},
            {"SIGTERM", true, SIGTERM, std::nullopt},
            {"SIGHUP with --yes", false, SIGHUP, BoxAnswer::Yes},
            {"SIGINT with --no", false, SIGINT, BoxAnswer::No},
        };
        for (const Way& w : ways) {
            SCOPED_TRACE(w.name);
            std::ostringstream err;
            std::istringstream in;
            const int signal = w.signal;
            TerminalWindow wnd(TerminalIo{err, &in, false, w.inTerminal, {}, [signal] { return signal; }}, w.preset);
            EXPECT_EQ(wnd.MessageBox(c.text, c.caption, BoxIcon::Question, BoxButtons::YesNo), c.safe);
            // The opening bracket is part of the check. An answer given in a person's place is
            // followed by its reason, as in "  -> Yes (no terminal to ask)", while one that comes
            // from --no is printed as "  -> No" and the line ends there.
            EXPECT_NE(err.str().find(c.safe == BoxAnswer::Yes ? "  -> Yes (" : "  -> No ("), std::string::npos)
                << err.str();
        }
        // --yes where a person could have answered: the user's choice stands.
        std::ostringstream err;
        // No signal source this time, and no terminal either: the preset outranks a missing
        // terminal although it gives way to a signal. For the "Version conflict" rows this means
        // Yes where the safe answer was No.
        TerminalWindow wnd(TerminalIo{err, nullptr, false, false, {}, {}}, BoxAnswer::Yes);
        EXPECT_EQ(wnd.MessageBox(c.text, c.caption, BoxIcon::Question, BoxButtons::YesNo), BoxAnswer::Yes);
    }
}

// Ctrl-C seen by a workflow is the Escape key: the question it brings up
// decides (AbortCounting in outcome_truth_test.cpp); an ending signal
// interrupts the run for good.
TEST(SafeAnswers, SignalMarksTheRunInterrupted) {
    std::ostringstream err;
    int signal = 0;
    TerminalWindow ending(TerminalIo{err, nullptr, false, false, {}, [&] { return signal; }}, std::nullopt);
    EXPECT_FALSE(ending.Interrupted());
    signal = SIGTERM;
    EXPECT_TRUE(ending.Interrupted());
}

// ---- a serial module against trtq-sim --------------------------------------------------

class Evidence : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The process id and the test name keep test processes that run side by side apart. A
        // leftover of the same name is removed first, since an old link or history would be taken
        // for this run's.
        m_dir = fs::temp_directory_path() / ("trtq-evidence-" + std::to_string(::getpid()) + "-" + info->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        m_link = (m_dir / "ttyCOM1").string();
        m_tree = (m_dir / "tree").string();
        m_history = m_dir / "history.jsonl";
    }
    void TearDown() override {
        // The simulator goes first, because its link, log and tree lie in the directory that is
        // removed next.
        m_sim.reset();
        fs::remove_all(m_dir);
    }

    // Replaces the simulator with a fresh TR49M on software 1.05, so a test can call this
    // repeatedly and start each update from the same version. `moduleExtra` goes behind the word
    // "module" and so reaches that subcommand. False means that the simulator ended or that no
    // link came up within 20 seconds.
    bool StartModule(const std::vector<std::string>& moduleExtra) {
        m_sim.reset();
        std::vector<std::string> args = {BuiltProgram("trtq-sim"), "--link", m_link, "--quiet", "module", "--type",
                                         "TR49M", "--software", "1.05", "--tree", m_tree};
        args.insert(args.end(), moduleExtra.begin(), moduleExtra.end());
        // The link is the sign that the simulator is ready. One left by the previous simulator
        // could end the wait before the new one is there.
        fs::remove(m_link);
        m_sim = std::make_unique<BackgroundProcess>(args, (m_dir / "sim.log").string());
        // The wait also ends when the simulator dies, so a bad start fails quickly; the second
        // look at the link tells the two endings apart.
        return WaitUntil([&] { return fs::exists(m_link) || !m_sim->Running(); }, 20000) && fs::exists(m_link);
    }

    // Port 1 is mapped to the simulator's link, and the program directory is the tree the
    // simulator was given, so both sides work with the same files.
    ProcessResult Update(const std::vector<std::string>& extra) {
        std::vector<std::string> args = {BuiltProgram("trtqupdate-cli"), "update", "--com", "1=" + m_link, "--port", "1",
                                         "--program-dir", m_tree, "--history", m_history.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        return RunProcess(args);
    }

    // Empty while no simulator is held, so it can go into a failure message at any point.
    std::string SimLog() const { return m_sim ? m_sim->Output() : std::string(); }

    fs::path m_dir;
    std::string m_link;
    std::string m_tree;
    fs::path m_history;
    std::unique_ptr<BackgroundProcess> m_sim;
};

// After the update the module is identified again and its version compared
// with the programmed file's: a module that restarts with its old firmware is
// a failure of its own (3001), never "updated"; --no-verify says that nothing
// was checked.
TEST_F(Evidence, TheModuleIsReadBackAfterASerialUpdate) {
    struct Case {
        const char* name;
        // The module starts on 1.05 and the update programs TR49M1.10. With --new-software 1.05 it
        // comes back as V1.05 all the same: the second row expects that mismatch to be found, the
        // third that nobody looks.
        std::vector<std::string> module;  // trtq-sim module options
        std::vector<std::string> cli;     // update options
        int result;
        const char* verdict;
        bool verified;
    } cases[] = {
        {"restarts with the new version", {}, {}, 0, "updated", true},
        {"restarts with the old version", {"--new-software", "1.05"}, {}, 3001, "failed", false},
        {"old version, not looked at", {"--new-software", "1.05"}, {"--no-verify"}, 0, "updated, not verified", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one history path. Without this the second case would find the first
        // one's line as well, and the count of one below would fail.
        fs::remove(m_history);
        ASSERT_TRUE(StartModule(c.module)) << SimLog();
        std::vector<std::string> cli = c.cli;
        cli.push_back("--json");
        const ProcessResult r = Update(cli);
        // The exit status tells success from failure and no more. A code such as 3001 does not fit
        // into its eight bits, so the code is taken from the document.
        EXPECT_EQ(r.exitStatus, c.result == 0 ? 0 : 1) << r.out << r.err << SimLog();
        const auto doc = json::Parse(r.out);
        ASSERT_TRUE(doc) << r.out << r.err;
        // The fallback -1 keeps a missing field from passing for a result of 0.
        EXPECT_EQ(doc->IntOr("result", -1), c.result) << r.err;
        EXPECT_EQ(doc->StringOr("verdict"), c.verdict) << r.err;
        ASSERT_TRUE(doc->Find("verified"));
        EXPECT_EQ(doc->Find("verified")->boolean, c.verified);
        if (c.result == 3001) {
            EXPECT_NE(r.err.find("the module reports TR49M V1.05 after the update, not the version of TR49M1.10\n"
                                 "Error Code: 3001"),
                      std::string::npos)
                << r.err;
            EXPECT_EQ(doc->StringOr("device_after"), "TR49M V1.05");
        }
        // The history says the same.
        const std::vector<HistoryEntry> history = HistoryOf(m_history);
        ASSERT_EQ(history.size(), 1u) << ReadText(m_history);
        EXPECT_EQ(history[0].result, c.result);
        EXPECT_EQ(history[0].verdict, c.verdict);
        EXPECT_EQ(history[0].verified, c.verified);
        if (c.result == 3001) {
            EXPECT_NE(history[0].error.find("Error Code: 3001"), std::string::npos);
        }
    }
}

// Ctrl-C while the module is identified again ends the look there, and the
// run learns of it:
// a run in which Ctrl-C was pressed is never a plain success.
TEST_F(Evidence, CtrlCDuringTheReadBackReachesTheRun) {
    ASSERT_TRUE(StartModule({})) << SimLog();
    MapComPort(1, m_link);
    for (const bool pressed : {false, true}) {
        SCOPED_TRACE(pressed ? "Ctrl-C in the Connect" : "no key");
        int asked = 0;
        std::ostringstream err;
        TerminalIo io{err, nullptr, false, false, [&] { return pressed && ++asked == 1; }, [] { return 0; }};
        TerminalWindow wnd(io, BoxAnswer::No);
        CTR02UpdateDlg dlg(wnd);
        wnd.Attach(dlg);
        ComPortHandle port;
        ASSERT_TRUE(OpenComPort(1, port));
        UpdateRun run;
        const ProgramPaths paths;
        StepContext ctx{port.get(), dlg, run, paths};
        ModuleTarget module;
        const StepResult back = VerifyModule(ctx, module, VerifyOptions{"TR49M1.05", 3, 300});
        // The look's outcome carries the key to the run; the press alone
        // does not mark it.
        EXPECT_EQ(back.outcome == StepOutcome::Aborted, pressed) << back.reported << err.str();
        EXPECT_FALSE(wnd.Interrupted()) << err.str();
        if (!pressed) {
            EXPECT_EQ(back.outcome, StepOutcome::Programmed) << back.reported << err.str();
            EXPECT_EQ(back.reported, "TR49M V1.05");
        }
    }
    ResetComMap();
}

// The same failure through the window (the fake one, with the window's
// history recorder), the terminal and the history: an unknown result letter
// at record 3, whose box puts a blank before its code line. All say failed,
// 204.
TEST_F(Evidence, WindowTerminalAndHistoryAgreeOnAFailure) {
    ASSERT_TRUE(StartModule({"--letter-at", "3:X"})) << SimLog();
    const fs::path windowHistory = m_dir / "window.jsonl";
    {
        MapComPort(1, m_link);
        FakeWindow wnd;
        UpdateHistoryRecorder recorder(windowHistory.string(), "window", {});
        wnd.onBox = [&](const FakeBox& box) { recorder.BoxShown(box.text, box.caption, box.icon); };
        CTR02UpdateDlg dlg(wnd);
        dlg.SetUpdateRunObserver(&recorder);
        wnd.Attach(dlg);
        dlg.SetProgramDirectoryOverride(m_tree);
        dlg.OnInitDialog();
        ASSERT_TRUE(wnd.Click(IDC_COM1));
        ASSERT_TRUE(wnd.Click(IDC_LOWSPEED));
        ASSERT_TRUE(wnd.Click(IDC_CONNECT));
        ASSERT_EQ(wnd.Text(IDC_DEVICE), "TR49M V1.05");
        ASSERT_TRUE(wnd.Click(IDC_UPDATE));
        bool successBox = false;
        bool failureBox = false;
        for (const FakeBox& b : wnd.boxes) {
            successBox = successBox || b.text.rfind("The module was sucessfully updated.", 0) == 0;
            failureBox = failureBox || b.text.rfind("Could not update the module !", 0) == 0;
        }
        EXPECT_FALSE(successBox);
        EXPECT_TRUE(failureBox);
        ASSERT_TRUE(dlg.LastVerdict());
        EXPECT_EQ(dlg.LastVerdict()->text, "failed");
        if (!wnd.ended) wnd.Click(IDC_EXIT);
        ResetComMap();
    }
    ASSERT_TRUE(StartModule({"--letter-at", "3:X"})) << SimLog();
    const ProcessResult r = Update({"--lowspeed"});
    EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
    EXPECT_EQ(r.Result(), 204) << r.out << r.err;
    EXPECT_NE(r.out.find("Verdict: failed\n"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("Unknown return code !\n Error Code: 204"), std::string::npos) << r.err;

    const std::vector<HistoryEntry> window = HistoryOf(windowHistory);
    const std::vector<HistoryEntry> terminal = HistoryOf(m_history);
    ASSERT_EQ(window.size(), 1u) << ReadText(windowHistory);
    ASSERT_EQ(terminal.size(), 1u) << ReadText(m_history);
    for (const HistoryEntry& e : {window[0], terminal[0]}) {
        SCOPED_TRACE(e.frontEnd);
        EXPECT_EQ(e.result, 204);
        EXPECT_EQ(e.verdict, "failed");
        EXPECT_FALSE(e.verified);
        EXPECT_EQ(e.error, "Unknown return code !\n Error Code: 204");
    }
}

// ---- a network module (TFTP on port 69: root) ---------------------------------------------

class NetworkEvidence : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root: the emulated module serves TFTP on port 69";
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_dir = fs::temp_directory_path() / ("trtq-evidence-net-" + std::to_string(::getpid()) + "-" + info->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        m_history = m_dir / "history.jsonl";
    }
    void TearDown() override {
        m_sim.reset();
        // When SetUp skips the test it returns before m_dir is set, yet TearDown still runs; the
        // path is then empty.
        if (!m_dir.empty()) fs::remove_all(m_dir);
    }
    // There is no link to wait for here, so the emulator's output tells when it is ready. It must
    // also still be running afterwards, since the wait ends on its death too.
    bool StartModule(const std::string& address, const std::vector<std::string>& extra) {
        std::vector<std::string> args = {BuiltProgram("trtq-sim"), "--quiet", "network", "--address", address,
                                         "--version", "1.05", "--tree", (m_dir / "tree").string(), "--received",
                                         (m_dir / "received").string()};
        args.insert(args.end(), extra.begin(), extra.end());
        m_sim = std::make_unique<BackgroundProcess>(args, (m_dir / "sim.log").string());
        return WaitUntil([&] { return m_sim->Output().find("identification port") != std::string::npos ||
                                      !m_sim->Running(); },
                         20000) &&
               m_sim->Running();
    }
    // Builds the arguments without running them, because two of the tests need the program in the
    // background to send it a signal.
    std::vector<std::string> Update(const std::string& address, const std::vector<std::string>& extra) const {
        std::vector<std::string> args = {BuiltProgram("trtqupdate-cli"), "update", "--tftp", address, "--program-dir",
                                         (m_dir / "tree").string(), "--history", m_history.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }

    fs::path m_dir;
    fs::path m_history;
    std::unique_ptr<BackgroundProcess> m_sim;
};

// Without a terminal the missing extended update file's question ("Do you
// wish to abbort updating?") is answered Yes: nothing is sent, the run is no
// success anywhere.
TEST_F(NetworkEvidence, MissingExtendedFileWithoutATerminalStopsBeforeAnythingIsSent) {
    const std::string address = "127.0.14.21";
    ASSERT_TRUE(StartModule(address, {})) << m_sim->Output();
    // This has to follow StartModule, which has the emulator set up the tree. The other files
    // stay, so the extended update file is the one thing missing.
    for (const auto& f : fs::directory_iterator(m_dir / "tree" / "MPEGDecoder"))
        if (f.path().extension() == ".upd") fs::remove(f.path());
    const ProcessResult r = RunProcess(Update(address, {}));
    EXPECT_NE(r.err.find("Do you wish to abbort updating?\n  -> Yes (no terminal to ask)\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
    // The question's own code: nothing else went wrong.
    EXPECT_EQ(r.Result(), 2040) << r.out;
    EXPECT_EQ(r.err.find("sucessfully"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(m_dir / "received" / "flash")) << "the image was sent";
    const std::vector<HistoryEntry> history = HistoryOf(m_history);
    ASSERT_EQ(history.size(), 1u) << ReadText(m_history);
    EXPECT_EQ(history[0].result, 2040);
    // A prefix test, so that "updated, not verified" is ruled out along with plain "updated".
    EXPECT_NE(history[0].verdict.rfind("updated", 0), 0u) << history[0].verdict;
}

// Ctrl-C in the restart wait, answered No (--no): the module comes back and
// the run goes on to its end; its verdict is what the module shows, in
// RESULT and in the history alike, as in any run.
TEST_F(NetworkEvidence, CtrlCAnsweredNoGoesOnAndIsJudgedByTheModule) {
    const std::string address = "127.0.14.22";
    ASSERT_TRUE(StartModule(address, {"--restart-ms", "1500"})) << m_sim->Output();
    BackgroundProcess cli(Update(address, {"--no"}), (m_dir / "cli.log").string());
    ASSERT_TRUE(WaitUntil([&] { return cli.Output().find("waiting for controller reset") != std::string::npos ||
                                       !cli.Running(); },
                          30000))
        << cli.Output();
    ::kill(cli.Pid(), SIGINT);
    const int status = cli.Wait(60000);
    const std::string out = cli.Output();
    EXPECT_NE(out.find("Do you wish to abbort validate ?\n  -> No\n"), std::string::npos) << out;
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("RESULT 0"), std::string::npos) << out;
    EXPECT_NE(out.find("Verdict: updated\n"), std::string::npos) << out;
    const std::vector<HistoryEntry> history = HistoryOf(m_history);
    ASSERT_EQ(history.size(), 1u) << ReadText(m_history);
    EXPECT_EQ(history[0].result, 0);
    EXPECT_EQ(history[0].verdict, "updated");
}

// The module takes the flash put and comes back with the new version, then
// falls back to its old firmware after the extended file's next transfer:
// the restart wait that follows finds it on V1.05. That is the module's own
// word against the run, a failure (3001) everywhere, never RESULT 0.
TEST_F(NetworkEvidence, ModuleBackOnItsOldVersionAfterTheLastRestartIsAFailure) {
    const std::string address = "127.0.14.24";
    ASSERT_TRUE(StartModule(address, {"--restart-ms", "300", "--falls-back-after", "dsp"})) << m_sim->Output();
    const ProcessResult r = RunProcess(Update(address, {"--json"}));
    EXPECT_TRUE(fs::exists(m_dir / "received" / "dsp")) << "the transfer after which the module falls back";
    EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
    const auto doc = json::Parse(r.out);
    ASSERT_TRUE(doc) << r.out << r.err;
    EXPECT_EQ(doc->IntOr("result", -1), 3001) << r.err;
    EXPECT_EQ(doc->StringOr("verdict"), "failed") << r.err;
    EXPECT_EQ(doc->StringOr("device_after"), "TR49M V1.05") << r.err;
    ASSERT_TRUE(doc->Find("verified"));
    EXPECT_FALSE(doc->Find("verified")->boolean);
    EXPECT_NE(r.err.find("the module reported TR49M V1.05 after its last restart, not the version of "),
              std::string::npos)
        << r.err;
    const std::vector<HistoryEntry> history = HistoryOf(m_history);
    ASSERT_EQ(history.size(), 1u) << ReadText(m_history);
    EXPECT_EQ(history[0].result, 3001);
    EXPECT_EQ(history[0].verdict, "failed");
    EXPECT_NE(history[0].error.find("Error Code: 3001"), std::string::npos) << history[0].error;
}

// SIGTERM in the restart wait: RESULT and the history agree, neither is 0.
TEST_F(NetworkEvidence, SigtermInTheRestartWaitIsNeverResultZeroInTheHistory) {
    const std::string address = "127.0.14.23";
    // 600000 ms are ten minutes, far beyond the 30 second waits below, so the module cannot come
    // back and end the run before the signal does.
    ASSERT_TRUE(StartModule(address, {"--restart-ms", "600000"})) << m_sim->Output();
    BackgroundProcess cli(Update(address, {}), (m_dir / "cli.log").string());
    ASSERT_TRUE(WaitUntil([&] { return cli.Output().find("waiting for controller reset") != std::string::npos ||
                                       !cli.Running(); },
                          30000))
        << cli.Output();
    ::kill(cli.Pid(), SIGTERM);
    // The exit status names the signal, 128 + 15 = 143, while RESULT and the history both carry 1.
    EXPECT_EQ(cli.Wait(30000), 128 + SIGTERM) << cli.Output();
    const std::string out = cli.Output();
    EXPECT_NE(out.find("RESULT 1\n"), std::string::npos) << out;
    const std::vector<HistoryEntry> history = HistoryOf(m_history);
    ASSERT_EQ(history.size(), 1u) << ReadText(m_history);
    EXPECT_EQ(history[0].result, 1);
    EXPECT_EQ(history[0].verdict, "aborted");
}

}  // namespace
