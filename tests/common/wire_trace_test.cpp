// The wire trace file: its lines, what a killed run leaves, the size cap.
#include "common/wire_trace.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <vector>

#include "tests/support/temp_tree.h"

namespace {

std::vector<std::string> Lines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// Every line is TIME KIND WHERE [REST], the time in seconds with six decimals.
const std::regex kLine(R"(^\d+\.\d{6} (\S+) (\S+)( .*)?$)");

TEST(WireTrace, LinesCarryTimeKindPlaceAndBytesAndAreInTheFileAtOnce) {
    TempTree tree;
    const std::string path = tree.Path("run.trace");
    std::string error;
    ASSERT_TRUE(wire_trace::Open(path, error)) << error;
    const uint8_t request[] = {0x3A, 0x30, 0x0A, 0xFF, 0x00};
    const uint8_t reply[] = {0x2E};
    wire_trace::Bytes('>', "COM1", request, sizeof request);
    wire_trace::Bytes('<', "COM1", reply, sizeof reply);
    wire_trace::Bytes('<', "COM1", nullptr, 0);
    wire_trace::Event("speed", "COM1", "38400");
    wire_trace::Event("step", "", "programmed 0 loader decoder");
    wire_trace::Event("open", "COM 1", "a\nb");
    // Read while the trace is still open, as after a run that was killed.
    const std::vector<std::string> lines = Lines(path);
    wire_trace::Close();
    ASSERT_EQ(lines.size(), 7u);
    const char* const rests[] = {
        "trace - trtqupdate wire trace 1",
        "> COM1 3A 30 0A FF 00",
        "< COM1 2E",
        "< COM1",
        "speed COM1 38400",
        "step - programmed 0 loader decoder",
        "open COM_1 a b",  // a blank in a field would shift the fields after it
    };
    double previous = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        EXPECT_TRUE(std::regex_match(lines[i], kLine));
        const size_t blank = lines[i].find(' ');
        EXPECT_EQ(lines[i].substr(blank + 1), rests[i]);
        const double time = std::stod(lines[i].substr(0, blank));
        EXPECT_GE(time, previous);
        previous = time;
    }
    // Nothing is written while no trace is open.
    wire_trace::Bytes('>', "COM1", request, sizeof request);
    EXPECT_EQ(Lines(path).size(), 7u);
    EXPECT_FALSE(wire_trace::Active());
}

TEST(WireTrace, StopsAtItsCapWithALineSayingSo) {
    TempTree tree;
    const std::string path = tree.Path("run.trace");
    std::string error;
    constexpr std::size_t kCap = 1000;
    ASSERT_TRUE(wire_trace::Open(path, error, kCap)) << error;
    const std::vector<uint8_t> record(40, 0x55);
    for (int i = 0; i < 100; ++i) wire_trace::Bytes('>', "COM1", record.data(), record.size());
    wire_trace::Event("verdict", "-", "0 updated");
    wire_trace::Close();
    const std::vector<std::string> lines = Lines(path);
    EXPECT_LE(std::filesystem::file_size(path), kCap);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_TRUE(std::regex_match(lines.back(), std::regex(R"(^\d+\.\d{6} cap - 1000 bytes reached.*)")))
        << lines.back();
    // Every line before it is whole: the cap cuts between lines.
    std::string hex = "> COM1";
    for (int k = 0; k < 40; ++k) hex += " 55";
    for (size_t i = 1; i + 1 < lines.size(); ++i) EXPECT_EQ(lines[i].substr(lines[i].find(' ') + 1), hex);
    // A run that adds to the file finds the cap reached and adds nothing.
    ASSERT_TRUE(wire_trace::Open(path, error, kCap, true)) << error;
    wire_trace::Event("verdict", "-", "0 updated");
    wire_trace::Close();
    EXPECT_EQ(Lines(path), lines);
}

// The read-back after a fleet's update adds its run to the update's trace;
// the cap counts both.
TEST(WireTrace, AddingToATraceKeepsWhatItHeldWithinTheSameCap) {
    TempTree tree;
    const std::string path = tree.Path("run.trace");
    std::string error;
    ASSERT_TRUE(wire_trace::Open(path, error, 400)) << error;
    wire_trace::Event("verdict", "-", "0 updated");
    wire_trace::Close();
    ASSERT_TRUE(wire_trace::Open(path, error, 400, true)) << error;
    const std::vector<uint8_t> record(40, 0x55);
    for (int i = 0; i < 10; ++i) wire_trace::Bytes('>', "COM1", record.data(), record.size());
    wire_trace::Close();
    const std::vector<std::string> lines = Lines(path);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0].substr(lines[0].find(' ') + 1), "trace - trtqupdate wire trace 1");
    EXPECT_EQ(lines[1].substr(lines[1].find(' ') + 1), "verdict - 0 updated");
    EXPECT_EQ(lines[2].substr(lines[2].find(' ') + 1), "trace - trtqupdate wire trace 1");
    EXPECT_EQ(lines.back().find(" cap - 400 bytes reached"), lines.back().find(' '));
    EXPECT_LE(std::filesystem::file_size(path), 400u);
}

TEST(WireTrace, AFileThatCannotBeWrittenIsRefused) {
    TempTree tree;
    std::string error;
    EXPECT_FALSE(wire_trace::Open(tree.Path("missing/run.trace"), error));
    EXPECT_NE(error.find(tree.Path("missing/run.trace")), std::string::npos) << error;
    EXPECT_FALSE(wire_trace::Active());
}

TEST(WireTrace, EachTargetOfAFleetHasAFileOfItsOwn) {
    const struct {
        std::string target, path;
    } cases[] = {
        {"/dev/ttyUSB0", "/tmp/run.trace-_dev_ttyUSB0"},
        {"127.0.0.2", "/tmp/run.trace-127.0.0.2"},
        {"/dev/serial/by-id/usb-FTDI a:b", "/tmp/run.trace-_dev_serial_by-id_usb-FTDI_a_b"},
    };
    for (const auto& c : cases) EXPECT_EQ(wire_trace::TargetTracePath("/tmp/run.trace", c.target), c.path);
}

}  // namespace
