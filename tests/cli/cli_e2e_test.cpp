// trtqupdate-cli against trtq-sim: an emulated TR49M on a pseudo-terminal with
// its sample update tree, both programs as a technician would run them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <csignal>
#include <cstring>
#include <fstream>

#include "serial/com_map.h"
#include "serial/serial_port.h"
#include "tests/cli/process.h"
#include "tests/support/pty.h"

namespace {

namespace fs = std::filesystem;

class CliAgainstEmulator : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_dir = fs::temp_directory_path() / ("trtq-cli-" + std::to_string(::getpid()) + "-" + info->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        m_link = (m_dir / "ttyCOM1").string();
        m_tree = (m_dir / "tree").string();
    }
    void TearDown() override {
        m_sim.reset();
        fs::remove_all(m_dir);
    }

    // Starts the module; true once its pty link is there.
    // `extra`: options of trtq-sim itself; `moduleExtra`: of the module.
    bool StartModule(const std::vector<std::string>& extra = {}, const std::vector<std::string>& moduleExtra = {}) {
        std::vector<std::string> args = {BuiltProgram("trtq-sim"), "--link", m_link, "--quiet"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), {"module", "--type", "TR49M", "--software", "1.05", "--tree", m_tree});
        args.insert(args.end(), moduleExtra.begin(), moduleExtra.end());
        m_sim = std::make_unique<BackgroundProcess>(args, (m_dir / "sim.log").string());
        return WaitUntil([&] { return fs::exists(m_link) || !m_sim->Running(); }, 20000) && fs::exists(m_link);
    }

    ProcessResult Cli(const std::string& command, const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args = {VirtualTimeCli(), command, "--com", "1=" + m_link,
                                         "--port",  "1", "--program-dir", m_tree};
        args.insert(args.end(), extra.begin(), extra.end());
        return RunProcess(args);
    }

    std::string SimLog() const { return m_sim ? m_sim->Output() : std::string(); }

    fs::path m_dir;
    std::string m_link;
    std::string m_tree;
    std::unique_ptr<BackgroundProcess> m_sim;
};

TEST_F(CliAgainstEmulator, ConnectListsTheVersionsNewestFirst) {
    ASSERT_TRUE(StartModule()) << SimLog();
    const ProcessResult r = Cli("connect");
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.out,
              "Connected Device: TR49M V1.05\n"
              "Update versions:\n"
              "* TR49M1.10\n"
              "  TR49M1.05\n"
              "  TR49M1.00\n"
              "RESULT 0\n")
        << r.err;
}

TEST_F(CliAgainstEmulator, UpdateProgramsTheNewestVersion) {
    ASSERT_TRUE(StartModule()) << SimLog();
    const ProcessResult r = Cli("update");
    EXPECT_EQ(r.exitStatus, 0) << r.out << r.err << SimLog();
    EXPECT_EQ(r.Result(), 0) << r.out;
    EXPECT_NE(r.out.find("Updating to: TR49M1.10\n"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("programming controller flash...\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Attention: The module was sucessfully updated.\nPlease remove the connection\n"),
              std::string::npos)
        << r.err;
    // No terminal to ask: "another module?" is answered No, which ends the program.
    EXPECT_NE(r.err.find("Question: Do you wish to update another TR49M ?\n  -> No (no terminal to ask)\n"),
              std::string::npos)
        << r.err;

    // The module restarted with the programmed image's version.
    const ProcessResult after = Cli("connect");
    EXPECT_NE(after.out.find("Connected Device: TR49M V1.10\n"), std::string::npos) << after.out << after.err;
    EXPECT_EQ(after.Result(), 0);
}

// Each command is a process of its own: Connect raises the speed, and the
// next process starts at 19200. The module must be back at 19200 when the
// first one ends, in either protocol variant and from any raised speed.
TEST_F(CliAgainstEmulator, ConnectThenUpdateAsTwoProcesses) {
    struct Case {
        std::vector<std::string> module;
        std::string second;  // the second command
    };
    const Case cases[] = {
        {{"--speed-code", "3"}, "update"},                // legacy, 115200
        {{"--speed-code", "1"}, "update"},                // legacy, 38400
        {{"--extended", "--speed-code", "2"}, "connect"}, // extended, 57600
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.module.back() + (c.module.front() == "--extended" ? " extended" : " legacy"));
        ASSERT_TRUE(StartModule({}, c.module)) << SimLog();
        const ProcessResult first = Cli("connect");
        EXPECT_EQ(first.Result(), 0) << first.out << first.err;
        EXPECT_NE(first.out.find("Connected Device: TR49M V1.05\n"), std::string::npos) << first.out;
        const ProcessResult second = Cli(c.second);
        EXPECT_EQ(second.Result(), 0) << second.out << second.err << SimLog();
        EXPECT_EQ(second.exitStatus, 0);
        EXPECT_EQ(second.err.find("Error Code"), std::string::npos) << second.err;
        if (c.second == "update") {
            EXPECT_NE(second.out.find("Updating to: TR49M1.10\n"), std::string::npos) << second.out;
        } else {
            EXPECT_NE(second.out.find("Connected Device: TR49M V1.05\n"), std::string::npos) << second.out;
        }
        m_sim.reset();
        fs::remove(m_link);
    }
}

