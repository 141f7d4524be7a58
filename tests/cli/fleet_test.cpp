// trtqupdate-cli fleet and --json: the targets, the summary, and the fleet
// against many emulated modules at once, each updated by a process of its own.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>

#include "cli/fleet.h"
#include "cli/options.h"
#include "common/json.h"
#include "common/wire_trace.h"
#include "tests/cli/process.h"
#include "tests/support/pty.h"
#include "tests/support/temp_tree.h"

namespace {

namespace fs = std::filesystem;

const std::string kCli = BuiltProgram("trtqupdate-cli");
// Runs whose pauses need not pass in real time.
const std::string kVirtualCli = VirtualTimeCli();
const std::string kSim = BuiltProgram("trtq-sim");

// A file that cannot be opened reads as empty and raises no error, so callers that compare
// contents also check that the file exists or that something was read from it.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ---- targets and options ------------------------------------------------------

TEST(FleetTargets, TargetsFileLines) {
    struct Case {
        const char* name;
        std::string text;
        // Compared in order, so the parser has to keep the order of the file. The flag is true for
        // a network address and false for a device path.
        std::vector<FleetTarget> targets;  // when good
        std::string error;                 // when bad: the whole message
    } cases[] = {
        {"addresses, devices, comments and blanks",
         "# head-end rack 3\n127.0.0.2\n\n  127.0.0.3   # second shelf\r\n/dev/ttyUSB0\n\t\n   # only a comment\n",
         {{true, "127.0.0.2"}, {true, "127.0.0.3"}, {false, "/dev/ttyUSB0"}},
         ""},
        {"empty file", "", {}, ""},
        {"host name", "127.0.0.2\nmodule7\n", {}, "t.txt:2: neither an address A.B.C.D nor a device path: 'module7'"},
        {"octet above 255", "\n\n127.0.0.256\n", {}, "t.txt:3: neither an address A.B.C.D nor a device path: '127.0.0.256'"},
        {"relative path", "ttyUSB0\n", {}, "t.txt:1: neither an address A.B.C.D nor a device path: 'ttyUSB0'"},
        {"two on one line", "127.0.0.2 127.0.0.3\n", {}, "t.txt:1: neither an address A.B.C.D nor a device path: '127.0.0.2 127.0.0.3'"},
        {"control bytes shown escaped", "/dev/tty\x1b[2J x\n", {}, "t.txt:1: neither an address A.B.C.D nor a device path: '/dev/tty\\x1B[2J x'"},
    };
    for (const Case& c : cases) {
        std::vector<FleetTarget> targets;
        std::string error;
        const bool good = ParseTargetsText(c.text, "t.txt", targets, error);
        // An empty `error` in the table marks a text that must parse, so this one comparison
        // covers both kinds of row.
        EXPECT_EQ(good, c.error.empty()) << c.name << ": " << error;
        EXPECT_EQ(error, c.error) << c.name;
        if (good) {
            EXPECT_EQ(targets, c.targets) << c.name;
        }
    }
}

TEST(FleetTargets, CommandLineAndFileTogetherAndNoTargetTwice) {
    TempTree tree;
    tree.MakeFile("targets", "127.0.0.9\n/dev/ttyUSB1\n");
    tree.MakeFile("dup", "127.0.0.02\n");
    // A second name for /dev/null. Naming both must be refused although the paths differ, because
    // two updates would then share one device.
    fs::create_symlink("/dev/null", tree.Path("null"));
    struct Case {
        std::vector<std::string> args;
        // The expected order is addresses from the command line, then devices, then the lines of
        // the file. In the first row --device is given before --tftp and still comes second.
        std::vector<FleetTarget> targets;
        std::string error;
    } cases[] = {
        {{"fleet", "--device", "/dev/ttyUSB0", "--tftp", "127.0.0.2", "--targets", tree.Path("targets")},
         {{true, "127.0.0.2"}, {false, "/dev/ttyUSB0"}, {true, "127.0.0.9"}, {false, "/dev/ttyUSB1"}},
         ""},
        {{"fleet", "--tftp", "127.0.0.2", "--targets", tree.Path("dup")}, {}, "target 127.0.0.02 is named twice"},
        {{"fleet", "--tftp", "127.0.0.2", "--tftp", "127.0.0.2"}, {}, "target 127.0.0.2 is named twice"},
        {{"fleet", "--device", "/dev/null", "--device", tree.Path("null")}, {}, "target " + tree.Path("null") + " is named twice"},
        {{"fleet", "--targets", tree.Path("missing")}, {}, "--targets " + tree.Path("missing") + ": cannot be read"},
    };
    for (const Case& c : cases) {
        CliOptions options;
        std::string error;
        // Parsing has to succeed in each row, even with a duplicate or an unreadable file: those
        // are found when the targets are collected.
        ASSERT_TRUE(ParseCliOptions(c.args, options, error)) << error;
        std::vector<FleetTarget> targets;
        const bool good = CollectFleetTargets(options, targets, error);
        EXPECT_EQ(good, c.error.empty()) << c.args.back() << ": " << error;
        if (good) {
            EXPECT_EQ(targets, c.targets);
        } else {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        }
    }
}

TEST(FleetOptions, UsageErrors) {
    // Each row breaks one rule: no target at all, an option that belongs to another command, or a
    // value out of range. --progress-fd starts at 3 because 0 to 2 are the standard streams.
    const struct {
        std::vector<std::string> args;
        const char* error;
    } cases[] = {
        {{"fleet"}, "say which modules to update"},
        {{"fleet", "--tftp", "127.0.0.2", "--port", "1"}, "fleet takes its targets from"},
        {{"fleet", "--tftp", "127.0.0.2", "--base-unit"}, "fleet takes its targets from"},
        {{"fleet", "--tftp", "127.0.0.2", "--jobs", "0"}, "--jobs wants a number from 1 to 64"},
        {{"fleet", "--tftp", "127.0.0.2", "--jobs", "x"}, "--jobs wants a number"},
        {{"update", "--tftp", "127.0.0.2", "--tftp", "127.0.0.3"}, "several modules are updated with fleet"},
        {{"update", "--tftp", "127.0.0.2", "--jobs", "2"}, "--jobs belong to the fleet command"},
        {{"update", "--tftp", "127.0.0.2", "--progress-fd", "2"}, "--progress-fd wants a descriptor from 3"},
        {{"ports", "--json"}, "--json belongs to connect, update, fleet and history"},
        {{"check", "--json"}, "--json belongs to connect, update, fleet and history"},
        {{"fleet", "--tftp", "127.0.0.2", "--progress-fd", "3"}, "fleet takes its targets from"},
        {{"history", "--progress-fd", "3"}, "--progress-fd belongs to connect and update"},
    };
    for (const auto& c : cases) {
        CliOptions options;
        std::string error;
        EXPECT_FALSE(ParseCliOptions(c.args, options, error)) << c.args.back();
        // A part of the message is enough here, so the wording around it can change without
        // touching the table.
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
    CliOptions options;
    std::string error;
    // Sets nearly everything a fleet accepts at once, so the child's arguments below show both
    // what is handed on and what is held back, such as --jobs and the other target.
    ASSERT_TRUE(ParseCliOptions({"fleet", "--tftp", "127.0.0.2", "--device", "/dev/ttyUSB0", "--jobs", "3",
                                 "--version", "TR49M1.10", "--yes", "--json", "--history", "/tmp/h.jsonl"},
                                options, error))
        << error;
    EXPECT_EQ(options.command, CliCommand::Fleet);
    EXPECT_EQ(options.jobs, 3u);
    // What each child is told: its own target, the fleet's choices, the JSON
    // document and the step lines; nothing of the other targets.
    EXPECT_EQ(FleetChildArguments(options, {false, "/dev/ttyUSB0"}, false, 3),
              (std::vector<std::string>{"trtqupdate-cli", "update", "--device", "/dev/ttyUSB0", "--json", "--progress-fd",
                                        "3", "--version", "TR49M1.10", "--yes", "--history", "/tmp/h.jsonl"}));
    // With true as third argument the child merely connects. The progress descriptor, version,
    // --yes and history are then left out although the options hold them and 3 is passed in.
    EXPECT_EQ(FleetChildArguments(options, {true, "127.0.0.2"}, true, 3),
              (std::vector<std::string>{"trtqupdate-cli", "connect", "--tftp", "127.0.0.2", "--json"}));
}

// A bad line of the targets file is a usage error that names the line, before
// anything is started.
TEST(FleetProgram, BadTargetsLineIsAUsageError) {
    TempTree tree;
    tree.MakeFile("targets", "127.0.0.2\n# spare\n127.0.0.x\n");
    const ProcessResult r = RunProcess({kCli, "fleet", "--targets", tree.Path("targets")});
    EXPECT_EQ(r.exitStatus, 2) << r.err;
    EXPECT_NE(r.err.find("trtqupdate-cli: " + tree.Path("targets") +
                         ":3: neither an address A.B.C.D nor a device path: '127.0.0.x' (see trtqupdate-cli --help)\n"),
              std::string::npos)
        << r.err;
    // Empty output shows that the good first target was not begun either: the list is accepted as
    // a whole or not at all.
    EXPECT_TRUE(r.out.empty()) << r.out;
}

TEST(FleetSummary, OneRowPerTargetWithWhatBecameOfIt) {
    // The rows are filled in out of order but printed by index, so the unverified one, index 5,
    // comes last in the table.
    std::vector<FleetOutcome> outcomes(6);
    // After the target and its state come the device before, the version, the device after, the
    // result, the milliseconds and the reason. 12345 ms is printed as 12.3 s, and an empty text as
    // "-".
    outcomes[0] = {{true, "127.0.0.2"}, FleetState::Updated, "TR49M V1.05", "TR49M1.10", "TR49M V1.10", 0, 12345, ""};
    // Counts as updated and is then named apart: with index 0 it makes "2 of 6 targets updated, 1
    // of them not verified". Its RESULT column still reads 0.
    outcomes[5] = {{true, "127.0.0.5"}, FleetState::UpdatedUnverified, "TR49M V1.05", "TR49M1.10", "", 0, 9000, ""};
    outcomes[1] = {{true, "127.0.0.3"}, FleetState::Failed, "TR49M V1.00", "TR49M1.10", "TR49M V1.00", 2013, 300,
                   "TFTP-Socket error 3: x ! TFTP-Error Code: 2013"};
    // A failure without a reason gets no line below the table; index 1 has one and does.
    outcomes[2] = {{false, "/dev/ttyUSB0"}, FleetState::Failed, "", "", "", 20, 2500, ""};
    // Carries result 1, but the table shows the word "aborted" in its place.
    outcomes[3] = {{false, "/dev/ttyUSB1"}, FleetState::Aborted, "TR49M V1.05", "TR49M1.10", "", 1, 4000, ""};
    // A target that never ran has no result at all, which is different from 0. Its row says "not
    // started" and its duration is "-".
    outcomes[4] = {{true, "127.0.0.4"}, FleetState::NotStarted, "", "", "", std::nullopt, 0, ""};
    EXPECT_EQ(FormatFleetSummary(outcomes),
              "Target        Device before  Version    Device after  RESULT       Duration\n"
              "127.0.0.2     TR49M V1.05    TR49M1.10  TR49M V1.10   0            12.3 s\n"
              "127.0.0.3     TR49M V1.00    TR49M1.10  TR49M V1.00   2013         0.3 s\n"
              "/dev/ttyUSB0  -              -          -             20           2.5 s\n"
              "/dev/ttyUSB1  TR49M V1.05    TR49M1.10  -             aborted      4.0 s\n"
              "127.0.0.4     -              -          -             not started  -\n"
              "127.0.0.5     TR49M V1.05    TR49M1.10  -             0            9.0 s\n"
              "2 of 6 targets updated, 1 of them not verified\n"
              "127.0.0.3: TFTP-Socket error 3: x ! TFTP-Error Code: 2013\n");
}

// ---- emulated modules -----------------------------------------------------------

// The data bytes of an update data file's records by address, decoded here
// from the text (the emulator and the program have readers of their own).
std::map<unsigned, uint8_t> RecordBytes(const std::string& dataFile) {
    // A record is a colon, two hex digits of length, four of address, two of type, then the data.
    // ":02001000AABB" followed by its checksum has length 2, address 0x0010 and type 0, and stores
    // AA at 0x10 and BB at 0x11. The checksum is not looked at, and a later record wins where two
    // cover the same address.
    std::map<unsigned, uint8_t> bytes;
    std::istringstream lines(ReadFile(dataFile));
    std::string line;
    // Reads two hex digits at `at`. A line that is too short or not hex throws, which fails the
    // test instead of leaving bytes out of the comparison.
    auto hex = [](const std::string& s, size_t at) { return static_cast<unsigned>(std::stoul(s.substr(at, 2), nullptr, 16)); };
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] != ':') continue;
        const unsigned length = hex(line, 1);
        const unsigned address = hex(line, 3) << 8 | hex(line, 5);
        // Records of another type are passed over, so that their bytes do not enter the map as
        // flash contents.
        if (hex(line, 7) != 0) continue;
        for (unsigned i = 0; i < length; ++i) bytes[address + i] = static_cast<uint8_t>(hex(line, 9 + 2 * i));
    }
    return bytes;
}

