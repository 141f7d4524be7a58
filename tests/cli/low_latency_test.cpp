// The low-latency request of a port's open, against an emulated driver: the
// program runs with a preloaded library (tests/support/preload) that answers
// TIOCGSERIAL and TIOCSSERIAL for the test's pty as a USB serial driver would,
// and writes down each request it gets.
#include <gtest/gtest.h>
#include <link.h>
#include <linux/serial.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/cli/process.h"
#include "tests/support/pty.h"

namespace {

namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer its runtime must come first of the preloaded
// libraries, or the program refuses to start: the one this test runs with.
std::string SanitizerRuntime() {
    std::string found;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            const std::string name = info->dlpi_name != nullptr ? info->dlpi_name : "";
            if (name.find("libasan.so") != std::string::npos) {
                *static_cast<std::string*>(data) = name;
                return 1;
            }
            return 0;
        },
        &found);
    return found;
}
#endif

struct DriverCase {
    const char* name;
    const char* reported;  // the flags TIOCGSERIAL reports, or "refuse"
    int setErrno;          // how TIOCSSERIAL fails, 0: it is taken
    bool expectSet;        // whether the program asks for low latency
};

void PrintTo(const DriverCase& c, std::ostream* os) { *os << c.name; }

// A driver's other flags (57600 for a line set to 38400, no UART test) must
// come back as it reported them.
constexpr int kOtherFlags = ASYNC_SPD_HI | ASYNC_SKIP_TEST;

const std::string kOther = std::to_string(kOtherFlags);
const std::string kOtherAndLow = std::to_string(kOtherFlags | ASYNC_LOW_LATENCY);

const DriverCase kCases[] = {
    {"AsksOnceKeepingTheOtherFlags", kOther.c_str(), 0, true},
    {"LeavesALowLatencyLineAlone", kOtherAndLow.c_str(), 0, false},
    {"OpensWhenTheDriverRefusesEINVAL", kOther.c_str(), EINVAL, true},
    {"OpensWhenTheDriverRefusesENOTTY", kOther.c_str(), ENOTTY, true},
    {"OpensWhenTheDriverCannotTell", "refuse", 0, false},
};

class LowLatencyRequest : public ::testing::TestWithParam<DriverCase> {
protected:
    void SetUp() override {
        m_log = (fs::temp_directory_path() /
                 ("trtq-lowlat-" + std::to_string(::getpid()) + "-" + GetParam().name + ".log"))
                    .string();
        fs::remove(m_log);
    }
    void TearDown() override { fs::remove(m_log); }

    std::string Log() const {
        std::ifstream in(m_log);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::string m_log;
};

TEST_P(LowLatencyRequest, OfAPortsOpen) {
    const DriverCase& c = GetParam();
    std::string preload = TRTQ_FAKE_SERIAL_DRIVER;
#if defined(__SANITIZE_ADDRESS__)
    const std::string runtime = SanitizerRuntime();
    if (runtime.empty()) GTEST_SKIP() << "the AddressSanitizer runtime of this build is linked in statically";
    preload = runtime + ":" + preload;
#endif
    PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    const std::string device = pty.SlavePath();
    const std::string log = m_log;
    const std::string setErrno = std::to_string(c.setErrno);
    const std::string reported = c.reported;
    // `ports` opens every port it lists as the window does.
    const ProcessResult r =
        RunProcess({BuiltProgram("trtqupdate-cli"), "ports", "--com", "1=" + device}, 60000, {}, [&] {
            return ::setenv("LD_PRELOAD", preload.c_str(), 1) == 0 &&
                   ::setenv("TRTQ_FAKE_SERIAL_PATH", device.c_str(), 1) == 0 &&
                   ::setenv("TRTQ_FAKE_SERIAL_FLAGS", reported.c_str(), 1) == 0 &&
                   ::setenv("TRTQ_FAKE_SERIAL_SET_ERRNO", setErrno.c_str(), 1) == 0 &&
                   ::setenv("TRTQ_FAKE_SERIAL_LOG", log.c_str(), 1) == 0;
        });
    EXPECT_EQ(r.Result(), 0) << r.out << r.err;
    EXPECT_NE(r.out.find("COM 1\t" + device + "\toffered\n"), std::string::npos) << r.out << r.err;

    // One question on the open, and at most one request; everything but the
    // low-latency flag as the driver reported it.
    std::string expected = "get\n";
    if (c.expectSet) {
        expected += "set flags=" + kOtherAndLow +
                    " type=4 line=3 xmit_fifo_size=62 custom_divisor=7 baud_base=24000000 close_delay=50 "
                    "closing_wait=3000\n";
    }
    EXPECT_EQ(Log(), expected);
}

INSTANTIATE_TEST_SUITE_P(Drivers, LowLatencyRequest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<DriverCase>& param) { return param.param.name; });

}  // namespace