// A number above 32 is offered when it is mapped explicitly.
TEST_F(CliAgainstEmulator, ConnectOnAMappedNumberAbove32) {
    ASSERT_TRUE(StartModule()) << SimLog();
    const ProcessResult r =
        RunProcess({BuiltProgram("trtqupdate-cli"), "connect", "--com", "40=" + m_link, "--port", "40",
                    "--program-dir", m_tree});
    EXPECT_EQ(r.Result(), 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Connected Device: TR49M V1.05\n"), std::string::npos) << r.out;
}

TEST_F(CliAgainstEmulator, FailuresReportTheFirstErrorCode) {
    ASSERT_TRUE(StartModule()) << SimLog();
    // A data file for another module type, offered as the newest version.
    {
        std::ofstream bad(fs::path(m_tree) / "TR49M_1" / "TR49M1.20");
        bad << "TR02A\n;\n;\n:00000001FF\n";
    }
    // LowSpeed: a run that stops leaves a module at a raised speed until it is
    // reset, and the next runs here must still reach it.
    const ProcessResult r = Cli("update", {"--lowspeed"});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.Result(), 42) << r.out << r.err;
    EXPECT_NE(r.err.find("Error message: Data file not for this module type !\nError Code: 42\n"), std::string::npos)
        << r.err;

    // The version already on the module: the question gets No without a terminal,
    // and a run stopped at a question is RESULT 1.
    const ProcessResult same = Cli("update", {"--lowspeed", "--version", "TR49M1.05"});
    EXPECT_EQ(same.exitStatus, 1);
    EXPECT_EQ(same.Result(), 1) << same.out << same.err;
    EXPECT_NE(same.err.find("Version conflict: This software version is already\n"), std::string::npos) << same.err;

    // Neither run touched the module.
    const ProcessResult after = Cli("connect", {"--lowspeed"});
    EXPECT_NE(after.out.find("Connected Device: TR49M V1.05\n"), std::string::npos) << after.out << after.err;
}

TEST_F(CliAgainstEmulator, SilentModuleIsErrorTwenty) {
    ASSERT_TRUE(StartModule({"--silent"})) << SimLog();
    const ProcessResult r = Cli("connect");
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.Result(), 20) << r.out << r.err;
    EXPECT_NE(r.err.find("Error message: Could not connect to module !\nError Code: 20\n"), std::string::npos)
        << r.err;
}