struct Emulator {
    // For a serial module this starts as a short name such as ttyA; StartSerial replaces it with
    // the full path of the link, which is the name the fleet reports.
    std::string target;     // address or link
    std::string version;    // the software it starts with
    // Options for trtq-sim that make it misbehave, the option name first. The big test goes by
    // that first word to tell how far the update can get.
    std::vector<std::string> fault;
    int result = 0;         // the RESULT its update must end with
    fs::path received;      // network: the files it received; serial: its flash image
    // Makes the struct movable but not copyable, so emulators are moved into m_emulators or built
    // anew from their fields.
    std::unique_ptr<BackgroundProcess> process;
};

class FleetAgainstEmulators : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_dir = fs::temp_directory_path() / ("trtq-fleet-" + std::to_string(::getpid()) + "-" + info->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        m_tree = m_dir / "tree";
    }
    void TearDown() override {
        // The emulators go before the directory that holds their logs, links and received files.
        m_emulators.clear();
        fs::remove_all(m_dir);
    }

    // A network module on `address`; the first one writes the update tree.
    bool StartNetwork(Emulator e, const std::vector<std::string>& extra = {}) {
        // Each emulator receives into a place of its own, so a file sent to the wrong module would
        // be seen.
        e.received = m_dir / ("received-" + e.target);
        std::vector<std::string> args = {kSim, "network", "--address", e.target, "--version", e.version,
                                         "--restart-ms", "300", "--received", e.received.string()};
        // The flag is set once an emulator has come up, so if the first one fails the next would
        // write the tree. The others are started without --tree and leave the files alone.
        if (!m_treeWritten) args.insert(args.end(), {"--tree", m_tree.string()});
        // Follows the defaults on purpose: the Ctrl-C test passes --restart-ms 600000 after the
        // 300 above and counts on the later value.
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), e.fault.begin(), e.fault.end());
        e.process = std::make_unique<BackgroundProcess>(args, (m_dir / (e.target + ".log")).string());
        // Taken before `e` is moved away. The process itself lives on the heap, so the reference
        // stays good when the vector takes the pointer over or grows.
        BackgroundProcess& p = *e.process;
        // Stored before the wait, so that a caller can print the log of an emulator that failed to
        // start through m_emulators.back().
        m_emulators.push_back(std::move(e));
        const bool up = WaitUntil([&] { return p.Output().find("identification port") != std::string::npos || !p.Running(); },
                                  20000) &&
                        p.Running();
        m_treeWritten = m_treeWritten || up;
        return up;
    }

    // A serial TR49M on a pty behind the link `name`; the first one adds its
    // folder to the tree.
    bool StartSerial(Emulator e) {
        const std::string link = (m_dir / e.target).string();
        e.received = m_dir / ("flash-" + e.target);
        std::vector<std::string> args = {kSim, "--link", link, "--quiet"};
        // --silent is an option of the program itself and has to stand before the word "module";
        // other faults belong to the module and follow after it. The list is therefore gone
        // through twice.
        for (const auto& f : e.fault)
            if (f == "--silent") args.push_back(f);
        args.insert(args.end(), {"module", "--type", "TR49M", "--software", e.version, "--flash-out", e.received.string()});
        if (!m_serialTreeWritten) args.insert(args.end(), {"--tree", m_tree.string()});
        for (const auto& f : e.fault)
            if (f != "--silent") args.push_back(f);
        // From here on the target is the link's full path, which is what callers pass to --device
        // and look up with Find.
        e.target = link;
        e.process = std::make_unique<BackgroundProcess>(args, link + ".log");
        BackgroundProcess& p = *e.process;
        m_emulators.push_back(std::move(e));
        // A dead simulator ends the wait early, and the link is then looked at once more to tell
        // the outcome.
        const bool up = WaitUntil([&] { return fs::exists(link) || !p.Running(); }, 20000) && fs::exists(link);
        m_serialTreeWritten = m_serialTreeWritten || up;
        return up;
    }

    // A fleet of the one target `target` (--device or --tftp and a name), in
    // --json: it must fail, and its row say "failed"; the row.
    json::Value FailedFleetOfOne(const std::vector<std::string>& target, const std::string& program = kCli) {
        std::vector<std::string> args = {program, "fleet", "--json"};
        args.insert(args.end(), target.begin(), target.end());
        args.insert(args.end(), {"--program-dir", m_tree.string(), "--no-history"});
        const ProcessResult r = RunProcess(args, 120000);
        EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
        const auto doc = json::Parse(r.out);
        const json::Value* targets = doc ? doc->Find("targets") : nullptr;
        if (!targets || targets->array.size() != 1u) {
            ADD_FAILURE() << "no document with one target:\n" << r.out << r.err;
            return {};
        }
        EXPECT_EQ(targets->array[0].StringOr("state"), "failed") << r.out << r.err;
        return targets->array[0];
    }

    // The pointer leads into the vector and is good until the next emulator is added, so the test
    // looks targets up after all of them have been started. Null means that no emulator has that
    // name.
    Emulator* Find(const std::string& target) {
        for (auto& e : m_emulators)
            if (e.target == target) return &e;
        return nullptr;
    }

    fs::path m_dir;
    fs::path m_tree;
    // Network and serial modules each fill their own part of the tree, so each kind needs a first
    // one that writes it.
    bool m_treeWritten = false;
    bool m_serialTreeWritten = false;
    std::vector<Emulator> m_emulators;
};

