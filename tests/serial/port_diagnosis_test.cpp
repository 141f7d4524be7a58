// Why a port cannot be opened, as the user is told: one case per cause, each
// on a real device node (a pseudo-terminal) or a real path.
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "serial/com_map.h"
#include "serial/port_diagnosis.h"
#include "serial/port_holder.h"
#include "serial/serial_port.h"
#include "tests/support/lock_holder.h"
#include "tests/support/pty.h"

namespace {

namespace fs = std::filesystem;

// Root opens whatever the mode bits say: as root, the diagnosis runs in a child
// that has given up root for the unprivileged user "nobody".
ComPortDiagnosis DiagnoseAsUser(const std::string& path) {
    if (::geteuid() != 0) return DiagnoseDevice(path);
    int out[2];
    if (::pipe(out) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(out[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
        const ComPortDiagnosis d = DiagnoseDevice(path);
        const std::string reply = std::to_string(static_cast<int>(d.condition)) + "\n" + d.text;
        if (::write(out[1], reply.data(), reply.size()) != static_cast<ssize_t>(reply.size())) ::_exit(1);
        ::_exit(0);
    }
    ::close(out[1]);
    std::string reply;
    char buffer[256];
    ssize_t n = 0;
    while (pid > 0 && (n = ::read(out[0], buffer, sizeof buffer)) > 0) reply.append(buffer, static_cast<size_t>(n));
    ::close(out[0]);
    int status = 0;
    if (pid > 0) ::waitpid(pid, &status, 0);
    ComPortDiagnosis d;
    d.path = path;
    const size_t newline = reply.find('\n');
    if (newline == std::string::npos) return d;
    d.condition = static_cast<ComPortCondition>(std::stoi(reply.substr(0, newline)));
    d.text = reply.substr(newline + 1);
    return d;
}

class PortDiagnosisTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetComMap(true);
        m_dir = fs::temp_directory_path() / ("trtq-diag-" + std::to_string(::getpid()));
        fs::create_directories(m_dir);
    }
    void TearDown() override {
        ResetComMap();
        fs::remove_all(m_dir);
    }
    fs::path m_dir;
};

TEST_F(PortDiagnosisTest, EachCauseIsNamed) {
    PtyPair free;
    PtyPair locked;
    PtyPair denied;
    ASSERT_TRUE(free.Ok() && locked.Ok() && denied.Ok());
    LockHolder holder(locked.SlavePath());
    ASSERT_TRUE(holder.Ok());
    ASSERT_EQ(::chmod(denied.SlavePath().c_str(), 0), 0);

    struct Case {
        const char* name;
        unsigned port;
        std::string path;
        ComPortCondition condition;
        std::string text;  // expected in the cause
        bool asUser;  // as an unprivileged user
    };
    const Case cases[] = {
        {"not mapped", 5, "", ComPortCondition::NotMapped, "--com N=PATH", false},
        {"missing", 6, (m_dir / "ttyUSB9").string(), ComPortCondition::Missing, "no such device", false},
        {"missing directory", 7, "/nonexistent/tty", ComPortCondition::Missing, "no such device", false},
        {"not a serial device", 8, "/dev/null", ComPortCondition::Unusable, "not a serial device", false},
        {"locked by another process", 9, locked.SlavePath(), ComPortCondition::Locked,
         "in use by PID " + std::to_string(holder.Pid()), false},
        {"no permission", 10, denied.SlavePath(), ComPortCondition::NoPermission, "join the group dialout", true},
        {"free", 11, free.SlavePath(), ComPortCondition::Free, "free", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.path.empty()) MapComPort(c.port, c.path);
        const ComPortDiagnosis d = c.asUser ? DiagnoseAsUser(c.path) : DiagnoseComPort(c.port);
        EXPECT_EQ(d.condition, c.condition) << d.text;
        EXPECT_NE(d.text.find(c.text), std::string::npos) << d.text;
        EXPECT_EQ(d.path, c.path);
        // The diagnosis agrees with the open: only a free port opens.
        if (c.asUser && ::geteuid() == 0) continue;
        ComPortHandle port;
        EXPECT_EQ(OpenComPort(c.port, port), c.condition == ComPortCondition::Free);
    }
    // Looking left nothing behind: the free port still opens and locks.
    LockHolder after(free.SlavePath());
    EXPECT_TRUE(after.Ok());
}

// A UUCP lock file that names a live process marks the device as held by it,
// even where that program takes no flock lock.
TEST_F(PortDiagnosisTest, UucpLockFileNamesItsProcess) {
    PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    const std::string name = "trtqdiag" + std::to_string(::getpid());
    const fs::path link = m_dir / name;
    fs::create_symlink(pty.SlavePath(), link);
    const fs::path lockFile = fs::path("/var/lock") / ("LCK.." + name);
    LockHolder owner(link.string(), false);
    ASSERT_TRUE(owner.Ok());
    {
        std::ofstream file(lockFile);
        if (!file) GTEST_SKIP() << "cannot write " << lockFile;
        file << std::string(10 - std::to_string(owner.Pid()).size(), ' ') << owner.Pid() << '\n';
    }
    const ComPortDiagnosis d = DiagnoseDevice(link.string());
    // Nor is it opened (so the window does not offer it).
    MapComPort(3, link.string());
    ComPortHandle port;
    EXPECT_FALSE(OpenComPort(3, port));
    fs::remove(lockFile);
    EXPECT_EQ(d.condition, ComPortCondition::Locked) << d.text;
    EXPECT_EQ(d.holder, owner.Pid());
    EXPECT_NE(d.text.find("in use by PID " + std::to_string(owner.Pid())), std::string::npos) << d.text;
    // A stale lock file (its process is gone) does not count.
    const ComPortDiagnosis after = DiagnoseDevice(link.string());
    EXPECT_EQ(after.condition, ComPortCondition::Free) << after.text;
    EXPECT_TRUE(OpenComPort(3, port));
}

// The lock file carries the device's own name; a port given through a
// symbolic link of another name (/dev/serial/by-id/...) is held all the same.
TEST_F(PortDiagnosisTest, UucpLockOfTheDeviceHoldsItsLinksToo) {
    PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    const fs::path link = m_dir / "usb-Prolific_Technology-port0";
    fs::create_symlink(pty.SlavePath(), link);
    const fs::path lockFile = fs::path("/var/lock") / ("LCK.." + fs::path(pty.SlavePath()).filename().string());
    LockHolder owner(pty.SlavePath(), false);
    ASSERT_TRUE(owner.Ok());
    {
        std::ofstream file(lockFile);
        if (!file) GTEST_SKIP() << "cannot write " << lockFile;
        file << std::string(10 - std::to_string(owner.Pid()).size(), ' ') << owner.Pid() << '\n';
    }
    const ComPortDiagnosis d = DiagnoseDevice(link.string());
    MapComPort(4, link.string());
    ComPortHandle port;
    const bool opened = OpenComPort(4, port);
    fs::remove(lockFile);
    EXPECT_EQ(d.condition, ComPortCondition::Locked) << d.text;
    EXPECT_EQ(d.holder, owner.Pid());
    EXPECT_FALSE(opened);
}

// A line another program made exclusive: a user cannot open it at all, root
// can, and must not take it; the holder is named either way.
TEST_F(PortDiagnosisTest, ExclusiveLineOfAnotherProgramIsHeldEvenForRoot) {
    PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    LockHolder owner(pty.SlavePath(), false, true);
    ASSERT_TRUE(owner.Ok());
    const ComPortDiagnosis d = DiagnoseDevice(pty.SlavePath());
    EXPECT_EQ(d.condition, ComPortCondition::Locked) << d.text;
    EXPECT_EQ(d.holder, owner.Pid()) << d.text;
    MapComPort(5, pty.SlavePath());
    ComPortHandle port;
    EXPECT_FALSE(OpenComPort(5, port));
}

// The line the kernel writes its console to is never offered.
TEST(SystemConsole, TheActiveConsoleLinesAndTheirLinks) {
    const fs::path dir = fs::temp_directory_path() / ("trtq-console-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::create_symlink("/dev/ttyS0", dir / "link");
    struct Case {
        std::string path;
        std::string active;
        bool console;
    };
    const Case cases[] = {
        {"/dev/ttyS0", "tty0 ttyS0\n", true},
        {"/dev/ttyS1", "tty0 ttyS0\n", false},
        {(dir / "link").string(), "ttyS0\n", true},
        {"/dev/ttyS0", "", false},
        {"/dev/console", "", true},
        {"/dev/ttyUSB0", "ttyUSB0", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " / " + c.active);
        EXPECT_EQ(IsSystemConsole(c.path, c.active), c.console);
    }
    fs::remove_all(dir);
}

}  // namespace
