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

// A sub-device image the data files name in header line 2 (FPGA over the
// controller) or 3 (decoders and the sub-devices of TQ modules); it goes to
// the MPEGDecoder folder.
struct DemoImage {
    std::string name;
    std::vector<uint8_t> bytes;
};

// The kinds of sub-device image, each named with a version one above what
// the emulated sub-device reports before its update, so a run programs it.
enum class DemoImageKind {
    Fpga,           // FPGA behind the controller: tag "1_06" against the version bytes 10 50
    Swid,           // text command decoder: tag "1_05"; its first 4 bytes give its length
    Vers,           // "VERS" decoder: stem "1_05"; 20-byte header, then the payload
    SubdeviceS,     // decoder "S" of a TQ42/TQ44/TQ40: stem ending "1_05"; header, payload
    SubdeviceFpga,  // FPGA "^" of a TQ48: tag "1_05"
    SubdeviceG,     // decoder "g" of a TQ724/TQ70: tag "1_05"
    Loader,         // flash-loader decoder of a TR02/TR42: extension "1_05"; two blocks of the newer loader
};
DemoImage MakeDemoImage(DemoImageKind kind);

struct DemoTreeOptions {
    std::string type = "TR49M";  // module type as the module reports it (4 or 5 characters)
    uint8_t hardwareRevision = 1;
    uint8_t bootMajor = 2;
    // Versions offered, as the module displays them (major, minor in BCD: 1.05 is {1, 0x05}).
    std::vector<std::array<uint8_t, 2>> versions;
    size_t firmwareBytes = 2048;  // synthetic controller image, written from address 0
    std::optional<DemoImage> line2Image;  // ";" without
    std::optional<DemoImage> line3Image;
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

// Creates `root`/<update dir>/<one file per version> and `root`/MPEGDecoder
// with the images the files name.
// Existing files of the same names are replaced. False with `error` set on failure.
bool WriteDemoTree(const std::string& root, const DemoTreeOptions& options, std::string& error);

// The version a synthetic image carries, read back from programmed flash
// (nullopt when the flash holds no demo image).
std::optional<std::array<uint8_t, 2>> DemoFirmwareVersion(const std::vector<uint8_t>& flash);

}  // namespace sim