// 16 network modules and 4 serial ones, some faulty, eight at a time: every
// good one gets exactly the update files (compared byte for byte), every
// faulty one is reported with its code, and no target hears another's
// traffic: each reports the version its own emulator started with.
TEST_F(FleetAgainstEmulators, ManyModulesAtOnceEachWithItsOwnOutcome) {
    const bool network = ::geteuid() == 0;
    if (!network) std::fprintf(stderr, "not root: the network modules (TFTP on port 69) are left out\n");
    std::string targetsFile = "# emulated head end\n";
    if (network) {
        for (int n = 1; n <= 16; ++n) {
            Emulator e;
            e.target = "127.0.161." + std::to_string(n);
            // Versions alternate, 1.05 for odd numbers and 1.00 for even ones, so an answer that
            // came from a neighbour would show the wrong version.
            e.version = n % 2 ? "1.05" : "1.00";  // the first one writes the tree around its version
            // The right side is built in full, with copies of the address and version, before it
            // replaces `e`. Number 14 is even, so it keeps 1.00 and gains a fault and its code.
            if (n == 14) e = {e.target, e.version, {"--error-at", "2"}, 2013, {}, {}};
            if (n == 15) e = {e.target, e.version, {"--no-udp"}, 20, {}, {}};
            if (n == 16) e = {e.target, e.version, {"--duplicate-ack", "1"}, 2015, {}, {}};
            ASSERT_TRUE(StartNetwork(std::move(e))) << m_emulators.back().process->Output();
            // Every fourth line carries a comment and a blank line after it, so the real program
            // reads a file with such lines too.
            targetsFile += m_emulators.back().target + (n % 4 ? "\n" : "   # shelf end\n\n");
        }
        // The extended update sends the DSP image and nothing else: its waits
        // are the program's own and would only make the test longer.
        for (const auto& upd : fs::directory_iterator(m_tree / "MPEGDecoder"))
            if (upd.path().extension() == ".upd") std::ofstream(upd.path(), std::ios::trunc) << "TR49M_dsp.bin dsp\n";
    }
    // Emulators cannot be copied, so these serve as templates: the loop below builds a new one
    // from the fields of each.
    const Emulator serials[] = {
        {"ttyA", "1.05", {}, 0, {}, {}},
        {"ttyB", "1.00", {}, 0, {}, {}},
        {"ttyC", "1.05", {"--letter-at", "3:C"}, 201, {}, {}},
        {"ttyD", "1.00", {"--silent"}, 20, {}, {}},
    };
    const fs::path history = m_dir / "history.jsonl";
    // With root there are 20 targets for 8 jobs, so some have to wait for a free place; without
    // root the four serial ones run at once.
    std::vector<std::string> args = {kVirtualCli, "fleet", "--json", "--jobs", "8", "--program-dir", m_tree.string(),
                                     "--history", history.string()};
    for (const Emulator& s : serials) {
        ASSERT_TRUE(StartSerial({s.target, s.version, s.fault, s.result, {}, {}})) << m_emulators.back().process->Output();
        // StartSerial has replaced the short name by the link's path, so the target is taken from
        // the stored emulator and not from `s`.
        args.insert(args.end(), {"--device", m_emulators.back().target});
    }
    if (network) {
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before the fleet reads it.
        std::ofstream(m_dir / "targets") << targetsFile;
        args.insert(args.end(), {"--targets", (m_dir / "targets").string()});
    }

    const ProcessResult r = RunProcess(args, 120000);
    EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
    std::string error;
    const auto doc = json::Parse(r.out, &error);
    ASSERT_TRUE(doc) << error << "\n" << r.out << r.err;
    EXPECT_EQ(doc->IntOr("exit_status", -1), 1);
    const json::Value* targets = doc->Find("targets");
    ASSERT_TRUE(targets && targets->type == json::Type::Array);
    // Measured against the emulators that were started, so the check holds with and without the
    // network modules.
    ASSERT_EQ(targets->array.size(), m_emulators.size()) << r.out;

    const std::string flashFile = ReadFile(m_tree / "TR49M_6" / "TR49M1.10");
    const std::string dspFile = ReadFile(m_tree / "MPEGDecoder" / "TR49M_dsp.bin");
    const std::map<unsigned, uint8_t> records = RecordBytes((m_tree / "TR49M_1" / "TR49M1.10").string());
    // With no records the byte comparison of the serial modules would find nothing to differ and
    // pass for no reason.
    ASSERT_FALSE(records.empty());
    for (const json::Value& t : targets->array) {
        const json::Value* target = t.Find("target");
        ASSERT_TRUE(target);
        const std::string name = target->StringOr("name");
        SCOPED_TRACE(name);
        Emulator* e = Find(name);
        ASSERT_TRUE(e) << "a target that was not asked for";
        const bool isNetwork = target->StringOr("kind") == "tftp";
        EXPECT_EQ(t.IntOr("result", -1), e->result) << r.err;
        EXPECT_EQ(t.StringOr("state"), e->result == 0 ? "updated" : "failed");
        // These faults strike once the module has been identified, so its version is known. With
        // --no-udp and --silent it never answers, and "device_before" must stay empty.
        const bool reached = e->fault.empty() || e->fault[0] == "--error-at" || e->fault[0] == "--duplicate-ack" ||
                             e->fault[0] == "--letter-at";
        // Its own module: the version that emulator started with.
        EXPECT_EQ(t.StringOr("device_before"), reached ? "TR49M V" + e->version : "");
        const std::string log = e->process->Output();
        if (e->result == 0) {
            EXPECT_EQ(t.StringOr("version"), "TR49M1.10");
            EXPECT_EQ(t.StringOr("device_after"), "TR49M V1.10");
        }
        if (isNetwork) {
            // A transfer that was broken off must not leave a flash file behind, so the file's
            // presence has to match the result.
            const bool hasFlash = fs::exists(e->received / "flash");
            EXPECT_EQ(hasFlash, e->result == 0);
            if (e->result == 0) {
                // Compared inside EXPECT_TRUE so that a mismatch prints a short note and not two
                // binary images.
                EXPECT_TRUE(ReadFile(e->received / "flash") == flashFile) << "flash differs";
                EXPECT_TRUE(ReadFile(e->received / "dsp") == dspFile) << "dsp differs";
                // Exactly one put of each: nobody else's update went here.
                size_t puts = 0;
                // Each find starts one character past the previous hit, so the loop counts every
                // occurrence and ends when none is left.
                for (size_t at = 0; (at = log.find("file \"flash\" complete", at)) != std::string::npos; ++at) ++puts;
                EXPECT_EQ(puts, 1u) << log;
            }
        } else {
            EXPECT_EQ(fs::exists(e->received), e->result == 0);
            if (e->result == 0) {
                const std::string flash = ReadFile(e->received);
                size_t differing = 0;
                // Checks just the addresses the records name; other parts of the image are not
                // compared. An address beyond the end of the image counts as differing. The cast
                // matters where char is signed: 0xFF would otherwise be -1 and not equal 255.
                for (const auto& [address, byte] : records)
                    if (address >= flash.size() || static_cast<uint8_t>(flash[address]) != byte) ++differing;
                EXPECT_EQ(differing, 0u) << "of " << records.size() << " bytes";
            }
        }
        // The box with the code is in the target's own document.
        if (e->result != 0) {
            const json::Value* update = t.Find("update");
            ASSERT_TRUE(update && update->type == json::Type::Object);
            const json::Value* boxes = update->Find("boxes");
            ASSERT_TRUE(boxes && !boxes->array.empty());
            // The first box has to carry the code, so the cause comes before anything the run
            // shows afterwards.
            EXPECT_EQ(boxes->array[0].IntOr("code", -1), e->result);
            // The fleet keeps the reason, not only the number.
            EXPECT_NE(t.StringOr("reason").find("Error Code: " + std::to_string(e->result)), std::string::npos)
                << t.StringOr("reason");
        } else {
            // On success the field is still there and holds null, so a reader of the document can
            // count on finding it.
            EXPECT_EQ(t.Find("reason")->type, json::Type::Null);
        }
    }
    // Every child that pressed Update wrote its own history line, whole.
    std::istringstream lines(ReadFile(history));
    // A multiset keeps repeats, so a device that was recorded twice would not pass for one
    // recorded once. Up to eight children share this file, and each line has to parse by itself,
    // which it would not if two had been mixed.
    std::multiset<std::string> recorded;
    for (std::string line; std::getline(lines, line);) {
        const auto entry = json::Parse(line);
        ASSERT_TRUE(entry) << line;
        recorded.insert(entry->StringOr("device"));
    }
    std::multiset<std::string> updated;
    // Modules with --silent or --no-udp fail to connect, so their runs never reach Update and
    // leave no line.
    for (const Emulator& e : m_emulators)
        if (e.fault.empty() || (e.fault[0] != "--silent" && e.fault[0] != "--no-udp")) updated.insert(e.target);
    EXPECT_EQ(recorded, updated);
    // The steps the children reported reached the live lines.
    EXPECT_NE(r.err.find(m_emulators.back().target), std::string::npos) << r.err;
    // With --json the live lines go to stderr, which leaves stdout to the one document parsed
    // above.
    EXPECT_NE(r.err.find("  TR49M V1.05  programming controller flash...\n"), std::string::npos) << r.err;
}

