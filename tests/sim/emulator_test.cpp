// The emulators themselves: their record reading, the base unit's
// forwarding, line realism, the extension point and the trtq-sim command.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "protocol/identify.h"
#include "protocol/records.h"
#include "serial/com_map.h"
#include "serial/serial_port.h"
#include "sim/base_unit_emulator.h"
#include "sim/module_emulator.h"
#include "sim/serial_sim.h"
#include "sim/sim_record.h"
#include "tests/support/pty.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

std::span<const uint8_t> Bytes(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

TEST(SimRecord, ScanTable) {
    struct Case {
        std::string input;
        sim::ScanResult result;
        size_t used;
        uint8_t type;
        std::vector<uint8_t> data;
        bool checksumOk;
    };
    const Case cases[] = {
        {":0100000501f9", sim::ScanResult::Complete, 13, 0x05, {0x01}, true},
        {":0100000501F9\r\n", sim::ScanResult::Complete, 13, 0x05, {0x01}, true},
        {":050000090000000010E2\r\n", sim::ScanResult::Complete, 21, 0x09, {0, 0, 0, 0, 0x10}, true},
        {":00000001ff:0100", sim::ScanResult::Complete, 11, 0x01, {}, true},
        {":0100000501f8", sim::ScanResult::Complete, 13, 0x05, {0x01}, false},
        {":01000005", sim::ScanResult::Incomplete, 0, 0, {}, false},
        {":", sim::ScanResult::Incomplete, 0, 0, {}, false},
        {":01000005\r\n", sim::ScanResult::NotARecord, 0, 0, {}, false},
        {std::string("\x3A\xE1\x04", 3), sim::ScanResult::NotARecord, 0, 0, {}, false},
        {"UU", sim::ScanResult::NotARecord, 0, 0, {}, false},
    };
    for (const auto& c : cases) {
        sim::SimRecord record;
        size_t used = 99;
        EXPECT_EQ(sim::ScanRecord(Bytes(c.input), record, used), c.result) << c.input;
        EXPECT_EQ(used, c.used) << c.input;
        if (c.result == sim::ScanResult::Complete) {
            EXPECT_EQ(record.type, c.type) << c.input;
            EXPECT_EQ(record.data, c.data) << c.input;
            EXPECT_EQ(record.checksumOk, c.checksumOk) << c.input;
            EXPECT_EQ(record.text, c.input.substr(0, c.used));
        }
    }
}

// Collects what a device sends, without a line.
class CaptureLine : public sim::SimLine {
public:
    void Send(const uint8_t* bytes, size_t count) override { out.insert(out.end(), bytes, bytes + count); }
    std::vector<uint8_t> out;
};

std::vector<uint8_t> Feed(sim::SimDevice& device, const std::string& bytes) {
    CaptureLine line;
    device.Receive(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), line);
    return line.out;
}

TEST(BaseUnitEmulator, ForwardsToTheModuleInTheSlotAndAppendsTheSlot) {
    sim::BaseUnitConfig config;
    config.slotCount = 8;
    sim::BaseUnitEmulator unit(config);
    sim::ModuleConfig moduleConfig;
    moduleConfig.softwareMajor = 2;
    moduleConfig.softwareMinor = 0x21;
    unit.SetSlot(3, std::make_shared<sim::ModuleInSlot>(std::make_shared<sim::ModuleEmulator>(moduleConfig)));
    unit.SetSlot(9, std::make_shared<sim::ModuleInSlot>(std::make_shared<sim::ModuleEmulator>(moduleConfig)));

    const std::string versionQuery = ":0100000502f8";
    const auto frame = [&](uint8_t slot) {
        return std::string{'\x00', static_cast<char>(slot), 'P', static_cast<char>(versionQuery.size() + 2), 2, 10} +
               versionQuery;
    };
    EXPECT_EQ(Feed(unit, frame(3)), (std::vector<uint8_t>{0x02, 0x21, 0x03}));
    EXPECT_EQ(Feed(unit, frame(4)), std::vector<uint8_t>{}) << "empty slot";
    EXPECT_EQ(Feed(unit, frame(9)), std::vector<uint8_t>{}) << "no ninth slot on an 8-slot unit";
    // A frame split across reads is put together first.
    const std::string whole = frame(3);
    EXPECT_EQ(Feed(unit, whole.substr(0, 7)), std::vector<uint8_t>{});
    EXPECT_EQ(Feed(unit, whole.substr(7)), (std::vector<uint8_t>{0x02, 0x21, 0x03}));
}

