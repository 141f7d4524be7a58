// The sample tree is read by the program's own catalog and record code here:
// two independent readings of the same files must agree.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "protocol/records.h"
#include "sim/demo_tree.h"
#include "updatefiles/catalog.h"

namespace {

// Rebuilds the directory suffix from the program's own revision rules, so the directory test has a
// second answer to hold against the simulator's. An empty suffix is valid: the name then ends in
// the joining underscore.
std::string ProgramSuffix(const sim::DemoTreeOptions& o) {
    switch (RevisionSourceForType(o.type)) {
    case RevisionSource::HardwareDigit:
    case RevisionSource::HardwareDigitOrOne: return RevisionDigit(o.hardwareRevision);
    case RevisionSource::HardwareHex: return RevisionHex(o.hardwareRevision);
    case RevisionSource::BootLoaderTwo: return o.bootMajor == 2 ? "2" : "";
    // The hardware digit counts only from boot loader 3 on: TR19D with revision 4 gives "1" under
    // boot loader 2 and "4" under 3.
    case RevisionSource::BootLoaderOrHardware: return o.bootMajor < 3 ? "1" : RevisionDigit(o.hardwareRevision);
    case RevisionSource::None: return "";
    }
    // Reached only by a value outside the enumerators; the question mark matches no expected
    // directory, so the comparison fails visibly.
    return "?";
}

TEST(DemoTree, DirectoryIsTheOneTheCatalogLooksFor) {
    struct Case {
        const char* type;
        uint8_t revision, bootMajor;
        const char* dir;
    } cases[] = {
        {"TR49M", 0x1A, 2, "TR49M_1a"}, {"TR49M", 1, 2, "TR49M_1"}, {"TR02A", 2, 2, "TR02A_2"},
        {"TR09_", 1, 1, "TR09__"},      {"TR09_", 1, 2, "TR09__2"}, {"TR19D", 4, 2, "TR19D_1"},
        {"TR19D", 4, 3, "TR19D_4"},     {"TQ11A", 3, 2, "TQ11A_"},
    };
    for (const auto& c : cases) {
        sim::DemoTreeOptions o;
        o.type = c.type;
        o.hardwareRevision = c.revision;
        o.bootMajor = c.bootMajor;
        // The literal pins the exact name; the next check ties it to the program's rules, so a
        // change on either side shows up.
        EXPECT_EQ(sim::DemoUpdateDirName(o), c.dir);
        EXPECT_EQ(sim::DemoUpdateDirName(o), std::string(c.type) + "_" + ProgramSuffix(o)) << c.type;
    }
}

TEST(DemoTree, FileNamesCarryTheVersionAsTheCatalogReadsIt) {
    EXPECT_EQ(sim::DemoVersionFileName("TR49M", {1, 0x05}), "TR49M1.05");
    EXPECT_EQ(VersionNumber(sim::DemoVersionFileName("TR49M", {1, 0x05})), VersionNumber("TR49M V1.05"));
    // The minor byte holds two decimal digits in its hex form: 0x10 reads as 10, so 2.10 becomes 2
    // * 100 + 10 = 210.
    EXPECT_EQ(VersionNumber(sim::DemoVersionFileName("PN95", {2, 0x10})), 210);
    const auto around = sim::DemoVersionsAround({1, 0x05});
    ASSERT_EQ(around.size(), 3u);
    EXPECT_EQ(around[0], (std::array<uint8_t, 2>{1, 0x00}));
    EXPECT_EQ(around[2], (std::array<uint8_t, 2>{1, 0x10}));
    // Nothing comes before x.00 within a major version, so the older neighbour is left out.
    EXPECT_EQ(sim::DemoVersionsAround({1, 0x00}).size(), 2u);
    // Stepping up from 1.97 carries into the major number and gives 2.00.
    EXPECT_EQ(sim::DemoVersionsAround({1, 0x97}).back(), (std::array<uint8_t, 2>{2, 0x00}));
}

TEST(DemoTree, UpdateFileHasHeaderValidRecordsAndTheVersionInTheImage) {
    sim::DemoTreeOptions o;
    o.firmwareBytes = 200;  // not a multiple of the record size
    std::istringstream file(sim::DemoUpdateFile(o, {1, 0x10}));
    std::string line;
    std::getline(file, line);
    EXPECT_EQ(line, "TR49M");
    std::getline(file, line);
    EXPECT_EQ(line, ";");
    std::getline(file, line);
    EXPECT_EQ(line, ";");
    // Bytes no record covers stay 0xFF, like erased flash.
    std::vector<uint8_t> flash(256, 0xFF);
    unsigned records = 0;
    bool ended = false;
    while (std::getline(file, line)) {
        ASSERT_FALSE(ended) << "text after the end record";
        ASSERT_TRUE(IsValidRecord(line)) << line;
        if (line == ":00000001FF") {
            ended = true;
            continue;
        }
        const unsigned len = static_cast<unsigned>(std::stoul(line.substr(1, 2), nullptr, 16));
        // Text positions in a record: colon at 0, length at 1, address at 3, type at 7, data from
        // 9, two hex digits per byte.
        const unsigned addr = static_cast<unsigned>(std::stoul(line.substr(3, 4), nullptr, 16));
        ASSERT_EQ(line.substr(7, 2), "00");
        // First and last byte must share a 64-byte page: 16 bytes at 48 end at 63 and pass, at 56
        // they would end at 71 and fail.
        ASSERT_EQ(addr / 64, (addr + len - 1) / 64) << "record crosses a page: " << line;
        for (unsigned i = 0; i < len; ++i)
            flash[addr + i] = static_cast<uint8_t>(std::stoul(line.substr(9 + 2 * i, 2), nullptr, 16));
        ++records;
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(records, 13u);  // 12 full records and one of 8 bytes
    EXPECT_EQ(sim::DemoFirmwareVersion(flash), (std::array<uint8_t, 2>{1, 0x10}));
    // An image with nothing written has no version to find.
    EXPECT_EQ(sim::DemoFirmwareVersion(std::vector<uint8_t>(256, 0xFF)), std::nullopt);
}

TEST(DemoTree, WritesOneFilePerVersion) {
    namespace fs = std::filesystem;
    // The process id keeps test processes running at the same time out of each other's tree.
    const fs::path root = fs::temp_directory_path() / ("trtq-demo-" + std::to_string(::getpid()));
    fs::remove_all(root);
    sim::DemoTreeOptions o;
    o.hardwareRevision = 0x1A;
    o.versions = {{1, 0x00}, {1, 0x05}, {1, 0x10}};
    std::string error;
    ASSERT_TRUE(sim::WriteDemoTree(root.string(), o, error)) << error;
    std::vector<std::string> names;
    ASSERT_TRUE(ListPlainFiles((root / "TR49M_1a").string(), names));
    // A directory listing comes in no guaranteed order, so it is sorted before comparing.
    SortVersionsDescending(names);
    EXPECT_EQ(names, (std::vector<std::string>{"TR49M1.10", "TR49M1.05", "TR49M1.00"}));
    EXPECT_TRUE(fs::is_directory(root / "MPEGDecoder"));
    fs::remove_all(root);

    // A file where the directory should go.
    std::ofstream(root.string()) << "x";
    // The root is now a plain file, so no directory can be created beneath it and the call must
    // report why.
    EXPECT_FALSE(sim::WriteDemoTree(root.string(), o, error));
    EXPECT_FALSE(error.empty());
    fs::remove(root);
}

}  // namespace