// The same fleet as a person sees it without --json: a line per change, then
// the summary table, the exit status 1 for the one faulty module.
TEST_F(FleetAgainstEmulators, TextSummaryAfterTheLiveLines) {
    ASSERT_TRUE(StartSerial({"ttyA", "1.05", {}, 0, {}, {}}));
    ASSERT_TRUE(StartSerial({"ttyB", "1.00", {"--silent"}, 20, {}, {}}));
    const std::string a = m_emulators[0].target;
    const std::string b = m_emulators[1].target;
    const ProcessResult r =
        RunProcess({kVirtualCli, "fleet", "--device", a, "--device", b, "--program-dir", m_tree.string(), "--no-history"}, 120000);
    EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
    // The table's heading marks where the live lines end. The newline before it makes sure that it
    // stands at the start of a line.
    const size_t summary = r.out.find("\nTarget ");
    ASSERT_NE(summary, std::string::npos) << r.out;
    const std::string live = r.out.substr(0, summary);
    // Until the module has answered, its device column is "-"; later lines of the same target show
    // V1.05 and at last V1.10.
    EXPECT_NE(live.find(a + "  -  connecting...\n"), std::string::npos) << live;
    EXPECT_NE(live.find(a + "  TR49M V1.05  erasing controller flash...\n"), std::string::npos) << live;
    EXPECT_NE(live.find(a + "  TR49M V1.10  updated, RESULT 0\n"), std::string::npos) << live;
    // A failed target keeps its reason: the first error box of its run.
    EXPECT_NE(live.find(b + "  -  failed, RESULT 20: Could not connect to module ! Error Code: 20\n"),
              std::string::npos)
        << live;
    EXPECT_EQ(live.find('\x1b'), std::string::npos) << "no redrawing without a terminal";
    // Skips the newline that was part of the search, so the first line read is the heading.
    std::istringstream table(r.out.substr(summary + 1));
    std::string head, rowA, rowB, total, reason;
    std::getline(table, head);
    std::getline(table, rowA);
    std::getline(table, rowB);
    std::getline(table, total);
    std::getline(table, reason);
    EXPECT_EQ(head.rfind("Target", 0), 0u);
    // The blanks behind the 0 belong to the match: they show that the column holds 0 alone and not
    // the start of a longer number.
    EXPECT_NE(rowA.find("TR49M V1.05    TR49M1.10  TR49M V1.10   0       "), std::string::npos) << rowA;
    EXPECT_NE(rowB.find("-              -          -             20      "), std::string::npos) << rowB;
    EXPECT_EQ(total, "1 of 2 targets updated");
    EXPECT_EQ(reason, b + ": Could not connect to module ! Error Code: 20");
}