// ---- Over a pty -----------------------------------------------------------------

class SimLineTest : public ::testing::Test {
protected:
    void Serve(sim::ModuleConfig config) {
        m_module = std::make_shared<sim::ModuleEmulator>(std::move(config));
        m_sim = std::make_unique<sim::SerialSim>(m_module);
        ASSERT_TRUE(m_sim->Start());
        ResetComMap(true);
        MapComPort(1, m_sim->SlavePath());
        ASSERT_TRUE(OpenComPort(1, m_port));
    }
    void TearDown() override {
        m_port.reset();
        if (m_sim) m_sim->Stop();
        ResetComMap();
    }
    // Sends and collects the answer: it may take a while to start on a busy
    // machine, and it is over once the line has been quiet for 100 ms.
    std::string Exchange(const std::string& request) { return Collect(request, 2000ms); }
    // Sends and collects whatever comes back within 300 ms (nothing, usually).
    std::string Silence(const std::string& request) { return Collect(request, 300ms); }
    std::string Collect(const std::string& request, std::chrono::milliseconds firstByte) {
        PurgeComInput(m_port.get());
        const size_t before = m_sim->Received().size();
        EXPECT_TRUE(WriteComBytes(m_port.get(), reinterpret_cast<const uint8_t*>(request.data()),
                                  static_cast<unsigned>(request.size())));
        // The emulator takes the line's speed when it reads the bytes: once it
        // has them, a speed change after this exchange cannot reach them, even
        // when a busy machine kept it from reading for longer than the wait.
        EXPECT_TRUE(m_sim->WaitForReceived(before + request.size(), 5000ms));
        std::string reply;
        const auto start = std::chrono::steady_clock::now();
        auto last = start;
        for (;;) {
            const auto now = std::chrono::steady_clock::now();
            if (reply.empty() ? now - start >= firstByte : now - last >= 100ms) break;
            uint8_t buffer[64];
            unsigned got = 0;
            ReadComBytes(m_port.get(), buffer, sizeof buffer, got);
            if (got > 0) last = std::chrono::steady_clock::now();
            reply.append(reinterpret_cast<char*>(buffer), got);
        }
        return reply;
    }

    std::shared_ptr<sim::ModuleEmulator> m_module;
    std::unique_ptr<sim::SerialSim> m_sim;
    ComPortHandle m_port;
};

TEST_F(SimLineTest, WrongSpeedGarblesOrDrops) {
    Serve({});
    EXPECT_EQ(Exchange(":0100000501f9"), "TR49M");
    ASSERT_TRUE(SetComBaudRate(m_port.get(), 38400));
    EXPECT_EQ(Silence(":0100000501f9"), "") << "the module can't read a request at 38400";
    // The module's own answers are garbled at the wrong speed too.
    m_sim->Locked([&] { m_module->SetBaud(38400); });
    ASSERT_TRUE(SetComBaudRate(m_port.get(), 19200));
    m_sim->Locked([&] { m_module->SetBaud(19200); });
    EXPECT_EQ(Exchange(":0100000501f9"), "TR49M");
    m_sim->SetReplyFilter([&](std::vector<uint8_t>&) { m_module->SetBaud(9600); });
    const std::string garbled = Exchange(":0100000501f9");
    EXPECT_EQ(garbled.size(), 5u);
    EXPECT_NE(garbled, "TR49M");
    m_sim->SetWrongSpeed(sim::WrongSpeed::Drop);
    EXPECT_EQ(Silence(":0100000501f9"), "");
}

