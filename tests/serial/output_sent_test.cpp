// A wait that begins once the port's output has gone out: whatever the driver
// took at once, the line carries it at 10 bit times a byte. The test holds
// the master end of a pty (which takes kilobytes at once, as a deep adapter
// buffer does) and plays the device.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "serial/com_map.h"
#include "serial/serial_port.h"
#include "tests/support/pty.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class OutputSentTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_pty.Ok());
        ResetComMap(true);
        MapComPort(1, m_pty.DevicePath());
        ASSERT_TRUE(OpenComPort(1, m_port));
        ASSERT_TRUE(SetComBaudRate(m_port.get(), 9600));
    }
    void TearDown() override {
        m_port.reset();
        ResetComMap();
    }
    bool Write(std::size_t count) {
        const std::vector<uint8_t> bytes(count, 0x55);
        return WriteComBytes(m_port.get(), bytes.data(), static_cast<unsigned>(count));
    }

    PtyPair m_pty;
    ComPortHandle m_port;
};

// 480 bytes at 9600 baud are half a second of line, written at once or in
// pieces back to back: the wait lasts at least that long from the first write.
TEST_F(OutputSentTest, LastsTheLineTimeOfWhatWasWritten) {
    for (const std::vector<std::size_t>& pieces : {std::vector<std::size_t>{480}, std::vector<std::size_t>(480, 1)}) {
        SCOPED_TRACE(pieces.size());
        ASSERT_FALSE(AwaitComOutputSent(m_port.get()));  // the last case's output is through
        const auto start = Clock::now();
        for (std::size_t count : pieces) ASSERT_TRUE(Write(count));
        EXPECT_FALSE(AwaitComOutputSent(m_port.get()));
        EXPECT_GE(Clock::now() - start, 500ms);
    }
}

// The device may answer before the last byte is through: the wait ends on
// the answer, which waits unread.
TEST_F(OutputSentTest, EndsWhenTheDeviceAnswers) {
    ASSERT_TRUE(Write(9600));  // ten seconds of line
    std::thread device([&] {
        std::this_thread::sleep_for(50ms);
        m_pty.Write("x");
    });
    const auto start = Clock::now();
    EXPECT_TRUE(AwaitComOutputSent(m_port.get()));
    EXPECT_LT(Clock::now() - start, 8s);
    device.join();
    unsigned waiting = 0;
    EXPECT_TRUE(ComInputCount(m_port.get(), waiting));
    EXPECT_EQ(waiting, 1u);
}

}  // namespace
