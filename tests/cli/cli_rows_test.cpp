// trtqupdate-cli against trtq-sim for one module of every row of the module
// type table, each with the sub-device that row programs after the controller
// step, and a base unit slot module with a sub-device. The emulator leaves
// each image it received, the check value it computed itself and its verdict
// in a folder (--images); the test compares the image with the file in the
// update tree byte for byte and the check value with its own reference CRC.
//
// The rows run the tests' copy of the front end (trtqupdate-cli-virtual),
// whose workflow pauses take no time and are added up instead; each row checks
// the longest of them, its restart wait. One row per length of restart wait
// also runs the real program in real time (up to 22 seconds a row; "RealTime"
// in the name, which the sanitizer run leaves out).
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/process.h"
#include "tests/support/pty.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// CRC-16/CCITT-FALSE, bit by bit: the FPGA and "g"/"^" sub-devices' check.
uint16_t ReferenceCrc16(const Bytes& bytes)
{
    uint16_t crc = 0xFFFF;
    for (uint8_t b : bytes) {
        crc = static_cast<uint16_t>(crc ^ (b << 8));
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x8000) != 0 ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
        }
    }
    return crc;
}

// The register the program sends for the CRC-32 decoders: the complement of
// zlib's CRC-32 over the payload after the 20-byte header.
uint32_t ReferenceCrc32Register(const Bytes& image)
{
    const size_t header = 20;
    if (image.size() < header) {
        return 0;
    }
    const auto crc = static_cast<uint32_t>(crc32(0L, image.data() + header, static_cast<uInt>(image.size() - header)));
    return ~crc;
}

TEST(CliRowReferences, CrcsAreTheStandardOnes)
{
    const std::string digits = "123456789";
    EXPECT_EQ(ReferenceCrc16(Bytes(digits.begin(), digits.end())), 0x29B1);
    Bytes image(20 + digits.size(), 0xAA);
    std::copy(digits.begin(), digits.end(), image.begin() + 20);
    EXPECT_EQ(~ReferenceCrc32Register(image), 0xCBF43926u);
}

Bytes ReadBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// "key value" lines of an image report.
std::map<std::string, std::string> ReadReport(const fs::path& path)
{
    std::map<std::string, std::string> fields;
    std::ifstream in(path);
    std::string key;
    std::string value;
    while (in >> key >> value) {
        fields[key] = value;
    }
    return fields;
}

uint32_t Hex(const std::string& text) { return static_cast<uint32_t>(std::stoul(text, nullptr, 16)); }

enum class Check { None, Crc16, Crc32 };

struct ExpectedImage {
    std::string device;  // the emulator's name for the sub-device
    std::string file;    // the image in the tree's MPEGDecoder folder
    Check check;
};

struct Row {
    std::string name;
    std::vector<std::string> module;  // options of trtq-sim module
    std::vector<ExpectedImage> images;
    unsigned long restartWaitMs;  // the module's restart wait, which the run's pauses include
    bool realTime = false;   // the real program, pauses in real time
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

// One sub-device image as the emulator reported it, checked against the file.
void ExpectImageReceived(const fs::path& images, const fs::path& tree, const ExpectedImage& expected)
{
    SCOPED_TRACE(expected.device);
    const fs::path report = images / (expected.device + ".txt");
    ASSERT_TRUE(fs::exists(report)) << "the emulator reported no image for " << expected.device;
    const Bytes file = ReadBytes(tree / "MPEGDecoder" / expected.file);
    ASSERT_FALSE(file.empty());
    const Bytes received = ReadBytes(images / (expected.device + ".bin"));
    EXPECT_EQ(received, file) << "the sub-device's image differs from " << expected.file;
    auto fields = ReadReport(report);
    EXPECT_EQ(fields["bytes"], std::to_string(file.size()));
    if (expected.check == Check::None) {
        EXPECT_EQ(fields["check"], "none");
        return;
    }
    const uint32_t reference =
        expected.check == Check::Crc16 ? uint32_t{ReferenceCrc16(file)} : ReferenceCrc32Register(file);
    EXPECT_EQ(fields["check"], expected.check == Check::Crc16 ? "crc16" : "crc32");
    // The emulator's own CRC over what it received, the value the program
    // sent, and the verdict the emulator drew from its own CRC.
    EXPECT_EQ(Hex(fields["computed"]), reference);
    EXPECT_EQ(Hex(fields["received"]), reference);
    EXPECT_EQ(fields["verdict"], "O");
}

class CliRow : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "-" + info->name();
        for (char& c : name) {
            if (c == '/') c = '_';
        }
        m_dir = fs::temp_directory_path() / ("trtq-row-" + std::to_string(::getpid()) + "-" + name);
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        m_link = (m_dir / "ttyCOM1").string();
        m_tree = m_dir / "tree";
        m_images = m_dir / "images";
    }
    void TearDown() override
    {
        m_sim.reset();
        if (!HasFailure()) {
            fs::remove_all(m_dir);
        }
    }

    // `kind`: "module" or "base", with its options; the tree and image folder are added.
    bool StartSim(const std::string& kind, const std::vector<std::string>& options)
    {
        std::vector<std::string> args = {BuiltProgram("trtq-sim"), "--link", m_link, "--quiet", kind};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {"--tree", m_tree.string(), "--images", m_images.string()});
        m_sim = std::make_unique<BackgroundProcess>(args, (m_dir / "sim.log").string());
        return WaitUntil([&] { return fs::exists(m_link) || !m_sim->Running(); }, 20000) && fs::exists(m_link);
    }

    // In virtual time unless `realTime`.
    ProcessResult Update(const std::vector<std::string>& extra = {}, bool realTime = false)
    {
        std::vector<std::string> args = {BuiltProgram(realTime ? "trtqupdate-cli" : "trtqupdate-cli-virtual"),
                                         "update", "--device", m_link, "--yes", "--program-dir", m_tree.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        return RunProcess(args, 240000);
    }
    // What the workflow pauses of a virtual-time run would have taken in all
    // (0 when it told nothing).
    static unsigned long PausedMs(const ProcessResult& r)
    {
        const std::string mark = "virtual pauses: ";
        const size_t at = r.err.rfind(mark);
        return at == std::string::npos ? 0 : std::stoul(r.err.substr(at + mark.size()));
    }

    std::string SimLog() const { return m_sim ? m_sim->Output() : std::string(); }

    fs::path m_dir;
    std::string m_link;
    fs::path m_tree;
    fs::path m_images;
    std::unique_ptr<BackgroundProcess> m_sim;
};