TEST_F(SimLineTest, SpeedSwitchAfterTheAcknowledgement) {
    sim::ModuleConfig config;
    config.speedCode = '2';
    Serve(config);
    EXPECT_EQ(Exchange(":020000030403f4"), "?") << "above the module's speed code";
    EXPECT_EQ(Exchange(":020000030402f5"), ".");  // acknowledged at 19200
    EXPECT_EQ(m_sim->Locked([&] { return m_module->Baud(); }), 57600u);
    ASSERT_TRUE(SetComBaudRate(m_port.get(), 57600));
    EXPECT_EQ(Exchange(":0100000501f9"), "TR49M");
}

TEST_F(SimLineTest, ExtendedRepliesEchoTheRequest) {
    sim::ModuleConfig config;
    config.extended = true;
    config.type = "PN95";
    config.softwareMajor = 0x12;
    config.softwareMinor = 0xAB;
    Serve(config);
    EXPECT_EQ(Exchange(":050000090000000010E2\r\n"), ":050000090000000010E2PN95_\r\n>");
    EXPECT_EQ(Exchange(":050000090000000011e1\r\n"), ":050000090000000011e112AB\r\n>");
    EXPECT_EQ(Exchange(":0100000501f9"), ":0100000501f9?\r\n>");
}

// A boot loader as another helper would plug it in: it takes a binary frame
// of its own and, once entered, answers records where the application did.
class TinyBootLoader : public sim::ModuleHandler {
public:
    sim::FrameTake OnBytes(sim::ModuleEmulator& module, std::span<const uint8_t> pending, sim::SimLine& line) override {
        if (pending[0] != 0x15) return {};
        if (pending.size() < 3) return {sim::Take::NeedMore, 0};
        if (pending[1] == 0xEF && pending[2] == 0x00) {
            module.SetMode("boot");
            line.SendByte(0xEF);
            return {sim::Take::Taken, 3};
        }
        return {};
    }
    bool OnRecord(sim::ModuleEmulator& module, const sim::SimRecord& record, sim::SimLine& line) override {
        if (module.Mode() != "boot") return false;
        line.SendByte(record.checksumOk ? '.' : 'C');
        return true;
    }
};

TEST_F(SimLineTest, HandlersComeFirstAndTheModeSilencesTheApplication) {
    Serve({});
    m_sim->Locked([&] { m_module->AddHandler(std::make_shared<TinyBootLoader>()); });
    EXPECT_EQ(Exchange(":0100000501f9"), "TR49M");
    // The frame completes across writes (within the module's idle time).
    const uint8_t head[] = {0x15, 0xEF};
    ASSERT_TRUE(WriteComBytes(m_port.get(), head, 2));
    EXPECT_EQ(Exchange(std::string(1, '\0')), "\xEF");
    EXPECT_EQ(Exchange(":0100000501f9"), ".");
    EXPECT_EQ(Exchange(":0100000501f8"), "C");
}

TEST_F(SimLineTest, SleepingModuleIgnoresEverythingButTheWakeUp) {
    sim::ModuleConfig config;
    config.sleeping = true;
    Serve(config);
    ASSERT_TRUE(SetComBaudRate(m_port.get(), 2400));
    EXPECT_EQ(Silence(":0100000501f9"), "");
    EXPECT_EQ(Silence(std::string("\x15\xEF\x00", 3)), "") << "wake-up 2 before wake-up 1";
    EXPECT_EQ(Exchange(std::string("\x15\x01\x01", 3)), "\x01");
    EXPECT_EQ(Exchange(std::string("\x15\xEF\x00", 3)), "\xEF");
    ASSERT_TRUE(SetComBaudRate(m_port.get(), 19200));
    EXPECT_EQ(Exchange(":0100000501f9"), "TR49M");
}

// A device whose UART runs at 2400 baud only: it answers every "Q" it reads
// clean with "A".
class FixedSpeedAnswerer : public sim::SimDevice {
public:
    unsigned Baud() const override { return 2400; }
    void Receive(const uint8_t* bytes, size_t count, sim::SimLine& line) override {
        for (size_t i = 0; i < count; ++i) {
            if (bytes[i] == 'Q') {
                ++questions;
                line.SendByte('A');
            }
        }
    }
    size_t questions = 0;
};

