// The wire trace of trtqupdate-cli (--trace) against the emulators, and
// trtq-sim's replay of a recorded trace: fixtures/connect-tr49m-1.05.trace is
// a Connect recorded from trtq-sim's TR49M 1.05 (module --type TR49M
// --software 1.05) with `trtqupdate-cli connect --trace`.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "cli/fleet.h"
#include "cli/options.h"
#include "tests/cli/process.h"
#include "tests/support/pty.h"

namespace {

namespace fs = std::filesystem;

// Built from the TRTQ_SOURCE_DIR macro, so the path does not depend on the directory the tests are
// started in. Both replay tests read this file and neither writes to it; the test that needs a
// different recording changes a copy in its own directory.
const std::string kFixture = std::string(TRTQ_SOURCE_DIR) + "/tests/cli/fixtures/connect-tr49m-1.05.trace";

// A file that cannot be opened gives an empty vector, not an error, and the window test relies on
// that while it polls for a trace that may not exist yet. Binary mode keeps a stray carriage
// return visible in the line, where the format check can catch it. A final line break adds no
// empty last element.
std::vector<std::string> Lines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// The part of a line after its time.
std::string Rest(const std::string& line) { return line.substr(line.find(' ') + 1); }

// Counts the lines whose text after the time begins with start. Searching backwards from position
// 0 with rfind can match only at the very beginning, so the same bytes further along in a line do
// not count.
size_t CountStarting(const std::vector<std::string>& lines, const std::string& start) {
    size_t n = 0;
    for (const auto& l : lines) n += Rest(l).rfind(start, 0) == 0 ? 1 : 0;
    return n;
}

// Compares the whole line after its time, unlike CountStarting. A port line that carries one more
// byte than expected therefore does not match.
bool Holds(const std::vector<std::string>& lines, const std::string& rest) {
    for (const auto& l : lines) {
        if (Rest(l) == rest) return true;
    }
    return false;
}

// " 3A 30 ..." for the text.
std::string Hex(const std::string& text) {
    std::string hex;
    // Room for one blank, two digits and the terminating zero, which is what one byte needs: 'T'
    // becomes " 54".
    char b[4];
    // The loop variable is unsigned because %X on a negative char would print the sign-extended
    // int: byte F9 would ask for FFFFFFF9 and be cut to " FF" by the buffer.
    for (unsigned char c : text) {
        std::snprintf(b, sizeof b, " %02X", c);
        hex += b;
    }
    return hex;
}

// Gives each test its own directory holding the simulator's log, the link standing for the serial
// port and the update tree. The usual order is StartModule or StartReplay first, then Cli, which
// uses the link and the tree the simulator left there.
class Trace : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Process id and test name together keep tests that run at the same time apart. The
        // directory is still emptied before use, since a process id can come round again after a
        // run that never reached TearDown.
        m_dir = fs::temp_directory_path() / ("trtq-trace-" + std::to_string(::getpid()) + "-" + info->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        m_link = (m_dir / "ttyCOM1").string();
        m_tree = (m_dir / "tree").string();
    }
    void TearDown() override {
        // The simulator object goes before the directory, because its link and its log file are in
        // there.
        m_sim.reset();
        fs::remove_all(m_dir);
    }

    // Starts trtq-sim with the common options in front of args, then waits until the link appears
    // or the process ends. Watching for the end makes a simulator that fails at once return early
    // instead of using up the timeout; the second look at the link then turns that case into
    // false.
    bool StartSim(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {BuiltProgram("trtq-sim"), "--link", m_link, "--quiet"};
        argv.insert(argv.end(), args.begin(), args.end());
        m_sim = std::make_unique<BackgroundProcess>(argv, (m_dir / "sim.log").string());
        return WaitUntil([&] { return fs::exists(m_link) || !m_sim->Running(); }, 20000) && fs::exists(m_link);
    }
    bool StartModule() { return StartSim({"module", "--type", "TR49M", "--software", "1.05", "--tree", m_tree}); }
    // The replay in place of the module, with the module's update tree.
    bool StartReplay(const std::string& trace) {
        // The module is started only for the update tree it writes to m_tree; the replay gets no
        // --tree option of its own.
        if (!StartModule()) return false;
        // Must happen before the next StartSim: both simulators use m_link, and StartSim takes an
        // existing link as the sign that the new one is ready.
        m_sim.reset();
        return StartSim({"replay", trace});
    }