class CliTypeTableRow : public CliRow, public ::testing::WithParamInterface<Row> {};

TEST_P(CliTypeTableRow, UpdatesControllerAndSubdevice)
{
    const Row& row = GetParam();
    std::vector<std::string> options = row.module;
    // Controller erases of a few hundred milliseconds, not the family's seconds.
    options.insert(options.end(), {"--erase-time", "300"});
    ASSERT_TRUE(StartSim("module", options)) << SimLog();
    const ProcessResult r = Update({}, row.realTime);
    EXPECT_EQ(r.Result(), 0) << r.out << r.err << SimLog();
    if (!row.realTime) {
        EXPECT_GE(PausedMs(r), row.restartWaitMs) << r.err;
    }
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_NE(r.err.find("Attention: The module was sucessfully updated."), std::string::npos) << r.err;
    for (const ExpectedImage& image : row.images) {
        ExpectImageReceived(m_images, m_tree, image);
    }
    if (row.images.empty()) {
        EXPECT_FALSE(fs::exists(m_images)) << "no sub-device should have been sent anything";
    }
}

const std::vector<std::string> kModule105 = {"--software", "1.05"};

std::vector<std::string> With(std::vector<std::string> options)
{
    std::vector<std::string> all = kModule105;
    all.insert(all.end(), options.begin(), options.end());
    return all;
}

// The last number: the restart waits the row's steps pause in all (FPGA or
// decoder over the controller 99 x 50 ms, sub-devices "S" and "^" 100 x 220 ms,
// "g" 100 x 120 ms, the decoder flash loader 100 x 35 ms).
const Row kTr42e{"Tr42eFpgaAndSwidDecoder", With({"--type", "TR42E", "--fpga", "10.50", "--decoder", "swid"}),
                 {{"fpga", "FPGA$1_06.bin", Check::Crc16}, {"decoder-swid", "DEC$1_05.bin", Check::None}}, 9900};
const Row kTr57{"Tr57Fpga", With({"--type", "TR57_", "--fpga", "10.50"}), {{"fpga", "FPGA$1_06.bin", Check::Crc16}}, 4950};
// A TR424 shows as "TR42/44": the VERS decoder at 9600 baud.
const Row kTr424{"Tr424VersDecoder", With({"--type", "TR424", "--hardware", "2", "--decoder", "vers"}),
                 {{"decoder-vers", "1_05.bin", Check::Crc32}}, 4950};
// TQ modules restart asleep; the sub-device is reached at 2400 baud.
const Row kTq424{"Tq424SubdeviceS", With({"--type", "TQ424", "--subdevice", "S"}),
                 {{"subdevice-S", "MPEG_1_05.bin", Check::Crc32}}, 22000};
// This one is found asleep at Connect too, as after its power-up.
const Row kTq48{"Tq48SubdeviceFpga", With({"--type", "TQ48_", "--subdevice", "^", "--sleeping"}),
                {{"subdevice-fpga", "TQ48$1_05.bin", Check::Crc16}}, 22000};
const Row kTq724{"Tq724SubdeviceG", With({"--type", "TQ724", "--extended", "--subdevice", "g"}),
                 {{"subdevice-g", "TQ724$1_05.bin", Check::Crc16}}, 12000};
// A plain TR02 from V2.30 to V2.35 (outside the versions that skip the
// decoder); it runs at 19200 throughout, as the decoder step of a plain TR02
// identifies the restarted module without going back to 19200.
const Row kTr02{"Tr02LoaderDecoder",
                {"--type", "TR02A", "--software", "2.30", "--hardware", "1", "--speed-code", "0", "--decoder", "loader"},
                {{"decoder-loader", "DEC.1_05", Check::None}}, 3500};