struct LoadedLine {
    int asked = 0;
    int unanswered = 0;
    size_t heard = 0;
    size_t misjudged = 0;  // questions the emulator took at another speed
};

constexpr int kQuestionsAtLeast = 50;

// One program on port `com`: a burst at 19200 in small writes, as a driver
// hands them on (the emulator's reads keep waiting for bytes in flight), then
// at once 2400 and a question; until `end` once kQuestionsAtLeast were asked
// (20 s at most), or until the first unanswered question.
void AskRightAfterSwitching(unsigned com, std::chrono::steady_clock::time_point end, LoadedLine& result) {
    ComPortHandle port;
    if (!OpenComPort(com, port)) {
        result.unanswered = -1;
        return;
    }
    const std::vector<uint8_t> burst(200, 'z');
    const uint8_t question = 'Q';
    const auto limit = end + 18s;
    for (auto now = std::chrono::steady_clock::now();
         (now < end || result.asked < kQuestionsAtLeast) && now < limit && result.unanswered == 0;
         now = std::chrono::steady_clock::now()) {
        bool written = SetComBaudRate(port.get(), 19200);
        for (size_t at = 0; written && at < burst.size(); at += 4) {
            written = WriteComBytes(port.get(), burst.data() + at, 4);
        }
        written = written && SetComBaudRate(port.get(), 2400) && WriteComBytes(port.get(), &question, 1);
        ++result.asked;
        uint8_t answer = 0;
        unsigned got = 0;
        const auto deadline = std::chrono::steady_clock::now() + 2s;
        while (written && got == 0 && std::chrono::steady_clock::now() < deadline) {
            ReadComBytes(port.get(), &answer, 1, got);
        }
        if (got == 0 || answer != 'A') ++result.unanswered;
    }
}

// The program switches to 2400 and asks at once. A read of the emulator looks
// for the notice of a change before it waits for the bytes still crossing the
// pty, so under load the question can come out ahead of the notice of the
// switch; the emulator must still hear it at 2400. Four lines served at once
// on a small machine (as the suite runs them) make that order likely: every
// question must be heard, none taken at the old speed.
TEST(SerialSimUnderLoad, QuestionRightAfterASpeedChangeIsHeardAtTheNewSpeed) {
    constexpr unsigned kLines = 4;
    std::vector<std::shared_ptr<FixedSpeedAnswerer>> devices;
    std::vector<std::unique_ptr<sim::SerialSim>> lines;
    ResetComMap(true);
    for (unsigned i = 0; i < kLines; ++i) {
        devices.push_back(std::make_shared<FixedSpeedAnswerer>());
        lines.push_back(std::make_unique<sim::SerialSim>(devices.back()));
        ASSERT_TRUE(lines.back()->Start());
        MapComPort(i + 1, lines.back()->SlavePath());
    }
    std::vector<LoadedLine> results(kLines);
    std::vector<std::thread> programs;
    const auto end = std::chrono::steady_clock::now() + 2s;
    for (unsigned i = 0; i < kLines; ++i) {
        programs.emplace_back([i, end, &results] { AskRightAfterSwitching(i + 1, end, results[i]); });
    }
    for (auto& t : programs) t.join();
    for (unsigned i = 0; i < kLines; ++i) {
        lines[i]->Stop();
        results[i].heard = devices[i]->questions;
        for (const sim::LineChunk& chunk : lines[i]->Log()) {
            const bool asks = std::find(chunk.bytes.begin(), chunk.bytes.end(), 'Q') != chunk.bytes.end();
            if (chunk.fromProgram && asks && chunk.lineBaud != 2400) ++results[i].misjudged;
        }
    }
    ResetComMap();
    for (unsigned i = 0; i < kLines; ++i) {
        SCOPED_TRACE("line " + std::to_string(i + 1));
        EXPECT_EQ(results[i].misjudged, 0u) << "questions taken at another speed than they were written at";
        EXPECT_EQ(results[i].unanswered, 0) << "of " << results[i].asked << " questions";
        EXPECT_EQ(results[i].heard, static_cast<size_t>(results[i].asked));
        EXPECT_GE(results[i].asked, kQuestionsAtLeast);
    }
}