// A second emulator on the same link name leaves the first one's live link
// alone, and an emulator removes the link only while it is still its own.
TEST_F(CliAgainstEmulator, EmulatorKeepsToItsOwnLink) {
    ASSERT_TRUE(StartModule()) << SimLog();
    const fs::path first = fs::read_symlink(m_link);
    const ProcessResult second =
        RunProcess({BuiltProgram("trtq-sim"), "--link", m_link, "--quiet", "module", "--type", "TR49M"}, 30000);
    EXPECT_EQ(second.exitStatus, 1) << second.out << second.err;
    EXPECT_NE(second.err.find("could not create the link " + m_link + ": it points to " + first.string()),
              std::string::npos)
        << second.err;
    EXPECT_EQ(fs::read_symlink(m_link), first);
    EXPECT_EQ(Cli("connect").Result(), 0);

    // The name now belongs to someone else: the first emulator leaves it there.
    const std::string other = (m_dir / "other").string();
    fs::remove(m_link);
    fs::create_symlink(other, m_link);
    m_sim.reset();
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(m_link)));

    // A stale link (its pty is gone) is taken over, and removed at the end.
    ASSERT_TRUE(StartModule()) << SimLog();
    EXPECT_NE(fs::read_symlink(m_link), fs::path(other));
    m_sim.reset();
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(m_link)));
}

// Without versions to offer the terminal names the folder it looked in: an
// empty folder (no box at all) and a missing one (the box without a folder).
TEST_F(CliAgainstEmulator, NoVersionsNameTheFolderSearched) {
    ASSERT_TRUE(StartModule()) << SimLog();
    const fs::path folder = fs::path(m_tree) / "TR49M_1";
    for (const auto& entry : fs::directory_iterator(folder)) fs::remove_all(entry.path());
    // LowSpeed: each run must reach the module at the speed the last one left.
    const std::string line = "trtqupdate-cli: no update files found in " + folder.string() + "\n";
    const ProcessResult empty = Cli("update", {"--lowspeed"});
    EXPECT_EQ(empty.Result(), 1) << empty.out << empty.err;
    EXPECT_NE(empty.err.find(line), std::string::npos) << empty.err;

    fs::remove(folder);
    const ProcessResult missing = Cli("connect", {"--lowspeed"});
    EXPECT_EQ(missing.Result(), 30) << missing.out << missing.err;
    // The window's status line names it too (after the box, which does not).
    EXPECT_NE(missing.err.find("Error message: No update available !\nError Code: 30\nno update files in " +
                               folder.string() + "\n" + line),
              std::string::npos)
        << missing.err;
}

