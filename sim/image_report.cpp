/*
 * Turns a sub-device's report into one log line and into a pair of files in a directory. Both
 * forms branch on hasCheck, so the check fields are read only when it is set, and both print check
 * values through the same helper. The files are written one after the other under a temporary
 * name, and the first failure stops the work with its text in error.
 */
#include "sim/image_report.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace sim {

namespace {

// Pads to eight digits whatever the check kind, so a 16-bit value 0x1A2B shows as 00001A2B.
std::string Hex8(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

}  // namespace

std::string DescribeImageReport(const ImageReport& report)
{
    std::string text = report.device + ": image of " + std::to_string(report.image.size()) + " bytes";
    if (!report.hasCheck) {
        return text + ", no checksum";
    }
    return text + ", " + report.check + " computed " + Hex8(report.computed) + ", received " + Hex8(report.received) +
           ", verdict " + std::string(1, report.verdict != 0 ? report.verdict : '-');
}

bool WriteImageReport(const std::string& dir, const ImageReport& report, std::string& error)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    // A directory that exists already is no error here.
    fs::create_directories(dir, ec);
    if (ec) {
        error = "cannot create " + dir + ": " + ec.message();
        return false;
    }
    const fs::path base = fs::path(dir) / report.device;
    // Written under another name and renamed, so a reader never sees half a file.
    const auto write = [&](const fs::path& path, const std::string& bytes) {
        const fs::path temp = path.string() + ".part";
        {
            // The inner block ends the stream's life, so the file is closed before the rename
            // below moves it into place.
            std::ofstream out(temp, std::ios::binary | std::ios::trunc);
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            if (!out) {
                error = "cannot write " + temp.string();
                return false;
            }
        }
        fs::rename(temp, path, ec);
        if (ec) {
            error = "cannot rename " + temp.string() + ": " + ec.message();
            return false;
        }
        return true;
    };
    std::string info = "bytes " + std::to_string(report.image.size()) + "\n";
    if (report.hasCheck) {
        info += "check " + report.check + "\ncomputed " + Hex8(report.computed) + "\nreceived " +
                Hex8(report.received) + "\nverdict " + std::string(1, report.verdict) + "\n";
    } else {
        info += "check none\n";
    }
    // The image first: the verdict file is what a reader waits for.
    return write(base.string() + ".bin", std::string(report.image.begin(), report.image.end())) &&
           write(base.string() + ".txt", info);
}

}  // namespace sim
