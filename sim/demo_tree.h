#pragma once
// A sample update tree for an emulated module, so the program can be tried
// without hardware and without any real firmware: one update data file per
// offered version, each with synthetic controller firmware as Intel HEX
// records. The firmware carries its version at a fixed place, so an emulated
// boot loader can restart with the version that was actually programmed.
//
// Written from the device side like the rest of sim/: its own record
// checksums and its own reading of the directory naming.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

struct DemoTreeOptions {
    std::string type = "TR49M";  // module type as the module reports it (4 or 5 characters)
    uint8_t hardwareRevision = 1;
    uint8_t bootMajor = 2;
    // Versions offered, as the module displays them (major, minor in BCD: 1.05 is {1, 0x05}).
    std::vector<std::array<uint8_t, 2>> versions;
    size_t firmwareBytes = 2048;  // synthetic controller image, written from address 0
};

// The update directory name the program looks for: type, "_" and the revision
// suffix of that module family.
std::string DemoUpdateDirName(const DemoTreeOptions& options);

// The file name of a version: the 5-character type and "M.mm" ("TR49M1.05").
std::string DemoVersionFileName(const std::string& type, std::array<uint8_t, 2> version);

// Versions worth offering for a module running `current`: an older one (when
// there is one), the current one and a newer one.
std::vector<std::array<uint8_t, 2>> DemoVersionsAround(std::array<uint8_t, 2> current);

// The update data file of one version: header lines and records, "\n" line ends.
std::string DemoUpdateFile(const DemoTreeOptions& options, std::array<uint8_t, 2> version);

// Creates `root`/<update dir>/<one file per version> and `root`/MPEGDecoder.
// Existing files of the same names are replaced. False with `error` set on failure.
bool WriteDemoTree(const std::string& root, const DemoTreeOptions& options, std::string& error);

// The version a synthetic image carries, read back from programmed flash
// (nullopt when the flash holds no demo image).
std::optional<std::array<uint8_t, 2>> DemoFirmwareVersion(const std::vector<uint8_t>& flash);

}  // namespace sim