// --trace in a fleet: each child writes the trace of its own target to a
// file of its own, the one it was told, with its own verdict.
TEST_F(FleetAgainstEmulators, EachTargetWritesATraceOfItsOwn) {
    ASSERT_TRUE(StartSerial({"ttyA", "1.05", {}, 0, {}, {}}));
    ASSERT_TRUE(StartSerial({"ttyB", "1.00", {"--silent"}, 20, {}, {}}));
    const std::string trace = (m_tree.parent_path() / "fleet.trace").string();
    const ProcessResult r = RunProcess({kVirtualCli, "fleet", "--device", m_emulators[0].target, "--device",
                                        m_emulators[1].target, "--program-dir", m_tree.string(), "--no-history",
                                        "--trace", trace},
                                       120000);
    EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
    EXPECT_FALSE(std::filesystem::exists(trace));
    const struct {
        std::string target;
        std::string verdict;
        bool replies;
    } cases[] = {{m_emulators[0].target, " verdict - 0 updated", true},
                 // Silent: Connect fails, no update run begins, so no verdict.
                 {m_emulators[1].target, "", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        std::ifstream in(wire_trace::TargetTracePath(trace, c.target));
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_NE(text.str().find(" open COM"), std::string::npos);
        EXPECT_NE(text.str().find(" > COM"), std::string::npos);
        EXPECT_EQ(text.str().find(" < COM1 54 52 34 39 4D") != std::string::npos ||
                      text.str().find(" < COM2 54 52 34 39 4D") != std::string::npos,
                  c.replies);
        if (!c.verdict.empty()) {
            EXPECT_NE(text.str().find(c.verdict + "\n"), std::string::npos);
        }
        // The read-back's Connect added to the update's trace, after its verdict.
        if (c.replies) {
            EXPECT_GT(text.str().rfind(" trace - trtqupdate wire trace 1"), text.str().find(c.verdict));
        }
    }
}

// A module that restarts with its old firmware is no "updated" row: the
// row fails with the read-back's code and keeps its reason.
TEST_F(FleetAgainstEmulators, ModuleStillOnItsOldVersionIsNotUpdated) {
    ASSERT_TRUE(StartSerial({"ttyA", "1.05", {"--new-software", "1.05"}, 3001, {}, {}}));
    const json::Value t = FailedFleetOfOne({"--device", m_emulators[0].target});
    EXPECT_EQ(t.IntOr("result", -1), 3001);
    EXPECT_EQ(t.StringOr("device_after"), "TR49M V1.05");
    EXPECT_NE(t.StringOr("reason").find("the module reports TR49M V1.05 after the update, not the version of TR49M1.10"),
              std::string::npos)
        << t.StringOr("reason");
}

// A module that takes the update and then answers nothing any more: the
// update's own look after the extended file's last line finds no module,
// and the row is no "updated".
TEST_F(FleetAgainstEmulators, ModuleThatIsGoneAfterTheUpdateIsNotUpdated) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the emulated module serves TFTP on port 69";
    ASSERT_TRUE(StartNetwork({"127.0.163.1", "1.05", {"--dies-after", "dsp"}, 0, {}, {}}))
        << m_emulators.back().process->Output();
    for (const auto& upd : fs::directory_iterator(m_tree / "MPEGDecoder"))
        if (upd.path().extension() == ".upd") std::ofstream(upd.path(), std::ios::trunc) << "TR49M_dsp.bin dsp\n";
    // The run waits for the module as for a restart before it gives up: in virtual time.
    const json::Value t = FailedFleetOfOne({"--tftp", "127.0.163.1"}, kVirtualCli);
    EXPECT_EQ(t.StringOr("reason").rfind("the module could not be identified after the update", 0), 0u)
        << t.StringOr("reason");
    EXPECT_EQ(t.IntOr("result", -1), 3002);
    EXPECT_TRUE(fs::exists(m_emulators[0].received / "dsp")) << "the file after which the module is gone";
}

