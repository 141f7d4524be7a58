// The ICMP echo test against the kernel: on loopback it answers; in a network
// namespace of the test's own that ignores echo requests it does not.
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>

#include "net_test_support.h"
#include "network/network_waits.h"
#include "network/tftp_client.h"
#include "network/udp_command.h"

namespace {

bool CanOpen(int type) {
    const int fd = ::socket(AF_INET, type, IPPROTO_ICMP);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

bool WriteProc(const char* path, const std::string& value) {
    std::ofstream out(path);
    out << value;
    out.flush();
    return static_cast<bool>(out);
}

// Runs `body` in a child process inside a fresh network namespace whose
// loopback is up; nothing it sends can leave the namespace. Returns the
// child's exit status, or -1 when the namespace cannot be made.
int RunInOwnNetworkNamespace(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (::unshare(CLONE_NEWNET) != 0) ::_exit(200);
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        ifreq ifr{};
        std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
        if (fd < 0 || ::ioctl(fd, SIOCGIFFLAGS, &ifr) != 0) ::_exit(201);
        ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
        if (::ioctl(fd, SIOCSIFFLAGS, &ifr) != 0) ::_exit(202);
        ::close(fd);
        ::_exit(body());
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

int Code(int result) {
    // exit statuses are one byte: 0 for success, 4 and 5 for 2004 and 2005
    return result == NET_OK ? 0 : result - 2000;
}

TEST(PingModule, KernelOnLoopbackAnswers) {
    if (!CanOpen(SOCK_DGRAM) && !CanOpen(SOCK_RAW))
        GTEST_SKIP() << "no ICMP socket allowed here (not root, and net.ipv4.ping_group_range excludes this group)";
    EXPECT_EQ(PingModule("127.0.0.1"), NET_OK);
    EXPECT_EQ(TargetAddress, "127.0.0.1");
    EXPECT_EQ(PingModule("127.31.7.9"), NET_OK);  // every 127/8 address is the loopback
    EXPECT_EQ(TargetAddress, "127.31.7.9");
}

TEST(PingModule, EmptyAddressFieldsFailAndStayTheTarget) {
    if (!CanOpen(SOCK_DGRAM) && !CanOpen(SOCK_RAW)) GTEST_SKIP() << "no ICMP socket allowed here";
    EXPECT_EQ(PingModule("..."), NET_ECHO_FAILED);
    EXPECT_EQ(TargetAddress, "...");
    EXPECT_EQ(PingModuleMessage(NET_ECHO_FAILED, "..."), "PING couldn't send to: ... !\nTFTP-Error Code: 2005");
    EXPECT_EQ(PingModuleMessage(NET_ECHO_UNAVAILABLE, "..."), "Unable to locate ICMP.DLL !\nTFTP-Error Code: 2004");
}

TEST(PingModule, BothSocketKindsInANamespace) {
    if (!nettest::IsRoot()) GTEST_SKIP() << "needs root to create a network namespace";
    // Inside its own namespace the child may allow datagram ICMP sockets to
    // every group without touching the host's setting.
    const int status = RunInOwnNetworkNamespace([] {
        if (!WriteProc("/proc/sys/net/ipv4/ping_group_range", "0 2147483647")) return 100;
        if (PingModule("127.0.0.1", EchoSocketKind::Datagram) != NET_OK) return 101;
        if (PingModule("127.0.0.1", EchoSocketKind::Raw) != NET_OK) return 102;
        return 0;
    });
    EXPECT_EQ(status, 0);
}

TEST(PingModule, NoAnswerWithinTheWaitIs2005) {
    if (!nettest::IsRoot()) GTEST_SKIP() << "needs root to create a network namespace";
    // The namespace's kernel ignores echo requests: the request goes out on
    // its loopback and no reply ever comes. The full product wait is used.
    const int status = RunInOwnNetworkNamespace([] {
        if (!WriteProc("/proc/sys/net/ipv4/icmp_echo_ignore_all", "1")) return 100;
        const auto start = std::chrono::steady_clock::now();
        const int result = PingModule("127.0.0.1");
        const auto waited = std::chrono::steady_clock::now() - start;
        if (TargetAddress != "127.0.0.1") return 103;
        if (waited < std::chrono::milliseconds(2400)) return 104;
        return Code(result);
    });
    EXPECT_EQ(status, Code(NET_ECHO_FAILED));
}

TEST(PingModule, NoIcmpSocketAllowedIs2004) {
    if (!nettest::IsRoot()) GTEST_SKIP() << "needs root to create a network namespace";
    // Without the raw-socket privilege and with datagram ICMP sockets closed
    // to every group, there is no way to send an echo.
    const int status = RunInOwnNetworkNamespace([] {
        if (!WriteProc("/proc/sys/net/ipv4/ping_group_range", "1 0")) return 100;
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 101;
        return Code(PingModule("127.0.0.1"));
    });
    EXPECT_EQ(status, Code(NET_ECHO_UNAVAILABLE));
}

}  // namespace