    // Maps COM 1 to the simulator's link, which is why the traces speak of COM1 and not of the
    // path. The extra arguments come last, after the command and the common options.
    ProcessResult Cli(const std::string& command, const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args = {VirtualTimeCli(), command, "--com", "1=" + m_link, "--port", "1",
                                         "--program-dir", m_tree};
        args.insert(args.end(), extra.begin(), extra.end());
        return RunProcess(args);
    }

    // Empty when no simulator was started, so it can be streamed into a failure message at any
    // point of a test.
    std::string SimLog() const { return m_sim ? m_sim->Output() : std::string(); }

    fs::path m_dir;
    std::string m_link;
    std::string m_tree;
    std::unique_ptr<BackgroundProcess> m_sim;
};

// Runs a complete update against the emulated module and checks the trace in two ways: the form of
// each line, then chosen lines that prove the stages of the update were recorded.
TEST_F(Trace, AnUpdateLeavesBothDirectionsTheSpeedsTheStepsAndTheVerdict) {
    ASSERT_TRUE(StartModule()) << SimLog();
    const std::string trace = (m_dir / "update.trace").string();
    const ProcessResult r = Cli("update", {"--no-history", "--trace", trace});
    ASSERT_EQ(r.Result(), 0) << r.out << r.err;
    const std::vector<std::string> lines = Lines(trace);
    ASSERT_FALSE(lines.empty());
    // A line is a time with six decimals, one of the listed kinds, a name without blanks and
    // optional text. Lines that belong to no port carry "-" as the name, as in "verdict - 0
    // updated". A new kind of trace line has to be added here too.
    const std::regex line(R"(^\d+\.\d{6} (trace|open|close|speed|parity|step|verdict|>|<) \S+( .*)?$)");
    for (const auto& l : lines) EXPECT_TRUE(std::regex_match(l, line)) << l;
    EXPECT_EQ(Rest(lines.front()), "trace - trtqupdate wire trace 1");
    EXPECT_EQ(Rest(lines[1]), "open COM1 " + m_link);
    // The identification at 19200 both ways, the speed raised for the
    // transfer, the data records going out and the loader's '.' coming back.
    EXPECT_TRUE(Holds(lines, "speed COM1 19200"));
    // The request is itself a record with a checksum: 01+00+00+05+01 is 07, and 100 less 07 is F9
    // in hexadecimal. The letters' case matters, since Hex gives 66 for 'f' but 46 for 'F'.
    EXPECT_TRUE(Holds(lines, "> COM1" + Hex(":0100000501f9")));
    EXPECT_TRUE(Holds(lines, "< COM1" + Hex("TR49M")));
    EXPECT_TRUE(Holds(lines, "speed COM1 38400"));
    EXPECT_TRUE(Holds(lines, "> COM1" + Hex(":00000001FF\n")));
    // 3A 31 30 is ":10", a record whose count is hexadecimal 10. Only a lower bound is checked, so
    // the exact size of the demo image is free to change.
    EXPECT_GT(CountStarting(lines, "> COM1 3A 31 30"), 60u);  // 16-byte data records of the image
    EXPECT_GT(CountStarting(lines, "< COM1 2E"), 60u);
    EXPECT_TRUE(Holds(lines, "step - programmed 0 controller"));
    EXPECT_TRUE(Holds(lines, "verdict - 0 updated"));
}

// The folder "missing" is never created, so the trace file cannot be opened although the rest of
// the command line is good. Exit status 2 without a RESULT line shows that the command ended
// before it had an outcome to report.
TEST_F(Trace, AFileThatCannotBeWrittenEndsTheCommandBeforeAnyByte) {
    ASSERT_TRUE(StartModule()) << SimLog();
    const ProcessResult r = Cli("connect", {"--trace", (m_dir / "missing" / "t").string()});
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_NE(r.err.find("cannot write the trace file " + (m_dir / "missing" / "t").string()), std::string::npos)
        << r.err;
    EXPECT_EQ(r.out.find("RESULT"), std::string::npos) << r.out;
}