// With --no-verify nobody compares the module's version with the file: the
// row says so instead of a plain "updated", and the exit status is that of a
// single such update (0).
TEST_F(FleetAgainstEmulators, NoVerifyRowIsNotAPlainUpdated) {
    ASSERT_TRUE(StartSerial({"ttyA", "1.05", {}, 0, {}, {}}));
    const ProcessResult r = RunProcess({kCli, "fleet", "--json", "--no-verify", "--device", m_emulators[0].target,
                                        "--program-dir", m_tree.string(), "--no-history"},
                                       120000);
    EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
    const auto doc = json::Parse(r.out);
    ASSERT_TRUE(doc) << r.out << r.err;
    const json::Value* targets = doc->Find("targets");
    ASSERT_TRUE(targets && targets->array.size() == 1u) << r.out;
    // The row keeps result 0, so the state text alone tells that nothing was compared.
    EXPECT_EQ(targets->array[0].StringOr("state"), "updated, not verified");
    EXPECT_EQ(targets->array[0].IntOr("result", -1), 0);
}

// On a terminal every target keeps one line, redrawn in place with the
// step and its progress bar; the summary follows below them.
TEST_F(FleetAgainstEmulators, LiveLinesAreRedrawnOnATerminal) {
    ASSERT_TRUE(StartSerial({"ttyA", "1.05", {}, 0, {}, {}}));
    ASSERT_TRUE(StartSerial({"ttyB", "1.00", {"--silent"}, 20, {}, {}}));
    // A pseudo terminal for the child's stdout, so that the program finds a terminal there and
    // redraws.
    PtyPair terminal;
    ASSERT_TRUE(terminal.Ok());
    const std::vector<std::string> args = {kVirtualCli, "fleet", "--device", m_emulators[0].target, "--device",
                                           m_emulators[1].target, "--program-dir", m_tree.string(), "--no-history"};
    std::vector<char*> argv;
    // The pointers lead into `args`, which has to stay unchanged until execv. The list is built
    // before the fork and ends with a null, as execv requires.
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only stdout is the terminal; stdin and stderr go to /dev/null. If execv fails the child
        // leaves with _exit, so that it does not go on running the tests as a second copy.
        const int devNull = ::open("/dev/null", O_RDWR);
        ::dup2(devNull, STDIN_FILENO);
        ::dup2(terminal.SlaveFd(), STDOUT_FILENO);
        ::dup2(devNull, STDERR_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ASSERT_GT(pid, 0);
    std::string screen;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    bool ended = false;
    // Reading goes on while the child runs, because a full terminal buffer would block its writes
    // and it would never end. After it has ended, reading continues until nothing comes, so its
    // last lines are kept.
    while (std::chrono::steady_clock::now() < deadline) {
        const std::vector<uint8_t> bytes = terminal.Read(1 << 16, 50);
        screen.append(bytes.begin(), bytes.end());
        if (ended && bytes.empty()) break;
        // Once the child has been collected it must not be waited for again: a second waitpid
        // would fail.
        if (!ended && ::waitpid(pid, &status, WNOHANG) == pid) ended = true;
    }
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    ASSERT_TRUE(ended) << screen;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << screen;
    // Both lines go up and are written again; a step shows its bar.
    EXPECT_NE(screen.find("\x1b[2A\r"), std::string::npos) << screen;
    // Erases the rest of the line, so a shorter text leaves nothing of a longer one behind.
    EXPECT_NE(screen.find("\x1b[K\n"), std::string::npos) << screen;
    // Which steps a redraw catches depends on how fast the module is: any
    // step of the update, with its bar.
    EXPECT_TRUE(std::regex_search(screen, std::regex("  TR49M V1\\.05       [a-z ]+\\.\\.\\. \\[[^\\]]{20}\\] +[0-9]+%")))
        << screen;
    EXPECT_NE(screen.find("  -                 failed, RESULT 20: Could not connect to module ! Error Code: 20\x1b[K\n"),
              std::string::npos)
        << screen;
    EXPECT_NE(screen.find("\nTarget "), std::string::npos) << screen;
    EXPECT_NE(screen.find("1 of 2 targets updated\n"), std::string::npos) << screen;
}

// The pids of the processes whose parent is `pid`.
std::vector<int> ChildrenOf(int pid) {
    std::vector<int> children;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        // Process directories have names made of digits alone; other entries of /proc are passed
        // over.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = ReadFile(entry.path() / "stat");
        // The program name stands in brackets and may hold blanks or brackets itself, so the last
        // one is looked for. From "4242 (a b) S 4200 ..." this leaves "S 4200 ...", the state and
        // then the parent. A process that ended meanwhile reads as empty and is skipped.
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 2));
        char state = 0;
        int parent = 0;
        fields >> state >> parent;
        if (parent == pid) children.push_back(std::stoi(name));
    }
    return children;
}

