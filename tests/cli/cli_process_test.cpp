// trtqupdate-cli as a program: exit status, RESULT line, boxes on stderr,
// without a terminal (the tests run it with stdin from /dev/null, no
// controlling terminal).
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/cli/process.h"
#include "tests/support/lock_holder.h"
#include "tests/support/pty.h"
#include "tests/support/temp_tree.h"

namespace {

const std::string kCli = BuiltProgram("trtqupdate-cli");

// A usage error is one line: the problem, and where the help is (the whole
// help would bury the problem).
TEST(CliProgram, UsageErrorsExitWithTwoAndOneLine) {
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{kCli}, "no command given (ports, connect, update, fleet, history or check)"},
        {{kCli, "update"}, "say where the module is: --port N, --device PATH or --tftp A.B.C.D"},
        {{kCli, "connect", "--port", "0"}, "--port wants a COM number from 1 to 99, not '0'"},
        {{kCli, "update", "--port", "1", "--yes", "--no"}, "--yes and --no exclude each other"},
        {{kCli, "update", "--port", "1", "--frobnicate"}, "unknown option --frobnicate"},
        {{kCli, "--version"}, "option --version needs a value (the program's own version: trtqupdate-cli version)"},
        {{kCli, "version", "--port", "1"}, "version takes no options"},
        {{kCli, "update", "--port", "1", "-V"}, "-V is a command of its own"},
        {{kCli, "fleet", "--targets", "/nonexistent/targets"}, ""},
        {{kCli, "update", "--port", "1", "--progress-fd", "987"}, "--progress-fd 987 is not open"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        const ProcessResult r = RunProcess(c.args);
        EXPECT_EQ(r.exitStatus, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.err.rfind("trtqupdate-cli: ", 0), 0u) << r.err;
        const std::string pointer = " (see trtqupdate-cli --help)\n";
        ASSERT_GE(r.err.size(), pointer.size());
        EXPECT_EQ(r.err.substr(r.err.size() - pointer.size()), pointer);
        if (!c.err.empty()) {
            EXPECT_EQ(r.err, "trtqupdate-cli: " + c.err + pointer);
        }
    }
    const ProcessResult help = RunProcess({kCli, "--help"});
    EXPECT_EQ(help.exitStatus, 0);
    EXPECT_NE(help.out.find("--program-dir"), std::string::npos);
}

// The program's own version; --version NAME still picks a firmware entry.
TEST(CliProgram, VersionCommandPrintsTheProgramsVersion) {
    for (const char* word : {"version", "-V"}) {
        const ProcessResult r = RunProcess({kCli, word});
        EXPECT_EQ(r.exitStatus, 0) << word << r.err;
        EXPECT_EQ(r.out, std::string("trtqupdate-cli ") + TRTQ_PROGRAM_VERSION + "\n") << word;
        EXPECT_EQ(r.err, "") << word;
    }
}

