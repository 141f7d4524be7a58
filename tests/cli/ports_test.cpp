// `ports` in process, on a COM map holding only what the test maps: the
// RESULT tells whether any port is offered, and every mapped number is listed.
#include <gtest/gtest.h>

#include <sstream>

#include "cli/run.h"
#include "serial/com_map.h"
#include "tests/support/pty.h"

namespace {

class PortsCommand : public ::testing::Test {
protected:
    void SetUp() override { ResetComMap(true); }
    void TearDown() override { ResetComMap(false); }

    CliRun Ports(const std::vector<std::pair<unsigned, std::string>>& maps) {
        CliOptions options;
        options.command = CliCommand::Ports;
        options.comMaps = maps;
        out.str("");
        err.str("");
        return RunCli(options, TerminalIo{err, nullptr, false, false, {}, {}}, out);
    }

    std::ostringstream out;
    std::ostringstream err;
};

TEST_F(PortsCommand, ResultSaysWhetherAnyPortIsOffered) {
    const CliRun none = Ports({{40, "/nonexistent/ttyA"}, {3, "/nonexistent/ttyB"}});
    EXPECT_EQ(out.str(),
              "COM 3\t/nonexistent/ttyB\tno such device\n"
              "COM 40\t/nonexistent/ttyA\tno such device\n"
              "RESULT 1\n");
    EXPECT_EQ(none.exitStatus, 1);

    PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    const CliRun one = Ports({{40, pty.SlavePath()}});
    EXPECT_EQ(out.str(),
              "COM 3\t/nonexistent/ttyB\tno such device\n"  // the map of this process keeps it
              "COM 40\t" + pty.SlavePath() + "\toffered\n"
              "RESULT 0\n");
    EXPECT_EQ(one.exitStatus, 0);
}

}  // namespace
