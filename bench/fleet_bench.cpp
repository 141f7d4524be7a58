// Updates 16 emulated network modules with 1 MiB update files by
// `trtqupdate-cli fleet --jobs 8`, and one of them alone by the same command,
// and prints both wall times and their ratio; the goal is a ratio of at most
// 2.5. Needs root (the emulated modules serve TFTP on port 69).
//
//   build/bench/bench_fleet [modules] [jobs]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

// Each emulated module is a child process with an address and a log of its own; main starts them
// one after another, waiting for each log to show that the module serves. The first module is also
// given the directory for the update tree, whose data file is then padded and whose extended
// updates are emptied before the timed command runs on it. RunFleet times the command from spawn
// to exit: a discarded warm-up, one address, then the whole list. The exit status rests on the
// commands' results and the received file sizes, and the scratch directory survives a failed run.
extern char** environ;

namespace {

namespace fs = std::filesystem;
constexpr std::size_t kFileSize = 1u << 20;
// Sixteen modules at 8 jobs need two rounds, so a ratio near 2 is the ideal when each update takes
// equally long.
constexpr double kGoal = 2.5;

const std::string kBin = TRTQ_BINARY_DIR;

// Takes args by value because argv points into the strings' own writable buffers, which must live
// until the spawn call. There is no PATH search, so args[0] has to be a path. Returns -1 when the
// process could not be started.
pid_t Spawn(std::vector<std::string> args, const std::string& log) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Must follow the open of descriptor 1: the actions run in order, and this sends stderr into
    // the same log.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// A child ended by a signal gives 128 plus its number, so SIGTERM (15) gives 143; -1 means that
// waiting itself failed.
int Wait(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A file that cannot be opened reads as empty, so callers can poll a log that does not exist yet.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The demo data file of the version, padded with data records above the
// flash the emulator reads its version from, to 1 MiB.
bool PadDataFile(const fs::path& file) {
    std::string text = ReadFile(file);
    if (text.empty()) return false;
    unsigned address = 0x1000;
    // A record is 44 characters: colon, 8 header digits, 32 data digits, 2 checksum digits and the
    // line feed.
    while (text.size() + 44 <= kFileSize) {
        char record[64];
        unsigned sum = 0x10 + (address >> 8 & 0xFF) + (address & 0xFF);
        std::string data;
        for (unsigned i = 0; i < 16; ++i) {
            const unsigned byte = (address + i * 7) & 0xFF;
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02X", byte);
            data += hex;
            sum += byte;
        }
        // The checksum brings the byte sum to 0 modulo 256. At address 0x1000 the header adds 0x20
        // and the data 0x348, together 0x368, so the record ends in 98. The outer mask turns 0x100
        // into 00.
        std::snprintf(record, sizeof record, ":10%04X00%s%02X\n", address & 0xFFFF, data.c_str(), (0x100 - (sum & 0xFF)) & 0xFF);
        text += record;
        // Addresses have four digits, so they start over at 0x1000 after 0xFFF0; filling 1 MiB
        // takes several passes.
        address = address >= 0xFFF0 ? 0x1000 : address + 16;
    }
    text.append(kFileSize - text.size(), '\n');
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    return fs::file_size(file) == kFileSize;
}

double RunFleet(const std::vector<std::string>& addresses, unsigned jobs, const fs::path& tree, const fs::path& dir,
                int& status) {
    std::vector<std::string> args = {kBin + "/trtqupdate-cli", "fleet", "--yes", "--no-history", "--jobs",
                                     std::to_string(jobs), "--program-dir", tree.string()};
    for (const auto& a : addresses) args.insert(args.end(), {"--tftp", a});
    const auto start = std::chrono::steady_clock::now();
    // The log is named by the address count, so the warm-up's log is overwritten by the next
    // single-module run.
    const pid_t pid = Spawn(args, (dir / ("fleet-" + std::to_string(addresses.size()) + ".log")).string());
    status = pid > 0 ? Wait(pid) : -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int modules = argc > 1 ? std::atoi(argv[1]) : 16;
    const unsigned jobs = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 8;
    // The module number becomes the last part of the address; atoi gives 0 for text that is no
    // number, which is refused here.
    if (modules < 1 || modules > 250 || jobs < 1) {
        std::fprintf(stderr, "usage: bench_fleet [modules 1-250] [jobs]\n");
        return 2;
    }
    if (::geteuid() != 0) {
        std::fprintf(stderr, "bench_fleet: needs root (the emulated modules serve TFTP on port 69)\n");
        return 2;
    }
    const fs::path dir = fs::temp_directory_path() / ("trtq-fleet-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path tree = dir / "tree";
    std::vector<std::string> addresses;
    std::vector<pid_t> sims;
    bool ok = true;
    for (int n = 1; n <= modules && ok; ++n) {
        const std::string address = "127.0.163." + std::to_string(n);
        std::vector<std::string> args = {kBin + "/trtq-sim", "network", "--address", address, "--version", "1.05",
                                         "--restart-ms", "300", "--received", (dir / ("received-" + address)).string()};
        if (n == 1) args.insert(args.end(), {"--tree", tree.string()});
        const std::string log = (dir / (address + ".log")).string();
        const pid_t pid = Spawn(args, log);
        ok = pid > 0;
        if (ok) sims.push_back(pid);
        addresses.push_back(address);
        // Serving once it says so.
        for (int i = 0; ok && i < 2000 && ReadFile(log).find("identification port") == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Tells a module that is ready from a wait that ran out after 2000 polls, at least 20
        // seconds.
        ok = ok && ReadFile(log).find("identification port") != std::string::npos;
    }
    if (ok) {
        // The update data file at 1 MiB, and an extended update that does nothing.
        ok = PadDataFile(tree / "TR49M_6" / "TR49M1.10");
        for (const auto& upd : fs::directory_iterator(tree / "MPEGDecoder"))
            if (upd.path().extension() == ".upd") std::ofstream(upd.path(), std::ios::trunc) << "; nothing more\n";
    }
    int status = 0;
    if (ok) {
        // Warm-up: the first process start pays for the page cache.
        RunFleet({addresses[0]}, 1, tree, dir, status);
        const double one = RunFleet({addresses[0]}, 1, tree, dir, status);
        // Kept apart because the next RunFleet overwrites status.
        const int oneStatus = status;
        const double all = RunFleet(addresses, jobs, tree, dir, status);
        std::size_t received = 0;
        for (const auto& a : addresses)
            received += fs::exists(dir / ("received-" + a) / "flash") &&
                        fs::file_size(dir / ("received-" + a) / "flash") == kFileSize;
        std::printf("one module:  %.2f s (exit status %d)\n", one, oneStatus);
        std::printf("%d modules, --jobs %u:  %.2f s (exit status %d, %zu of %d received the whole 1 MiB)\n", modules,
                    jobs, all, status, received, modules);
        const double ratio = all / one;
        std::printf("ratio: %.2f (goal: at most %.1f) %s\n", ratio, kGoal, ratio <= kGoal ? "met" : "NOT MET");
        // A missed ratio is only printed; it does not fail the run.
        ok = oneStatus == 0 && status == 0 && received == static_cast<std::size_t>(modules);
    } else {
        std::fprintf(stderr, "bench_fleet: could not start the emulated modules (see %s)\n", dir.c_str());
    }
    // All are signalled before the first wait, so they shut down side by side.
    for (pid_t pid : sims) ::kill(pid, SIGTERM);
    for (pid_t pid : sims) Wait(pid);
    if (ok) fs::remove_all(dir);
    return ok ? 0 : 1;
}