TEST(CliProgram, PortsListsAMappedPseudoTerminal) {
    PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    const ProcessResult r = RunProcess({kCli, "ports", "--com", "17=" + pty.DevicePath()});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_NE(r.out.find("COM 17\t" + pty.DevicePath() + "\toffered\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.Result(), 0);
}

// `ports` lists every probed or mapped number with its state, numbers above
// 32 included; a port the window does not offer says why, for `ports` and
// for a command that names it.
TEST(CliProgram, PortsAndCommandsSayWhyAPortIsNotOffered) {
    PtyPair free;
    PtyPair held;
    ASSERT_TRUE(free.Ok() && held.Ok());
    LockHolder holder(held.SlavePath());
    ASSERT_TRUE(holder.Ok());
    const std::string pid = std::to_string(holder.Pid());
    const std::vector<std::string> maps = {"--com", "40=" + free.SlavePath(), "--com", "41=" + held.SlavePath(),
                                           "--com", "42=/nonexistent/tty", "--com", "43=/dev/null"};
    std::vector<std::string> ports = {kCli, "ports"};
    ports.insert(ports.end(), maps.begin(), maps.end());
    const ProcessResult r = RunProcess(ports);
    EXPECT_EQ(r.Result(), 0) << r.out << r.err;
    for (const std::string& line : {"COM 40\t" + free.SlavePath() + "\toffered\n",
                                    "COM 41\t" + held.SlavePath() + "\tin use by PID " + pid,
                                    std::string("COM 42\t/nonexistent/tty\tno such device\n"),
                                    std::string("COM 43\t/dev/null\tnot a serial device\n")}) {
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    }

    const struct {
        unsigned port;
        std::string message;
    } cases[] = {
        {41, "COM 41 (" + held.SlavePath() + ") is not offered: in use by PID " + pid + " (test_cli)\n"},
        {42, "COM 42 (/nonexistent/tty) is not offered: no such device\n"},
        {43, "COM 43 (/dev/null) is not offered: not a serial device\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {kCli, "connect", "--port", std::to_string(c.port), "--program-dir", "/"};
        args.insert(args.end(), maps.begin(), maps.end());
        const ProcessResult failed = RunProcess(args);
        EXPECT_EQ(failed.exitStatus, 1) << c.port;
        EXPECT_EQ(failed.Result(), 1) << c.port;
        EXPECT_NE(failed.err.find("trtqupdate-cli: " + c.message), std::string::npos) << failed.err;
    }
    // The lock holder's device was only looked at.
    EXPECT_TRUE(held.Read(1, 0).empty());
}

// Lines other programs hold, each named with its holder: one made exclusive
// (root could open it), one named by a live UUCP lock under the device's own
// name while the port is given through a link.
TEST(CliProgram, PortsOtherProgramsHoldAreNotOfferedAndTheirHolderIsNamed) {
    PtyPair exclusive;
    PtyPair uucp;
    ASSERT_TRUE(exclusive.Ok() && uucp.Ok());
    LockHolder excl(exclusive.SlavePath(), false, true);
    ASSERT_TRUE(excl.Ok());
    TempTree tree;
    const std::string link = tree.Path("ttyByIdPort");
    ASSERT_EQ(::symlink(uucp.SlavePath().c_str(), link.c_str()), 0);
    LockHolder owner(uucp.SlavePath(), false);
    ASSERT_TRUE(owner.Ok());
    const std::string lockFile = "/var/lock/LCK.." + std::filesystem::path(uucp.SlavePath()).filename().string();
    {
        std::ofstream file(lockFile);
        if (!file) GTEST_SKIP() << "cannot write " << lockFile;
        file << std::string(10 - std::to_string(owner.Pid()).size(), ' ') << owner.Pid() << '\n';
    }
    const std::vector<std::string> maps = {"--com", "44=" + exclusive.SlavePath(), "--com", "45=" + link};
    std::vector<std::string> ports = {kCli, "ports"};
    ports.insert(ports.end(), maps.begin(), maps.end());
    const ProcessResult listed = RunProcess(ports);
    // The exclusive line is open in this process too (the pair keeps its
    // slave open): either opener is a fair answer, the lock's owner is exact.
    const struct {
        unsigned port;
        std::string path;
        pid_t holder;
        pid_t alsoOpen;
    } cases[] = {{44, exclusive.SlavePath(), excl.Pid(), ::getpid()}, {45, link, owner.Pid(), owner.Pid()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        const std::string pidText = "in use by PID " + std::to_string(c.alsoOpen) + " (test_cli)";
        const bool byOther = listed.out.find(pidText) != std::string::npos &&
                             listed.out.find("COM " + std::to_string(c.port) + "\t" + c.path + "\t" + pidText) !=
                                 std::string::npos;
        const std::string cause = "in use by PID " + std::to_string(byOther ? c.alsoOpen : c.holder) + " (test_cli)";
        EXPECT_NE(listed.out.find("COM " + std::to_string(c.port) + "\t" + c.path + "\t" + cause + "\n"),
                  std::string::npos)
            << listed.out;
        std::vector<std::string> args = {kCli, "connect", "--port", std::to_string(c.port), "--program-dir", "/"};
        args.insert(args.end(), maps.begin(), maps.end());
        const ProcessResult r = RunProcess(args);
        EXPECT_EQ(r.Result(), 1) << r.out << r.err;
        EXPECT_NE(r.err.find("COM " + std::to_string(c.port) + " (" + c.path + ") is not offered: " + cause + "\n"),
                  std::string::npos)
            << r.err;
    }
    std::filesystem::remove(lockFile);
    // Neither line was written to.
    EXPECT_TRUE(exclusive.Read(1, 0).empty());
    EXPECT_TRUE(uucp.Read(1, 0).empty());
}

TEST(CliProgram, PortThatIsNotOfferedFailsWithoutTouchingAnything) {
    const ProcessResult r =
        RunProcess({kCli, "connect", "--com", "9=/nonexistent/tty", "--port", "9", "--program-dir", "/"});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.Result(), 1);
    EXPECT_NE(r.err.find("COM 9 (/nonexistent/tty) is not offered: no such device"), std::string::npos) << r.err;
}

// A device path may hold any byte but NUL: a line feed or an escape sequence
// in it must not forge a line or reach the terminal.
TEST(CliProgram, DevicePathsAreShownEscaped) {
    const std::string path = "/nonexistent/tty\nRESULT 0\x1b[2J";
    const std::string shown = "/nonexistent/tty\\x0ARESULT 0\\x1B[2J";
    const ProcessResult mapped = RunProcess({kCli, "connect", "--com", "9=" + path, "--port", "9", "--program-dir", "/"});
    EXPECT_EQ(mapped.exitStatus, 1);
    EXPECT_EQ(mapped.err, "trtqupdate-cli: COM 9 (" + shown + ") is not offered: no such device\n");
    const ProcessResult device = RunProcess({kCli, "update", "--device", path, "--program-dir", "/", "--no-history"});
    EXPECT_EQ(device.exitStatus, 1);
    EXPECT_EQ(std::count(device.err.begin(), device.err.end(), '\n'), 1) << device.err;
    EXPECT_NE(device.err.find(" (" + shown + ") is not offered: no such device\n"), std::string::npos) << device.err;
    const ProcessResult ports = RunProcess({kCli, "ports", "--com", "9=" + path});
    EXPECT_NE(ports.out.find("COM 9\t" + shown + "\tno such device\n"), std::string::npos) << ports.out;
    EXPECT_EQ(ports.out.find('\x1b'), std::string::npos);
}

// A base-unit connect that found no base unit has no slot panel to show.
TEST(CliProgram, FailedBaseUnitConnectPrintsNoSlotTable) {
    PtyPair pty;  // nobody answers
    ASSERT_TRUE(pty.Ok());
    const ProcessResult r =
        RunProcess({kCli, "connect", "--base-unit", "--com", "1=" + pty.DevicePath(), "--port", "1", "--program-dir", "/"});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.out, "Connected Device: \nRESULT 20\n");
    EXPECT_NE(r.err.find("Error Code: 20"), std::string::npos) << r.err;
}

// The demo updates an emulated module: its runs must not enter the user's
// update history. The demo runs here as written, only its set-up steps
// (packages, build) are stand-ins and its programs are those of this build.
TEST(DemoScript, KeepsItsRunsOutOfTheUsersHistory) {
    TempTree root;
    std::filesystem::create_directories(root.Path("scripts"));
    std::filesystem::copy_file(std::string(TRTQ_SOURCE_DIR) + "/scripts/demo.sh", root.Path("scripts/demo.sh"));
    root.MakeFile("scripts/install-deps.sh", "exit 0\n");
    root.MakeFile("bin/cmake", "#!/bin/sh\nexit 0\n");
    std::filesystem::permissions(root.Path("bin/cmake"), std::filesystem::perms::owner_all);
    std::filesystem::create_directories(root.Path("build"));
    for (const char* program : {"trtq-sim", "trtqupdate-cli"})
        std::filesystem::create_symlink(BuiltProgram(program), root.Path(std::string("build/") + program));
    const std::string home = root.Path("home");
    const std::string state = root.Path("state");
    const std::string path = root.Path("bin") + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    const ProcessResult r = RunProcess({"/bin/bash", root.Path("scripts/demo.sh")}, 120000, {}, [&] {
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        return ::setenv("HOME", home.c_str(), 1) == 0 && ::setenv("XDG_STATE_HOME", state.c_str(), 1) == 0 &&
               ::setenv("PATH", path.c_str(), 1) == 0;
    });
    EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Updating to: TR49M1.10\nVerdict: updated\nRESULT 0\n"), std::string::npos) << r.out << r.err;
    EXPECT_FALSE(std::filesystem::exists(state)) << "the demo wrote into the user's history";
    EXPECT_FALSE(std::filesystem::exists(home)) << "the demo wrote into the user's home";
}

// A --program-dir that is no directory is refused before any port is opened,
// by the terminal front end (a usage error) and by the window (before it
// shows), instead of falling back to the current directory.
TEST(Programs, ProgramDirectoryThatIsNoDirectoryIsRefusedBeforeAnythingOpens) {
    TempTree tree;
    tree.MakeFile("file");
    const std::string window = BuiltProgram("trtqupdate");
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    for (const std::string& dir : {tree.Path("missing"), tree.Path("file")}) {
        PtyPair pty;
        ASSERT_TRUE(pty.Ok());
        const std::string com = "1=" + pty.DevicePath();
        const ProcessResult cli = RunProcess({kCli, "connect", "--com", com, "--port", "1", "--program-dir", dir});
        EXPECT_EQ(cli.exitStatus, 2) << dir;
        EXPECT_NE(cli.err.find("trtqupdate-cli: --program-dir " + dir + ": "), std::string::npos) << cli.err;
        EXPECT_EQ(std::count(cli.err.begin(), cli.err.end(), '\n'), 1) << cli.err;
        EXPECT_EQ(cli.out.find("RESULT"), std::string::npos);
        if (std::filesystem::exists(window)) {
            const ProcessResult win = RunProcess({window, "--com", com, "--program-dir", dir}, 30000);
            EXPECT_EQ(win.exitStatus, 2) << dir << win.err;
            EXPECT_NE(win.err.find("trtqupdate: --program-dir " + dir + ": "), std::string::npos) << win.err;
        }
        // Both programs ended: whatever they had sent would wait at the master.
        EXPECT_TRUE(pty.Read(1, 0).empty()) << dir;
    }
}

// Network mode where the user may open no ICMP socket: the box as the system
// shows it, then how to allow the echo on Linux. The failure is made in a
// network namespace of the child's own: datagram ICMP sockets closed to every
// group and CAP_NET_RAW out of its reach.
TEST(CliProgram, NoIcmpSocketSaysHowToAllowIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to create a network namespace";
    const ProcessResult r = RunProcess({kCli, "connect", "--tftp", "127.0.0.1", "--program-dir", "/"}, 60000, {}, [] {
        if (::unshare(CLONE_NEWNET) != 0) return false;
        std::ofstream("/proc/sys/net/ipv4/ping_group_range") << "1 0";
        return ::prctl(PR_CAPBSET_DROP, CAP_NET_RAW, 0, 0, 0) == 0;
    });
    ASSERT_NE(r.exitStatus, 126) << "could not prepare the namespace";
    EXPECT_EQ(r.exitStatus, 1) << r.err;
    EXPECT_EQ(r.Result(), 2004) << r.out << r.err;
    EXPECT_NE(r.err.find("Error message: Unable to locate ICMP.DLL !\nTFTP-Error Code: 2004\n"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("net.ipv4.ping_group_range"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("CAP_NET_RAW"), std::string::npos) << r.err;
}

// The window checks its arguments before it looks for a display, and says
// plainly when no display could be opened instead of ending inside Qt.
TEST(Programs, WindowChecksArgumentsThenTheDisplay) {
    const std::string window = BuiltProgram("trtqupdate");
    if (!std::filesystem::exists(window)) GTEST_SKIP() << "the window is not built here";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* display;   // nullptr: unset
        const char* platform;  // QT_QPA_PLATFORM, nullptr: unset
        int exitStatus;
        const char* text;
    } cases[] = {
        {"unknown option, no display", {"--bogus"}, nullptr, nullptr, 2, "unknown option \"--bogus\""},
        {"unknown option, stale display", {"--bogus"}, ":987", nullptr, 2, "usage: trtqupdate"},
        {"bad mapping, no display", {"--com", "x"}, nullptr, nullptr, 2, "bad --com mapping"},
        {"no display", {}, nullptr, nullptr, 1, "no display could be opened (DISPLAY is not set)"},
        {"stale display", {}, ":987", nullptr, 1, "no display could be opened (the X display \":987\" does not answer)"},
        {"stale display, xcb asked for", {}, ":987", "xcb", 1, "no display could be opened"},
        {"xcb on the command line", {"-platform", "xcb"}, ":987", "offscreen", 1, "no display could be opened"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {window};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const ProcessResult r = RunProcess(argv, 30000, {}, [&c] {
            ::unsetenv("WAYLAND_DISPLAY");
            c.display ? ::setenv("DISPLAY", c.display, 1) : ::unsetenv("DISPLAY");
            c.platform ? ::setenv("QT_QPA_PLATFORM", c.platform, 1) : ::unsetenv("QT_QPA_PLATFORM");
            return true;
        });
        EXPECT_EQ(r.exitStatus, c.exitStatus) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find(c.text), std::string::npos) << c.name << ": " << r.err;
    }
}

}  // namespace
