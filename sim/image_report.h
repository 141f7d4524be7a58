#pragma once
// What a sub-device did with an image it received: the bytes it took, the
// check value it computed itself, the one the program sent and the verdict it
// gave. Emulators hand one to their reporter when they give their verdict (or,
// without a checksum, when they have taken the image), so that trtq-sim can
// print it and leave a copy where a test or a person can compare it with the
// image file.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sim {

struct ImageReport {
    std::string device;           // file-name-safe: "fpga", "decoder-vers", "subdevice-S", "slot3" ...
    std::vector<uint8_t> image;   // as the sub-device holds it (VERS and "S": header and payload)
    bool hasCheck = false;        // false: the sub-device has no checksum (swid, flash loader)
    std::string check;            // "crc16" or "crc32" (the register as sent)
    uint32_t computed = 0;        // the check value the sub-device computed over what it received
    uint32_t received = 0;        // the check value the program sent
    char verdict = 0;             // 'O' or 'E'; 0 without a checksum
};

using ImageReporter = std::function<void(const ImageReport&)>;

// One line for the traffic log.
std::string DescribeImageReport(const ImageReport& report);

// Writes DIR/<device>.bin (the image) and DIR/<device>.txt (size, check kind,
// computed, received, verdict, one "key value" a line); replaces earlier ones.
// False with `error` set when a file can't be written.
bool WriteImageReport(const std::string& dir, const ImageReport& report, std::string& error);

}  // namespace sim
