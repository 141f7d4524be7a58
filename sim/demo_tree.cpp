/*
 * Builds the demo update tree in memory and writes it to disk. WriteDemoTree gets the directory
 * name, the file names and the file texts from the other Demo functions here, which share
 * PaddedType for the type and HexRecord for the firmware lines. DemoUpdateFile puts a tag and two
 * version bytes at the start of the firmware, and DemoFirmwareVersion looks for the same six bytes
 * in programmed flash, so the two have to change together. MakeDemoImage fills sub-device images
 * by a fixed formula, so repeated runs give the same bytes.
 */
#include "sim/demo_tree.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace sim {

namespace {

// The image starts with this tag, then the version's major and minor byte.
constexpr uint8_t kTag[4] = {'D', 'E', 'M', 'O'};
constexpr size_t kRecordBytes = 16;  // never crosses a 64-byte page

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The mask lets callers pass wider values: HexRecord hands over the whole address, and 0x1230
// comes out as "30".
std::string Hex2(unsigned value) {
    char buf[3];
    std::snprintf(buf, sizeof buf, "%02X", value & 0xFFu);
    return buf;
}

std::string PaddedType(const std::string& type) {
    std::string t = type.substr(0, 5);
    while (t.size() < 5) t += '_';
    return t;
}

// Only the low 16 bits of the address reach the record and no extended address record is written,
// so data has to lie below 0x10000.
std::string HexRecord(unsigned address, uint8_t type, const std::vector<uint8_t>& data) {
    unsigned sum = static_cast<unsigned>(data.size()) + (address >> 8) + (address & 0xFF) + type;
    std::string line = ":" + Hex2(static_cast<unsigned>(data.size())) + Hex2(address >> 8) + Hex2(address) + Hex2(type);
    for (uint8_t b : data) {
        line += Hex2(b);
        sum += b;
    }
    // The checksum brings the sum of all record bytes to 0 modulo 256: a sum of 0x01 gives FF, and
    // a sum ending in 00 gives 0x100, which Hex2 cuts to "00".
    return line + Hex2(0x100u - (sum & 0xFFu)) + "\n";
}

uint8_t BcdToInt(uint8_t bcd) { return static_cast<uint8_t>((bcd >> 4) * 10 + (bcd & 0x0F)); }
// Holds for 0 to 99 only, as each decimal digit needs its own four bits.
uint8_t IntToBcd(unsigned v) { return static_cast<uint8_t>(((v / 10) << 4) | (v % 10)); }

}  // namespace

std::string DemoUpdateDirName(const DemoTreeOptions& o) {
    const std::string& t = o.type;
    // This is a digit only for revisions 0 to 9; TR49M prints hexadecimal instead, so its revision
    // 10 becomes "a".
    const std::string digit(1, static_cast<char>('0' + o.hardwareRevision));
    std::string suffix;
    if (StartsWith(t, "TR49M")) {
        char buf[4];
        std::snprintf(buf, sizeof buf, "%x", o.hardwareRevision);
        suffix = buf;
    } else if (StartsWith(t, "TR02") || StartsWith(t, "TR49S") || StartsWith(t, "TR424") || StartsWith(t, "TR40") ||
               StartsWith(t, "TQ49M") || StartsWith(t, "PN91") || StartsWith(t, "PN2")) {
        suffix = digit;
    } else if (StartsWith(t, "TR09")) {
        // The suffix depends on bootMajor alone here; with a value other than 2 the name ends in
        // "_", as it does for a type that matches no family.
        suffix = o.bootMajor == 2 ? "2" : "";
    } else if (StartsWith(t, "TR19D")) {
        suffix = o.bootMajor < 3 ? "1" : digit;
    }
    return PaddedType(t) + "_" + suffix;
}

std::string DemoVersionFileName(const std::string& type, std::array<uint8_t, 2> version) {
    char buf[16];
    // The version bytes are BCD, so printing them as hexadecimal shows the decimal digits: {1,
    // 0x10} becomes "1.10".
    std::snprintf(buf, sizeof buf, "%x.%02x", version[0], version[1]);
    return PaddedType(type) + buf;
}

std::vector<std::array<uint8_t, 2>> DemoVersionsAround(std::array<uint8_t, 2> current) {
    std::vector<std::array<uint8_t, 2>> versions;
    // The step of 5 needs a plain number, since 0x05 + 5 would be 0x0A, which is not BCD. From {1,
    // 0x05} the result is 1.00, 1.05 and 1.10.
    const unsigned minor = BcdToInt(current[1]);
    // At minor 0 this entry would only repeat the current version.
    if (minor > 0) versions.push_back({current[0], 0x00});
    versions.push_back(current);
    // A minor above 94 has no room for the step, so 1.97 is followed by 2.00; from 9.95 on no
    // newer version is offered.
    if (minor + 5 <= 99) {
        versions.push_back({current[0], IntToBcd(minor + 5)});
    } else if (current[0] < 9) {
        versions.push_back({static_cast<uint8_t>(current[0] + 1), 0x00});
    }
    return versions;
}