// The recorded Connect, served by the replay, lets Connect find the module it
// was recorded from; the replay ends by itself once it was played in full.
TEST_F(Trace, TheReplayOfARecordedConnectFindsTheSameModule) {
    ASSERT_TRUE(StartReplay(kFixture)) << SimLog();
    const ProcessResult r = Cli("connect");
    EXPECT_EQ(r.Result(), 0) << r.out << r.err << SimLog();
    EXPECT_NE(r.out.find("Connected Device: TR49M V1.05\n"), std::string::npos) << r.out;
    // Connect's own success is not enough: status 0 from the replay and its count of 14 requests
    // show that nothing of the recording was left over. A new recording with another number of
    // requests needs that count changed.
    EXPECT_EQ(m_sim->Wait(20000), 0) << SimLog();
    EXPECT_NE(SimLog().find("trtq-sim: the recording was played in full (14 requests)"), std::string::npos)
        << SimLog();
}

// A recording whose third request is not what the program sends: the replay
// names it, with what was expected and what came, and ends with status 1.
TEST_F(Trace, TheReplayNamesTheFirstRequestThatDiffers) {
    std::vector<std::string> lines = Lines(kFixture);
    size_t requests = 0;
    size_t changed = 0;
    for (size_t i = 0; i < lines.size() && changed == 0; ++i) {
        // The && order matters: requests goes up only for lines sent to COM1, so the third such
        // line is picked whatever speed, step or answer lines stand between.
        if (Rest(lines[i]).rfind("> COM1 ", 0) == 0 && ++requests == 3) {
            // Replaces the last hexadecimal digit by one that is sure to differ, which keeps the
            // line well formed. Here the request ends in 61, so its '1' becomes '0' and the replay
            // expects 60.
            lines[i].back() = lines[i].back() == '0' ? '1' : '0';
            // Line number counted from 1, as the replay's message gives it. Being nonzero it also
            // ends the loop, and a 0 left over afterwards means that no third request was found.
            changed = i + 1;
        }
    }
    ASSERT_NE(changed, 0u);
    const std::string trace = (m_dir / "changed.trace").string();
    {
        std::ofstream out(trace, std::ios::binary);
        for (const auto& l : lines) out << l << '\n';
    }
    ASSERT_TRUE(StartReplay(trace)) << SimLog();
    const ProcessResult r = Cli("connect");
    EXPECT_NE(r.Result(), 0) << r.out;
    EXPECT_EQ(m_sim->Wait(20000), 1) << SimLog();
    // The expected bytes stop at "66 6" because the digit after that is the altered one. The bytes
    // that came, checked below, end in the unaltered 61.
    EXPECT_NE(SimLog().find("trtq-sim: request 3 of 14 (trace line " + std::to_string(changed) +
                            ") differs: expected 3A 30 31 30 30 30 30 30 35 30 30 66 6"),
              std::string::npos)
        << SimLog();
    EXPECT_NE(SimLog().find(", got 3A 30 31 30 30 30 30 30 35 30 30 66 61"), std::string::npos) << SimLog();
}

