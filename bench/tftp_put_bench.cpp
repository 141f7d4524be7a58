// Puts an 8 MiB file to tftpd-hpa on a loopback address with our client,
// with tftp-hpa's `tftp` and with curl's TFTP upload, in alternating rounds,
// and prints each median and our ratio to each. Needs root (tftpd-hpa on
// port 69).
//
//   build/bench/bench_tftp_put [rounds]
//
// With --put it is only our client, one put as a process of its own, so that
// a whole-process timer can pair it with `tftp` or `curl` doing the same put
// to a server that keeps running:
//
//   build/bench/bench_tftp_put --put A.B.C.D LOCAL REMOTE
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "network/tftp_client.h"
#include "tests/support/tftpd_hpa.h"

// posix_spawnp takes the child's environment as an argument, so RunQuiet passes this one on
// unchanged.
extern char** environ;

namespace {

namespace fs = std::filesystem;
constexpr std::size_t kFileSize = 8u << 20;

// Drops the progress reports so that no terminal output is timed, as RunQuiet does for the other
// clients with /dev/null.
struct NullDisplay : TransferDisplay {
    void ShowTransferStatus(const std::string&) override {}
    void SetTransferProgress(int) override {}
};

// True only when the program started, ended by itself and returned 0. The arguments come by value
// because argv points into their buffers, which must stay put until the spawn is done.
bool RunQuiet(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Sorts its own copy, so the caller's rounds keep their order. Seven values give v[3]; four give
// the mean of v[1] and v[2]. The list must not be empty, which the minimum of one round ensures.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    // Handled before the root check and the server start, because this mode talks to a server that
    // already runs. Status 2 means no socket, 1 a failed put.
    if (argc == 5 && std::string(argv[1]) == "--put") {
        TargetAddress = argv[2];
        if (OpenTransferSocket() != NET_OK) return 2;
        NullDisplay display;
        TftpErrorReply reply;
        return TftpPut(std::string(argv[3]) + " " + argv[4], reply, display) == NET_OK ? 0 : 1;
    }
    // atoi gives 0 for text that is no number, and max lifts that to one round. The default is
    // odd, so its median is a measured time and not a mean.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    if (::geteuid() != 0) {
        std::fprintf(stderr, "needs root: tftpd-hpa listens on port 69\n");
        return 2;
    }
    char srcPattern[] = "/tmp/trtq-bench-src-XXXXXX";
    char dstPattern[] = "/tmp/trtq-bench-dst-XXXXXX";
    if (!::mkdtemp(srcPattern) || !::mkdtemp(dstPattern)) return 2;
    const fs::path src(srcPattern), dst(dstPattern);
    const std::string image = (src / "image.bin").string();
    {
        std::vector<char> bytes(kFileSize);
        uint32_t x = 12345;
        for (char& b : bytes) {
            // A linear congruential generator with a fixed seed gives the same bytes on every run.
            // The top byte is taken because the low bits of such a generator repeat after short
            // periods.
            x = x * 1103515245u + 12345u;
            b = static_cast<char>(x >> 24);
        }
        std::ofstream(image, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    TftpdHpa server;
    if (!server.Start(dst.string())) {
        std::fprintf(stderr, "%s\n", server.Error().c_str());
        return 2;
    }
    TargetAddress = server.Address();
    if (OpenTransferSocket() != NET_OK) return 2;

    struct Client {
        const char* name;
        std::function<bool(const std::string& remote)> put;
        std::vector<double> seconds;
    };
    NullDisplay display;
    std::vector<Client> clients{
        {"TRTQUpdate TftpPut",
         [&](const std::string& remote) {
             TftpErrorReply reply;
             return TftpPut(image + " " + remote, reply, display) == NET_OK;
         },
         {}},
        {"tftp-hpa tftp",
         [&](const std::string& remote) {
             return RunQuiet({"tftp", "-m", "binary", server.Address(), "-c", "put", image, remote});
         },
         {}},
        {"curl TFTP upload",
         [&](const std::string& remote) {
             return RunQuiet({"curl", "-s", "-S", "-T", image, "tftp://" + server.Address() + "/" + remote});
         },
         {}},
    };

    int status = 0;
    for (int round = 0; round < rounds && status == 0; ++round) {
        for (Client& c : clients) {
            const std::string remote = "put" + std::to_string(round) + ".bin";
            // The three clients of a round write the same remote name. A complete file left by the
            // previous client would otherwise pass the size check below for a put that stored
            // nothing.
            fs::remove(dst / remote);
            const auto start = std::chrono::steady_clock::now();
            const bool ok = c.put(remote);
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            std::error_code ec;
            // On a missing file file_size sets ec and returns the largest uintmax_t, which differs
            // from kFileSize, so that case counts as a failed put too.
            if (!ok || fs::file_size(dst / remote, ec) != kFileSize) {
                std::fprintf(stderr, "%s: put failed in round %d\n", c.name, round + 1);
                status = 1;
                break;
            }
            c.seconds.push_back(took.count());
        }
    }
    server.Stop();
    fs::remove_all(src);
    fs::remove_all(dst);
    if (status != 0) return status;

    std::printf("8 MiB put to tftpd-hpa on %s, %d alternating rounds\n", server.Address().c_str(), rounds);
    const double ours = Median(clients[0].seconds);
    for (const Client& c : clients) {
        const double m = Median(c.seconds);
        std::printf("  %-20s median %8.3f s  %8.2f MiB/s\n", c.name, m, 8.0 / m);
    }
    // Starts at 1 because entry 0 is our own client. Medians of 0.5 s for ours and 1.0 s for the
    // other print 0.50.
    for (std::size_t i = 1; i < clients.size(); ++i)
        std::printf("  ours / %-15s %.2f (below 1: ours is faster)\n", clients[i].name, ours / Median(clients[i].seconds));
    return 0;
}