std::string DemoUpdateFile(const DemoTreeOptions& o, std::array<uint8_t, 2> version) {
    std::string text = PaddedType(o.type) + "\n";
    const auto imageLine = [](const std::optional<DemoImage>& image) {
        return image ? "..\\MPEGDecoder\\" + image->name + "\n" : std::string(";\n");
    };
    // Line 2 carries the revision digit for the families that check it.
    text += StartsWith(o.type, "TR02") ? std::string(1, static_cast<char>('0' + o.hardwareRevision)) + "\n"
                                       : imageLine(o.line2Image);
    text += imageLine(o.line3Image);
    // Six bytes are the least that hold the tag and the version.
    std::vector<uint8_t> image(o.firmwareBytes < 6 ? 6 : o.firmwareBytes);
    // The minor version shifts the filler, so images of different minors differ throughout and not
    // just in their version bytes.
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>((i * 7 + version[1]) & 0xFF);
    // The tag and version go over the filler, so they have to be written after it.
    for (size_t i = 0; i < 4; ++i) image[i] = kTag[i];
    image[4] = version[0];
    image[5] = version[1];
    for (size_t at = 0; at < image.size(); at += kRecordBytes) {
        // The last record may be short: 40 bytes give records of 16, 16 and 8.
        const size_t n = std::min(kRecordBytes, image.size() - at);
        text += HexRecord(static_cast<unsigned>(at), 0x00,
                          std::vector<uint8_t>(image.begin() + static_cast<long>(at),
                                               image.begin() + static_cast<long>(at + n)));
    }
    text += ":00000001FF\n";
    return text;
}

DemoImage MakeDemoImage(DemoImageKind kind) {
    struct Shape {
        DemoImageKind kind;
        const char* name;
        size_t bytes;
        unsigned seed;
    };
    // Lengths that leave a short last block or piece.
    static const Shape kShapes[] = {
        {DemoImageKind::Fpga, "FPGA$1_06.bin", 1000, 11},
        {DemoImageKind::Swid, "DEC$1_05.bin", 700, 13},
        {DemoImageKind::Vers, "1_05.bin", 20 + 317, 17},
        {DemoImageKind::SubdeviceS, "MPEG_1_05.bin", 20 + 500, 19},
        {DemoImageKind::SubdeviceFpga, "TQ48$1_05.bin", 700, 23},
        {DemoImageKind::SubdeviceG, "TQ724$1_05.bin", 650, 29},
        {DemoImageKind::Loader, "DEC.1_05", 4064 + 37, 31},
    };
    const Shape* shape = &kShapes[0];
    for (const Shape& s : kShapes) {
        if (s.kind == kind) shape = &s;
    }
    DemoImage image{shape->name, std::vector<uint8_t>(shape->bytes)};
    for (size_t i = 0; i < image.bytes.size(); ++i) {
        // Without the (i >> 8) term the pattern would repeat every 256 bytes. With seed 11, byte 0
        // is 11 but byte 256 is 18, so a misplaced piece shows.
        image.bytes[i] = static_cast<uint8_t>((i * shape->seed + (i >> 8) * 7 + shape->seed) & 0xFF);
    }
    if (kind == DemoImageKind::Swid) {
        // The length counts these four bytes too: 700 is 0x2BC and is stored as 00 00 02 BC.
        const auto n = static_cast<uint32_t>(image.bytes.size());
        image.bytes[0] = static_cast<uint8_t>(n >> 24);
        image.bytes[1] = static_cast<uint8_t>(n >> 16);
        image.bytes[2] = static_cast<uint8_t>(n >> 8);
        image.bytes[3] = static_cast<uint8_t>(n);
    }
    return image;
}

bool WriteDemoTree(const std::string& root, const DemoTreeOptions& o, std::string& error) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path dir = fs::path(root) / DemoUpdateDirName(o);
    fs::create_directories(dir, ec);
    // Runs only after the first call succeeded, because a second call would overwrite the error in
    // ec.
    if (!ec) fs::create_directories(fs::path(root) / "MPEGDecoder", ec);
    if (ec) {
        error = "cannot create " + dir.string() + ": " + ec.message();
        return false;
    }
    for (const auto* image : {&o.line2Image, &o.line3Image}) {
        if (!image->has_value()) continue;
        const fs::path file = fs::path(root) / "MPEGDecoder" / (*image)->name;
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>((*image)->bytes.data()), static_cast<std::streamsize>((*image)->bytes.size()));
        // Closing flushes the buffer, so a late write error shows only now; a failed open is
        // caught by the same test.
        out.close();
        if (!out) {
            error = "cannot write " + file.string();
            return false;
        }
    }
    for (const auto& v : o.versions) {
        const fs::path file = dir / DemoVersionFileName(o.type, v);
        // Binary mode keeps the "\n" line ends as they are on Windows too.
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << DemoUpdateFile(o, v);
        out.close();
        if (!out) {
            error = "cannot write " + file.string();
            return false;
        }
    }
    return true;
}

std::optional<std::array<uint8_t, 2>> DemoFirmwareVersion(const std::vector<uint8_t>& flash) {
    // The size test has to come first, as the reads below go up to index 5.
    if (flash.size() < 6) return std::nullopt;
    for (size_t i = 0; i < 4; ++i) {
        if (flash[i] != kTag[i]) return std::nullopt;
    }
    return std::array<uint8_t, 2>{flash[4], flash[5]};
}

}  // namespace sim