TEST(TraceOption, FleetChildrenTraceEachTheirOwnTargetAndOnlyDeviceCommandsTrace) {
    CliOptions options;
    std::string error;
    ASSERT_TRUE(ParseCliOptions({"fleet", "--device", "/dev/ttyUSB0", "--tftp", "127.0.0.2", "--trace", "/tmp/t"},
                                options, error))
        << error;
    // The two calls differ in target and in the flag after it: false gives --trace, true gives
    // --trace-append. The file name is the option's value, a '-' and the target with each '/'
    // turned into '_', so "/dev/ttyUSB0" ends up as "/tmp/t-_dev_ttyUSB0" and stays one file in
    // /tmp.
    const std::vector<std::string> serial = FleetChildArguments(options, {false, "/dev/ttyUSB0"}, false, 3);
    const std::vector<std::string> network = FleetChildArguments(options, {true, "127.0.0.2"}, true, 3);
    // Only the last two arguments are compared, so the trace option has to stay at the end of what
    // FleetChildArguments returns.
    EXPECT_EQ(std::vector<std::string>(serial.end() - 2, serial.end()),
              (std::vector<std::string>{"--trace", "/tmp/t-_dev_ttyUSB0"}));
    EXPECT_EQ(std::vector<std::string>(network.end() - 2, network.end()),
              (std::vector<std::string>{"--trace-append", "/tmp/t-127.0.0.2"}));
    for (const char* command : {"history", "check"}) {
        SCOPED_TRACE(command);
        EXPECT_FALSE(ParseCliOptions({command, "--trace", "/tmp/t"}, options, error));
        EXPECT_NE(error.find("--trace belongs to"), std::string::npos) << error;
    }
    EXPECT_FALSE(ParseCliOptions({"connect", "--port", "1", "--trace", ""}, options, error));
    EXPECT_EQ(error, "--trace wants a file");
}

// The window's --trace: refused for a file that cannot be written, else the
// trace is there from the start (the window's own test drives an update
// through the same trace).
TEST(TraceOption, TheWindowStartsATraceFromItsCommandLine) {
    const std::string window = BuiltProgram("trtqupdate");
    // A build without the window is allowed, so its absence skips the test instead of failing it.
    if (!fs::exists(window)) GTEST_SKIP() << "the window is not built here";
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const fs::path dir = fs::temp_directory_path() / ("trtq-trace-window-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const ProcessResult refused = RunProcess({window, "--no-history", "--trace", (dir / "missing" / "t").string()});
    EXPECT_EQ(refused.exitStatus, 2);
    EXPECT_NE(refused.err.find("trtqupdate: cannot write the trace file"), std::string::npos) << refused.err;
    const std::string trace = (dir / "window.trace").string();
    {
        // The block limits the life of the running window: its object is gone before the trace is
        // checked again and the directory removed.
        BackgroundProcess running({window, "--no-history", "--trace", trace}, (dir / "window.log").string());
        // Reads the file afresh at each poll. The window gets no input, so a line appearing here
        // was written by starting alone.
        EXPECT_TRUE(WaitUntil([&] { return !Lines(trace).empty(); }, 20000)) << running.Output();
    }
    ASSERT_FALSE(Lines(trace).empty());
    EXPECT_EQ(Rest(Lines(trace).front()), "trace - trtqupdate wire trace 1");
    fs::remove_all(dir);
}

// Network mode: the identification datagrams with the module's address.
TEST(TraceNetwork, TheIdentificationIsTracedWithTheAddress) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the emulated module serves TFTP on port 69";
    const fs::path dir = fs::temp_directory_path() / ("trtq-trace-net-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string address = "127.0.14.9";
    {
        BackgroundProcess sim({BuiltProgram("trtq-sim"), "--quiet", "network", "--address", address, "--version",
                               "1.05", "--tree", (dir / "tree").string()},
                              (dir / "sim.log").string());
        ASSERT_TRUE(WaitUntil(
            [&] { return sim.Output().find("identification port") != std::string::npos || !sim.Running(); }, 20000))
            << sim.Output();
        const std::string trace = (dir / "net.trace").string();
        const ProcessResult r = RunProcess({BuiltProgram("trtqupdate-cli"), "connect", "--tftp", address,
                                            "--program-dir", (dir / "tree").string(), "--trace", trace});
        EXPECT_EQ(r.Result(), 0) << r.out << r.err;
        const std::vector<std::string> lines = Lines(trace);
        // The prefix ends with a blank after the port, so a longer port number that begins with
        // 7777 would not count. At least one line each way is asked for, which leaves room for
        // repeated datagrams.
        EXPECT_GE(CountStarting(lines, "> " + address + ":7777 "), 1u);
        EXPECT_GE(CountStarting(lines, "< " + address + ":7777 "), 1u);
    }
    fs::remove_all(dir);
}

}  // namespace