// A file name with a line break, escape sequences and bytes that are no UTF-8
// is listed escaped, on one line.
TEST_F(CliAgainstEmulator, HostileFileNameIsListedEscaped) {
    ASSERT_TRUE(StartModule()) << SimLog();
    std::ofstream(fs::path(m_tree) / "TR49M_1" / "TR49M1.20\n\x1b]0;owned\x07\xff") << "x";
    const ProcessResult r = Cli("connect", {"--lowspeed"});
    EXPECT_EQ(r.Result(), 0) << r.out << r.err;
    EXPECT_NE(r.out.find("\n* TR49M1.20\\x0A\\x1B]0;owned\\x07\\xFF\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
}

// The network module answers the put with an ERROR packet whose text carries
// escape sequences and a code of its own: the box shows the text escaped and
// RESULT is the program's code for a peer's error.
TEST(CliAgainstNetworkModule, ErrorTextIsShownEscapedAndItsNumbersIgnored) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the emulated module serves TFTP on port 69";
    const fs::path dir = fs::temp_directory_path() / ("trtq-cli-net-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string address = "127.0.14.5";
    const std::string text = "\x1b]0;owned\x07\x1b[2J\nError Code: 7";
    {
        BackgroundProcess sim({BuiltProgram("trtq-sim"), "--quiet", "network", "--address", address, "--version",
                               "1.05", "--tree", (dir / "tree").string(), "--error-at", "2", "--error-text", text},
                              (dir / "sim.log").string());
        ASSERT_TRUE(WaitUntil([&] { return sim.Output().find("identification port") != std::string::npos ||
                                           !sim.Running(); }, 20000))
            << sim.Output();
        ASSERT_TRUE(sim.Running()) << sim.Output();
        const ProcessResult r = RunProcess({BuiltProgram("trtqupdate-cli"), "update", "--tftp", address,
                                            "--program-dir", (dir / "tree").string()});
        EXPECT_EQ(r.exitStatus, 1) << r.out << r.err << sim.Output();
        EXPECT_EQ(r.Result(), 2013) << r.out << r.err;
        EXPECT_NE(r.err.find("TFTP-Socket error 3: \\x1B]0;owned\\x07\\x1B[2J\nError Code: 7 !\nTFTP-Error Code: 2013\n"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
        EXPECT_EQ(r.err.find('\x07'), std::string::npos);
    }
    fs::remove_all(dir);
}

// Signals while the program waits for the network module to restart (it
// stays silent far longer than the test): a Ctrl-C is Escape, whose question
// nobody can answer here, so its safe answer stops the run; one SIGTERM or
// SIGHUP ends it: the wait is aborted like with Escape, the run ends as an aborted
// run does, RESULT is printed and the exit status tells the signal.
TEST(CliAgainstNetworkModule, SignalsEndTheRestartWaitWithAResult) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the emulated module serves TFTP on port 69";
    const fs::path dir = fs::temp_directory_path() / ("trtq-cli-sig-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string address = "127.0.14.6";
    const std::string abortQuestion = "Question: Do you wish to abbort validate ?\n";
    for (const std::vector<int>& signals : std::vector<std::vector<int>>{{SIGINT, SIGINT}, {SIGTERM}, {SIGHUP}}) {
        const int last = signals.back();
        SCOPED_TRACE(sigabbrev_np(last));
        // A module of its own for each case: the last one stays silent.
        const fs::path caseDir = dir / sigabbrev_np(last);
        BackgroundProcess sim({BuiltProgram("trtq-sim"), "--quiet", "network", "--address", address, "--version",
                               "1.05", "--restart-ms", "600000", "--tree", (caseDir / "tree").string()},
                              (dir / (std::string(sigabbrev_np(last)) + "-sim.log")).string());
        ASSERT_TRUE(WaitUntil(
            [&] { return sim.Output().find("identification port") != std::string::npos || !sim.Running(); }, 20000))
            << sim.Output();
        ASSERT_TRUE(sim.Running()) << sim.Output();
        const std::string log = (dir / (std::string(sigabbrev_np(last)) + "-cli.log")).string();
        BackgroundProcess cli({BuiltProgram("trtqupdate-cli"), "update", "--tftp", address, "--program-dir",
                               (caseDir / "tree").string()},
                              log);
        ASSERT_TRUE(WaitUntil([&] { return cli.Output().find("waiting for controller reset") != std::string::npos; },
                              30000))
            << cli.Output();
        if (signals.size() == 2) {
            // Nobody can answer the Escape question: its safe answer, Yes,
            // stops the run, which is aborted, not a success.
            ::kill(cli.Pid(), SIGINT);
            EXPECT_EQ(cli.Wait(30000), 1) << cli.Output();
            const std::string out = cli.Output();
            EXPECT_NE(out.find(abortQuestion + "  -> Yes (no terminal to ask)\n"), std::string::npos) << out;
            EXPECT_NE(out.find("Verdict: aborted\nRESULT 1\n"), std::string::npos) << out;
            EXPECT_EQ(out.find("sucessfully"), std::string::npos) << out;
            continue;
        }
        ::kill(cli.Pid(), last);
        const int status = cli.Wait(30000);
        const std::string out = cli.Output();
        EXPECT_EQ(status, 128 + last) << out;
        const std::string ending = std::string(" (ending on SIG") + sigabbrev_np(last) + ")\n";
        EXPECT_NE(out.find(abortQuestion + "  -> Yes" + ending), std::string::npos) << out;
        EXPECT_NE(out.find("run ended by SIG" + std::string(sigabbrev_np(last)) + "\n"), std::string::npos) << out;
        EXPECT_NE(out.find("RESULT 1\n"), std::string::npos) << out;
        EXPECT_EQ(out.find("RESULT 0"), std::string::npos) << out;
    }
    fs::remove_all(dir);
}

// SIGTERM while the serial module is silent in the middle of programming: the
// wait for its answer is aborted, the run ends as an aborted run with its
// boxes and RESULT, instead of the program dying with the module unanswered.
// `update --yes 2>&1 | head -n N`: the reader goes away at several points of
// the run (before Connect ends, in the erase, in the records). The run goes on
// to its end all the same: the history gets its line with result 0 and the
// module, fully programmed, answers the next Connect with the new version.
TEST_F(CliAgainstEmulator, ClosedOutputPipeNeverStopsARun) {
    for (const int lines : {1, 8, 14}) {
        SCOPED_TRACE(lines);
        ASSERT_TRUE(StartModule()) << SimLog();
        const std::string history = (m_dir / "history.jsonl").string();
        fs::remove(history);
        std::string seen;
        const int status = RunReadingOnly({BuiltProgram("trtqupdate-cli"), "update", "--yes", "--com", "1=" + m_link,
                                           "--port", "1", "--program-dir", m_tree, "--history", history},
                                          lines, seen);
        EXPECT_EQ(status, 0) << seen;
        std::ifstream in(history);
        std::string line;
        ASSERT_TRUE(std::getline(in, line)) << "no history line; output read:\n" << seen;
        EXPECT_NE(line.find("\"result\":0,"), std::string::npos) << line;
        const ProcessResult next = Cli("connect");
        EXPECT_NE(next.out.find("Connected Device: TR49M V1.10\n"), std::string::npos) << next.out << next.err;
        m_sim.reset();
        fs::remove(m_link);
    }
}

// Paths given relative to where the technician stands: the program changes
// into the update folder during the run, and a relative history file would be
// written there, where the next Connect offers it as the newest version.
TEST_F(CliAgainstEmulator, RelativePathsMeanTheDirectoryTheProgramWasStartedIn) {
    ASSERT_TRUE(StartModule()) << SimLog();
    const std::string dir = m_dir.string();
    const ProcessResult r = RunProcess({BuiltProgram("trtqupdate-cli"), "update", "--yes", "--com", "1=ttyCOM1",
                                        "--port", "1", "--program-dir", "tree", "--history", "runs.jsonl"},
                                       120000, {}, [&dir] { return ::chdir(dir.c_str()) == 0; });
    EXPECT_EQ(r.Result(), 0) << r.out << r.err;
    EXPECT_TRUE(fs::exists(m_dir / "runs.jsonl")) << r.err;
    for (const auto& entry : fs::recursive_directory_iterator(m_tree)) {
        EXPECT_NE(entry.path().filename(), "runs.jsonl") << entry.path();
    }
}

// Each signal that ends the program, while the module is silent in the
// middle of programming: the run ends as an aborted one (RESULT, the history
// line) and the port is free for the next program.
TEST_F(CliAgainstEmulator, EndingSignalsEndASerialRunWithAResult) {
    for (const int signal : {SIGTERM, SIGQUIT}) {
        SCOPED_TRACE(sigabbrev_np(signal));
        ASSERT_TRUE(StartModule({}, {"--silent-after", "5"})) << SimLog();
        const std::string name = sigabbrev_np(signal);
        const std::string log = (m_dir / ("cli-" + name + ".log")).string();
        const std::string history = (m_dir / ("history-" + name + ".jsonl")).string();
        fs::remove(history);
        BackgroundProcess cli({BuiltProgram("trtqupdate-cli"), "update", "--lowspeed", "--com", "1=" + m_link, "--port",
                               "1", "--program-dir", m_tree, "--history", history},
                              log);
        ASSERT_TRUE(WaitUntil([&] { return cli.Output().find("programming controller flash") != std::string::npos; },
                              30000))
            << cli.Output();
        ::kill(cli.Pid(), signal);
        EXPECT_EQ(cli.Wait(30000), 128 + signal) << cli.Output();
        const std::string out = cli.Output();
        EXPECT_NE(out.find("Error message: "), std::string::npos) << out;
        EXPECT_NE(out.find("trtqupdate-cli: run ended by SIG" + std::string(sigabbrev_np(signal)) + "\nVerdict: "),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("\nRESULT "), std::string::npos) << out;
        EXPECT_EQ(out.find("RESULT 0"), std::string::npos) << out;
        std::ifstream in(history);
        std::string line;
        ASSERT_TRUE(std::getline(in, line)) << "no history line";
        EXPECT_EQ(line.find("\"result\":0,"), std::string::npos) << line;
        ResetComMap(true);
        MapComPort(1, m_link);
        ComPortHandle again;
        EXPECT_TRUE(OpenComPort(1, again)) << "the port is still held";
        again.reset();
        ResetComMap();
        m_sim.reset();
        fs::remove(m_link);
    }
}

// SIGUSR1 and SIGALRM in the middle of programming (a stray kill, an alarm
// some tool set): the run goes on to its end.
TEST_F(CliAgainstEmulator, StraySignalsDoNotStopARun) {
    ASSERT_TRUE(StartModule()) << SimLog();
    BackgroundProcess cli({VirtualTimeCli(), "update", "--yes", "--com", "1=" + m_link, "--port", "1", "--program-dir",
                           m_tree, "--no-history"},
                          (m_dir / "cli.log").string());
    ASSERT_TRUE(WaitUntil([&] { return cli.Output().find("programming controller flash") != std::string::npos; },
                          30000))
        << cli.Output();
    ::kill(cli.Pid(), SIGUSR1);
    ::kill(cli.Pid(), SIGALRM);
    EXPECT_EQ(cli.Wait(60000), 0) << cli.Output();
    EXPECT_NE(cli.Output().find("RESULT 0\n"), std::string::npos) << cli.Output();
}

}  // namespace

// The emulator killed in the middle of programming, as an adapter pulled from
// the PC: the run ends with the failure of the record it was sending (RESULT
// 61), at once instead of after the record's tries, and says which port went
// away.
TEST(CliAgainstKilledEmulator, RunEndsWithItsCodeAndSaysThePortWentAway) {
    const fs::path dir = fs::temp_directory_path() / ("trtq-cli-unplug-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string link = (dir / "ttyCOM1").string();
    const std::string tree = (dir / "tree").string();
    {
        // Silent after record 5: the program is certainly waiting for an
        // answer to a record when the emulator dies.
        BackgroundProcess sim({BuiltProgram("trtq-sim"), "--link", link, "--quiet", "module", "--type", "TR49M",
                               "--software", "1.05", "--tree", tree, "--silent-after", "5"},
                              (dir / "sim.log").string());
        ASSERT_TRUE(WaitUntil([&] { return fs::exists(link) || !sim.Running(); }, 20000) && fs::exists(link))
            << sim.Output();
        BackgroundProcess cli({BuiltProgram("trtqupdate-cli"), "update", "--com", "1=" + link, "--port", "1",
                               "--program-dir", tree},
                              (dir / "cli.log").string());
        // The records go out after the erase.
        ASSERT_TRUE(WaitUntil([&] { return cli.Output().find("wait for programming flash...\nprogramming controller "
                                                             "flash...\n") != std::string::npos ||
                                           !cli.Running(); },
                              30000))
            << cli.Output();
        ::kill(sim.Pid(), SIGKILL);
        EXPECT_EQ(sim.Wait(10000), 128 + SIGKILL);
        EXPECT_EQ(cli.Wait(30000), 1) << cli.Output();
        const std::string out = cli.Output();
        const std::string gone = "COM 1 (" + link + ") went away\n";
        EXPECT_NE(out.find(gone + "Error message: Time out while controller flash programming !\nError Code: 61\n"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("Do you wish to update another TR49M ?\n  -> No (no terminal to ask)\n" + gone),
                  std::string::npos)
            << out;
        EXPECT_EQ(out.find("Attention"), std::string::npos) << out;
        EXPECT_NE(out.find("RESULT 61\n"), std::string::npos) << out;
    }
    fs::remove_all(dir);
}
