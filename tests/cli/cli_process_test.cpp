// trtqupdate-cli as a program: exit status, RESULT line, boxes on stderr,
// without a terminal (the tests run it with stdin from /dev/null, no
// controlling terminal).
#include <gtest/gtest.h>

#include "tests/cli/process.h"
#include "tests/support/pty.h"

namespace {

const std::string kCli = BuiltProgram("trtqupdate-cli");

TEST(CliProgram, UsageErrorsExitWithTwo) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {kCli}, {kCli, "update"}, {kCli, "connect", "--port", "0"}, {kCli, "update", "--port", "1", "--yes", "--no"}}) {
        const ProcessResult r = RunProcess(args);
        EXPECT_EQ(r.exitStatus, 2) << args.size();
        EXPECT_NE(r.err.find("usage: trtqupdate-cli"), std::string::npos);
        EXPECT_EQ(r.out.find("RESULT"), std::string::npos);
    }
    const ProcessResult help = RunProcess({kCli, "--help"});
    EXPECT_EQ(help.exitStatus, 0);
    EXPECT_NE(help.out.find("--program-dir"), std::string::npos);
}

TEST(CliProgram, PortsListsAMappedPseudoTerminal) {
    PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    const ProcessResult r = RunProcess({kCli, "ports", "--com", "17=" + pty.DevicePath()});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_NE(r.out.find("COM 17\t" + pty.DevicePath() + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.Result(), 0);
}

TEST(CliProgram, PortThatIsNotOfferedFailsWithoutTouchingAnything) {
    const ProcessResult r =
        RunProcess({kCli, "connect", "--com", "9=/nonexistent/tty", "--port", "9", "--program-dir", "/nonexistent"});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.Result(), 1);
    EXPECT_NE(r.err.find("COM 9 (/nonexistent/tty) is not offered"), std::string::npos) << r.err;
}

}  // namespace
