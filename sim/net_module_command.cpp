#include "sim/net_module_command.h"

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "sim/demo_tree.h"
#include "sim/net_module_sim.h"

namespace sim {

namespace {

// A row of the option table. apply gets the argument's text, or an empty string for a flag, and
// returns false to reject it, which ends the command with status 2.
struct NetOption {
    const char* name;
    const char* valueName;  // nullptr: a flag
    const char* help;
    std::function<bool(const std::string&)> apply;
};

// Accepts a whole decimal number from -1 to 1000000 and leaves out untouched on failure. strtol
// stops at the first character it can't use, so "12x" fails because end then points at the x and
// not at the terminator.
bool ParseInt(const std::string& text, int& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0' || v < -1 || v > 1000000) return false;
    out = static_cast<int>(v);
    return true;
}

bool ParseHexVersion(const std::string& text, uint8_t& major, uint8_t& minor) {
    unsigned ma = 0, mi = 0;
    char tail = 0;
    // Both parts are hexadecimal, so "1.10" gives 1 and 16. The %c is there to catch trailing
    // text: "1.10z" converts three fields instead of two and is refused.
    if (std::sscanf(text.c_str(), "%x.%x%c", &ma, &mi, &tail) != 2 || ma > 255 || mi > 255) return false;
    major = static_cast<uint8_t>(ma);
    minor = static_cast<uint8_t>(mi);
    return true;
}

}  // namespace

// Looks for the plain tag in the raw bytes first. Failing that, it reads the file as Intel HEX
// text, fills the start of a flash image from the data records and takes the version from there.
// major and minor keep their values when neither way succeeds.
bool DemoImageVersion(const std::vector<uint8_t>& image, int& major, int& minor) {
    if (FindImageVersion(image, major, minor)) return true;
    std::vector<uint8_t> flash(64, 0xFF);
    const std::string text(image.begin(), image.end());
    std::size_t pos = 0;
    auto hexByte = [&](std::size_t at, unsigned& value) {
        return at + 2 <= text.size() && std::sscanf(text.substr(at, 2).c_str(), "%2x", &value) == 1;
    };
    // A record is recognised by a colon right after a newline, so the first line of the file is
    // not read as one.
    while ((pos = text.find('\n', pos)) != std::string::npos) {
        ++pos;
        if (pos >= text.size() || text[pos] != ':') continue;
        unsigned length = 0, high = 0, low = 0, type = 0;
        // The offsets follow the layout of a record: ":02000400" is length 2, address 0004 and
        // type 00, with the data bytes from pos + 9.
        if (!hexByte(pos + 1, length) || !hexByte(pos + 3, high) || !hexByte(pos + 5, low) || !hexByte(pos + 7, type))
            continue;
        if (type != 0) continue;
        const unsigned address = (high << 8) | low;
        // Only the first 64 bytes are kept, so a record that runs past them is cut: 16 bytes at
        // address 56 fill 56 to 63 and the rest is dropped.
        for (unsigned i = 0; i < length && address + i < flash.size(); ++i) {
            unsigned byte = 0;
            if (!hexByte(pos + 9 + 2 * i, byte)) break;
            flash[address + i] = static_cast<uint8_t>(byte);
        }
    }
    const auto version = DemoFirmwareVersion(flash);
    if (!version) return false;
    major = (*version)[0];
    minor = (*version)[1];
    return true;
}

bool WriteNetworkDemoTree(const std::string& root, uint8_t major, uint8_t minor, std::string& error) {
    DemoTreeOptions options;
    options.type = "TR49M";
    options.hardwareRevision = 6;
    options.versions = DemoVersionsAround({major, minor});
    if (!WriteDemoTree(root, options, error)) return false;
    namespace fs = std::filesystem;
    const fs::path decoder = fs::path(root) / "MPEGDecoder";
    {
        std::ofstream image(decoder / "TR49M_dsp.bin", std::ios::binary | std::ios::trunc);
        // The pattern runs 3, 10, 17 and repeats after 256 bytes. At 512 bytes a block, 3000 bytes
        // make five full blocks and one of 440, so the transfer ends on a short block.
        for (int i = 0; i < 3000; ++i) image.put(static_cast<char>(i * 7 + 3));
    }
    for (const auto& v : options.versions) {
        std::string name = DemoVersionFileName(options.type, v);
        const std::size_t dot = name.find('.');
        if (dot != std::string::npos) name[dot] = '_';
        std::ofstream upd(decoder / ("TR49M_6_" + name + ".upd"), std::ios::trunc);
        upd << "; extended update of the demo TR49M\nwait=2\nTR49M_dsp.bin dsp\nwfcr\n";
        if (!upd) {
            error = "cannot write the extended update files in " + decoder.string();
            return false;
        }
    }
    return true;
}

int RunNetworkModuleCommand(int argc, char** argv, int first, bool quiet) {
    NetModuleConfig config;
    config.address = "127.0.0.2";
    config.flashedMajor = 0;
    config.flashedMinor = 0;
    std::string tree;
    std::string fault;
    std::string received;
    const std::vector<NetOption> options = {
        {"--address", "A.B.C.D", "loopback address to serve on [127.0.0.2]",
         [&](const std::string& v) { config.address = v; return v.rfind("127.", 0) == 0; }},
        {"--version", "M.mm", "software version, hexadecimal [1.00]",
         [&](const std::string& v) { return ParseHexVersion(v, config.major, config.minor); }},
        {"--restart-ms", "N", "silence after a flash put [3000]",
         [&](const std::string& v) { return ParseInt(v, config.restartSilenceMs); }},
        {"--tree", "DIR", "write a demo update tree for this module to DIR first",
         [&](const std::string& v) { tree = v; return !v.empty(); }},
        {"--no-udp", nullptr, "answer the echo but not the identification",
         [&](const std::string&) { config.faults.answerUdp = false; return true; }},
        {"--tftp-silent", nullptr, "never answer a write request",
         [&](const std::string&) { config.faults.tftpSilent = true; return true; }},
        {"--no-oack", nullptr, "answer requests with ACK 0 instead of an OACK",
         [&](const std::string&) { config.faults.sendOack = false; return true; }},
        {"--ignore-requests", "N", "leave the first N write requests unanswered",
         [&](const std::string& v) { return ParseInt(v, config.faults.ignoreRequests); }},
        {"--lose-ack", "BLOCK", "lose the ACK of this block once",
         [&](const std::string& v) { return ParseInt(v, config.faults.dropAckOfBlock); }},
        {"--duplicate-ack", "BLOCK", "send the ACK of this block twice",
         [&](const std::string& v) { return ParseInt(v, config.faults.duplicateAckOfBlock); }},
        {"--late-ack", "BLOCK", "send the ACK of this block 7 seconds late",
         [&](const std::string& v) {
             config.faults.lateAckMs = 7000;
             return ParseInt(v, config.faults.lateAckOfBlock);
         }},
        {"--error-at", "BLOCK", "answer this block with ERROR 3 \"Disk full or allocation exceeded\"",
         [&](const std::string& v) {
             config.faults.errorCode = 3;
             if (config.faults.errorText.empty()) config.faults.errorText = "Disk full or allocation exceeded";
             return ParseInt(v, config.faults.errorAtBlock);
         }},
        {"--error-text", "TEXT", "text of that ERROR packet, sent as given (any bytes but NUL)",
         [&](const std::string& v) {
             config.faults.errorText = v;
             return true;
         }},
        {"--received", "DIR", "write every file received to DIR, under its remote name",
         [&](const std::string& v) { received = v; return !v.empty(); }},
        {"--strays", "BLOCK", "before the ACK of this block, datagrams from a foreign port and address",
         [&](const std::string& v) { return ParseInt(v, config.faults.foreignBeforeBlock); }},
        {"--falls-back-after", "NAME", "after a put of NAME (not flash), restart with the version it started with",
         [&](const std::string& v) {
             config.faults.fallBackAfterFile = v;
             return !v.empty() && v != "flash";
         }},
        {"--dies-after", "NAME", "after a put of NAME, answer nothing any more",
         [&](const std::string& v) {
             config.faults.deadAfterFile = v;
             return !v.empty();
         }},
    };
    for (int i = first; i < argc; ++i) {
        const std::string arg = argv[i];
        const NetOption* match = nullptr;
        for (const auto& o : options)
            if (arg == o.name) match = &o;
        if (match == nullptr) {
            std::fprintf(stderr, "trtq-sim: unknown option of network: %s\n", arg.c_str());
            return 2;
        }
        std::string value;
        if (match->valueName != nullptr) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "trtq-sim: %s needs %s\n", match->name, match->valueName);
                return 2;
            }
            value = argv[++i];
        }
        if (!match->apply(value)) {
            std::fprintf(stderr, "trtq-sim: bad value for %s: %s\n", match->name, value.c_str());
            return 2;
        }
    }
    // A flash image without a readable version brings the module back with
    // the next minor version.
    config.flashedMajor = config.major;
    config.flashedMinor = static_cast<uint8_t>(config.minor + 1);
    config.imageVersion = DemoImageVersion;
    std::mutex printing;
    if (!quiet) {
        config.monitor = [&printing](const std::string& line) {
            std::lock_guard lock(printing);
            std::printf("%s\n", line.c_str());
            std::fflush(stdout);
        };
    }
    if (!received.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(received, ec);
        config.received = [received](const std::string& name, const std::vector<uint8_t>& data) {
            // The remote name is the peer's text: keep it inside the folder.
            std::string safe = name;
            for (char& c : safe)
                if (c == '/' || c == '\\' || c == '\0') c = '_';
            if (safe.empty() || safe == "." || safe == "..") safe = "_" + safe;
            const std::string path = received + "/" + safe;
            const std::string part = path + ".part";
            {
                std::ofstream out(part, std::ios::binary | std::ios::trunc);
                out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
                if (!out) return;
            }
            // Whoever watches the folder sees the file whole or not at all.
            std::error_code renameError;
            std::filesystem::rename(part, path, renameError);
        };
    }
    if (!tree.empty()) {
        std::string error;
        if (!WriteNetworkDemoTree(tree, config.major, config.minor, error)) {
            std::fprintf(stderr, "trtq-sim: %s\n", error.c_str());
            return 1;
        }
        std::printf("trtq-sim: demo update tree written to %s\n", tree.c_str());
    }

    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    NetModuleSim module(config);
    if (!module.Start()) {
        std::fprintf(stderr, "trtq-sim: cannot serve on %s (ports 69 and 7777)\n", config.address.c_str());
        return 1;
    }
    std::printf("trtq-sim: network TR49M %s on %s: TFTP port %u, identification port %u\n",
                VersionText(config.major, config.minor).c_str(), module.Address().c_str(), module.TftpPort(),
                config.udpPort);
    if (module.TftpPort() != 69)
        std::printf("          port 69 was not allowed (run as root): the program cannot reach this TFTP port\n");
    std::printf("          tick \"Update via TFTP\" and type %s into the address fields   (Ctrl-C ends)\n",
                module.Address().c_str());
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stopSignals, &signal);
    module.Stop();
    return 0;
}

void PrintNetworkModuleHelp() {
    std::printf("\nnetwork: a TR49M on a loopback address (TFTP on port 69, identification on UDP 7777)\n");
    std::printf("    --address A.B.C.D        loopback address to serve on [127.0.0.2]\n");
    std::printf("    --version M.mm           software version, hexadecimal [1.00]\n");
    std::printf("    --restart-ms N           silence after a flash put [3000]\n");
    std::printf("    --tree DIR               write a demo update tree for this module to DIR first\n");
    std::printf("    --no-udp, --tftp-silent, --no-oack, --ignore-requests N, --lose-ack BLOCK,\n");
    std::printf("    --duplicate-ack BLOCK, --late-ack BLOCK, --error-at BLOCK, --strays BLOCK,\n");
    std::printf("    --falls-back-after NAME, --dies-after NAME   faults (NAME: a file put, e.g. dsp)\n");
    std::printf("    --received DIR           write every file received to DIR, under its remote name\n");
}

}  // namespace sim