const Row kTr42Loader{"Tr42LoaderDecoder", With({"--type", "TR42C", "--decoder", "loader"}),
                      {{"decoder-loader", "DEC.1_05", Check::None}}, 3500};
const Row kOther{"OtherTypeControllerOnly", With({"--type", "TR49M"}), {}, 0};

Row InRealTime(Row row)
{
    row.realTime = true;
    return row;
}

INSTANTIATE_TEST_SUITE_P(Rows, CliTypeTableRow,
                         ::testing::Values(kTr42e, kTr57, kTr424, kTq424, kTq48, kTq724, kTr02, kTr42Loader, kOther),
                         [](const ::testing::TestParamInfo<Row>& param) { return param.param.name; });
// The real program in real time, one row for each manner of restart wait.
INSTANTIATE_TEST_SUITE_P(RealTime, CliTypeTableRow,
                         ::testing::Values(InRealTime(kTr57), InRealTime(kTq424), InRealTime(kTq724),
                                           InRealTime(kTr02)),
                         [](const ::testing::TestParamInfo<Row>& param) { return param.param.name; });

// A byte that arrives garbled: the emulator's own CRC disagrees with the
// program's, its verdict is "E" and the run stops with the checksum message.
TEST_F(CliRow, GarbledFpgaImageIsRefusedByItsCrc)
{
    const size_t garbled = 100;
    ASSERT_TRUE(StartSim("module", With({"--type", "TR57_", "--fpga", "10.50", "--erase-time", "300", "--garble-image",
                                         std::to_string(garbled)})))
        << SimLog();
    const ProcessResult r = Update();
    EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
    EXPECT_NE(r.Result(), 0) << r.out;
    EXPECT_NE(r.err.find("FPGA returned Checksumerror  !!!"), std::string::npos) << r.err << SimLog();
    EXPECT_EQ(r.err.find("sucessfully"), std::string::npos) << r.err;

    const Bytes file = ReadBytes(m_tree / "MPEGDecoder" / "FPGA$1_06.bin");
    const Bytes received = ReadBytes(m_images / "fpga.bin");
    ASSERT_EQ(received.size(), file.size());
    ASSERT_GT(file.size(), garbled);
    for (size_t i = 0; i < file.size(); ++i) {
        EXPECT_EQ(received[i], i == garbled ? static_cast<uint8_t>(~file[i]) : file[i]) << "byte " << i;
    }
    auto fields = ReadReport(m_images / "fpga.txt");
    EXPECT_EQ(Hex(fields["computed"]), ReferenceCrc16(received));
    EXPECT_EQ(Hex(fields["received"]), ReferenceCrc16(file));
    EXPECT_EQ(fields["verdict"], "E");
}

// The version the module already runs, programmed again, then its VERS
// decoder: the module identified after its restart shows the same device
// text as before, and afterwards passes the line on to its decoder, where a
// fresh identification finds nothing. The identification after the restart
// is the evidence; the run is no failure to identify the module (3002).
TEST_F(CliRow, SameVersionAgainBeforeADecoderStepIsVerifiedByTheRestart)
{
    ASSERT_TRUE(StartSim("module", {"--type", "TR424", "--hardware", "2", "--decoder", "vers", "--software", "1.10",
                                    "--erase-time", "300"}))
        << SimLog();
    const ProcessResult r = Update({"--version", "TR4241.10"});
    EXPECT_EQ(r.Result(), 0) << r.out << r.err << SimLog();
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_NE(r.out.find("Verdict: updated\n"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("the module reported TR42/44 V1.10 after its restart, the version of TR4241.10"),
              std::string::npos)
        << r.err;
    ExpectImageReceived(m_images, m_tree, {"decoder-vers", "1_05.bin", Check::Crc32});
}

// A base unit with a TQ724 in slot 1 whose decoder is one version behind the
// tree (the other slots hold modules without a version request, which the
// scan passes quickly). In real time: the slot module's sub-device takes real
// time to start, and a run without its pauses only asks more often.
TEST_F(CliRow, BaseUnitSlotModuleWithSubdeviceInRealTime)
{
    std::vector<std::string> options = {"--slots", "8", "--erase-ms", "50", "--restart-ms", "50", "--slot",
                                        "1=67:sub=v1.05"};
    for (int slot = 2; slot <= 8; ++slot) {
        options.insert(options.end(), {"--slot", std::to_string(slot) + "=42"});
    }
    ASSERT_TRUE(StartSim("base", options)) << SimLog();
    const ProcessResult r = Update({"--base-unit"}, true);
    EXPECT_EQ(r.Result(), 0) << r.out << r.err << SimLog();
    EXPECT_NE(r.out.find("Slot 1 TQ724: updated\n"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("update was successfull ..."), std::string::npos) << r.err;
    ExpectImageReceived(m_images, m_tree, {"slot1", "TQ724$1_06.bin", Check::Crc16});
}


}  // namespace