// Ctrl-C while the modules restart (they stay silent far longer than the
// test): every child is stopped and waited for, the summary shows the
// running ones aborted and the waiting one not started, the exit status
// tells the signal.
TEST_F(FleetAgainstEmulators, CtrlCStopsEveryChild) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the emulated modules serve TFTP on port 69";
    for (int n = 1; n <= 3; ++n) {
        ASSERT_TRUE(StartNetwork({"127.0.162." + std::to_string(n), "1.05", {}, 0, {}, {}}, {"--restart-ms", "600000"}))
            << m_emulators.back().process->Output();
    }
    // Children left behind by the fleet would become this process's own.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    BackgroundProcess fleet({kCli, "fleet", "--jobs", "2", "--tftp", "127.0.162.1", "--tftp", "127.0.162.2", "--tftp",
                             "127.0.162.3", "--program-dir", m_tree.string(), "--no-history"},
                            (m_dir / "fleet.log").string());
    auto waiting = [&] {
        const std::string out = fleet.Output();
        size_t n = 0;
        for (size_t at = 0; (at = out.find("waiting for controller reset...", at)) != std::string::npos; ++at) ++n;
        return n;
    };
    EXPECT_TRUE(WaitUntil([&] { return waiting() >= 2 || !fleet.Running(); }, 60000)) << fleet.Output();
    const std::vector<int> children = ChildrenOf(fleet.Pid());
    EXPECT_EQ(children.size(), 2u) << fleet.Output();
    ::kill(fleet.Pid(), SIGINT);
    const int status = fleet.Wait(60000);
    const std::string out = fleet.Output();
    EXPECT_EQ(status, 128 + SIGINT) << out;
    for (int child : children) {
        int childStatus = 0;
        // Left behind, it became this process's child (the subreaper); a
        // child the fleet reaped has a number the system may give away again,
        // so only one still ours is killed.
        const pid_t left = ::waitpid(child, &childStatus, WNOHANG);
        EXPECT_EQ(left, -1) << "child " << child << " was left behind\n" << out;
        if (left == 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &childStatus, 0);
        }
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    EXPECT_NE(out.find("127.0.162.1  TR49M V1.05    TR49M1.10  -             aborted "), std::string::npos) << out;
    EXPECT_NE(out.find("127.0.162.2  TR49M V1.05    TR49M1.10  -             aborted "), std::string::npos) << out;
    EXPECT_NE(out.find("127.0.162.3  -              -          -             not started  -\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("0 of 3 targets updated\n"), std::string::npos) << out;
    // While it waits for the runs to end, it says so; a stopped row reads "aborted".
    EXPECT_NE(out.find("trtqupdate-cli: stopping: waiting up to 30 s for the runs of 127.0.162.1, 127.0.162.2 to end"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("127.0.162.1  TR49M V1.05  aborted\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("RESULT aborted"), std::string::npos) << out;
}

// --json on connect and update against a serial module: one document, no
// RESULT line, the boxes with their answers.
TEST_F(FleetAgainstEmulators, JsonDocumentOfConnectAndUpdate) {
    ASSERT_TRUE(StartSerial({"ttyA", "1.05", {}, 0, {}, {}}));
    const std::string link = m_emulators[0].target;
    const ProcessResult connect =
        RunProcess({kVirtualCli, "connect", "--device", link, "--json", "--program-dir", m_tree.string()});
    EXPECT_EQ(connect.exitStatus, 0) << connect.err;
    // One newline in the whole output: the document is a single line and nothing else was printed.
    ASSERT_EQ(std::count(connect.out.begin(), connect.out.end(), '\n'), 1) << connect.out;
    auto c = json::Parse(connect.out);
    ASSERT_TRUE(c) << connect.out;
    EXPECT_EQ(c->StringOr("command"), "connect");
    EXPECT_EQ(c->Find("target")->StringOr("kind"), "device");
    EXPECT_EQ(c->Find("target")->StringOr("name"), link);
    EXPECT_EQ(c->StringOr("device_before"), "TR49M V1.05");
    ASSERT_EQ(c->Find("versions")->array.size(), 3u);
    EXPECT_EQ(c->Find("versions")->array[0].string, "TR49M1.10");
    // Connecting lists the versions but chooses none, so this is null and not a name.
    EXPECT_EQ(c->Find("version")->type, json::Type::Null);
    EXPECT_EQ(c->IntOr("result", -1), 0);

    // The module already runs 1.05, so choosing that version raises the "Version conflict"
    // question, which --yes answers.
    const ProcessResult update = RunProcess({kVirtualCli, "update", "--device", link, "--json", "--version", "TR49M1.05",
                                             "--yes", "--program-dir", m_tree.string(), "--no-history"});
    EXPECT_EQ(update.exitStatus, 0) << update.err;
    EXPECT_EQ(update.out.find("RESULT"), std::string::npos) << update.out;
    auto u = json::Parse(update.out);
    ASSERT_TRUE(u) << update.out;
    EXPECT_EQ(u->StringOr("command"), "update");
    EXPECT_EQ(u->StringOr("version"), "TR49M1.05");
    EXPECT_EQ(u->IntOr("result", -1), 0);
    EXPECT_EQ(u->IntOr("exit_status", -1), 0);
    EXPECT_GT(u->IntOr("duration_ms", -1), 0);
    const json::Value* boxes = u->Find("boxes");
    ASSERT_TRUE(boxes);
    // In order: the version question, the success message and the offer to update another module.
    ASSERT_EQ(boxes->array.size(), 3u) << update.out;
    EXPECT_EQ(boxes->array[0].StringOr("caption"), "Version conflict");
    EXPECT_EQ(boxes->array[0].StringOr("answer"), "Yes");
    EXPECT_EQ(boxes->array[1].StringOr("caption"), "Attention");
    EXPECT_EQ(boxes->array[1].StringOr("text").rfind("The module was sucessfully updated.\n", 0), 0u);
    // A message with nothing to answer has no "answer" field at all, as opposed to one holding
    // null.
    EXPECT_EQ(boxes->array[1].Find("answer"), nullptr);
    EXPECT_EQ(boxes->array[2].StringOr("text"), "Do you wish to update another TR49M ?");
    // The boxes still reach stderr for a person reading along.
    EXPECT_NE(update.err.find("Attention: The module was sucessfully updated."), std::string::npos);

    // A version the tree does not offer. The run fails, but with --json it must still print a
    // document that carries the result.
    const ProcessResult failed =
        RunProcess({kVirtualCli, "update", "--device", link, "--json", "--version", "TR49M9.99", "--program-dir", m_tree.string(),
                    "--no-history"});
    EXPECT_EQ(failed.exitStatus, 1);
    auto f = json::Parse(failed.out);
    ASSERT_TRUE(f) << failed.out;
    EXPECT_EQ(f->IntOr("result", -1), 1);
    EXPECT_EQ(f->IntOr("exit_status", -1), 1);
}

}  // namespace