// A device that notes when the last byte of what it was sent reached it.
class ArrivalClock : public sim::SimDevice {
public:
    unsigned Baud() const override { return 19200; }
    void Receive(const uint8_t*, size_t count, sim::SimLine&) override {
        lastArrival = std::chrono::steady_clock::now();
        received += count;  // after the time: a reader that sees the count sees the time
    }
    std::atomic<size_t> received{0};
    std::chrono::steady_clock::time_point lastArrival{};
};

// A line paced at its rate hands the device a request no sooner than a cable
// could carry it from the moment it was written, however little the pty's own
// crossing is taken off the moment the bytes were seen; bursts written back
// to back queue behind each other.
TEST(SerialSimPacing, ARequestReachesTheDeviceNoSoonerThanItsTimeOnTheWire) {
    auto device = std::make_shared<ArrivalClock>();
    sim::SerialSim line(device);
    line.SetInputPacing(true);
    ASSERT_TRUE(line.Start());
    ResetComMap(true);
    MapComPort(1, line.SlavePath());
    ComPortHandle port;
    ASSERT_TRUE(OpenComPort(1, port));
    const auto byteTime = std::chrono::nanoseconds(10'000'000'000ull / 19200);
    size_t sent = 0;
    for (size_t burst : {1u, 12u, 40u, 3u}) {
        const std::vector<uint8_t> bytes(burst, 'x');
        const auto written = std::chrono::steady_clock::now();
        ASSERT_TRUE(WriteComBytes(port.get(), bytes.data(), static_cast<unsigned>(bytes.size())));
        sent += burst;
        const auto deadline = written + 2s;
        while (device->received < sent && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
        ASSERT_EQ(device->received, sent);
        EXPECT_GE(device->lastArrival - written, byteTime * static_cast<long>(burst)) << burst << " bytes";
    }
    // Two bursts written at once: the second waits for the first on the line.
    const std::vector<uint8_t> bytes(30, 'y');
    const auto written = std::chrono::steady_clock::now();
    ASSERT_TRUE(WriteComBytes(port.get(), bytes.data(), 15));
    ASSERT_TRUE(WriteComBytes(port.get(), bytes.data() + 15, 15));
    sent += bytes.size();
    const auto deadline = written + 2s;
    while (device->received < sent && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(device->received, sent);
    EXPECT_GE(device->lastArrival - written, byteTime * 30);
    port.reset();
    line.Stop();
    ResetComMap();
}

// ---- trtq-sim ---------------------------------------------------------------------

TEST(TrtqSimCommand, ServesAModuleBehindAStableLink) {
    const std::string link =
        (std::filesystem::temp_directory_path() / ("trtq-sim-test-" + std::to_string(::getpid())) / "ttyCOM1").string();
    const std::string binary = std::string(TRTQ_BINARY_DIR) + "/trtq-sim";
    std::vector<std::string> args = {binary, "--quiet", "--link", link, "module", "--type", "TR02T", "--extended",
                                     "--software", "4.1b"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, binary.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    const bool linked = WaitUntil([&] { return std::filesystem::exists(link); }, 10000);

    bool typed = false;
    char type[9] = {};
    if (linked) {
        ResetComMap(true);
        MapComPort(1, link);
        ComPortHandle port;
        if (OpenComPort(1, port)) {
            typed = GetModuleType(port.get(), type);
        }
        ResetComMap();
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    g_extendedProtocol = false;

    ASSERT_TRUE(linked);
    EXPECT_TRUE(typed);
    EXPECT_STREQ(type, "TR02T");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link))) << "link removed on exit";
    std::filesystem::remove(std::filesystem::path(link).parent_path());
}

}  // namespace
