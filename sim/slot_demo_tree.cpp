/*
 * Builds a sample update tree on disk for the modules of an emulated base unit.
 * WriteBaseUnitDemoTree walks the slots, skips those that are empty or hold a module that can't be
 * updated, and for the rest makes a type folder, a sub-device image where one applies, and a data
 * file per version from DemoVersionsAround. SlotDemoUpdateFile gets the image name from the same
 * SlotDemoImageName as the tree writer, so the path in a file's header matches an image on disk.
 */
#include "sim/slot_demo_tree.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <vector>

#include "sim/demo_tree.h"

namespace sim {

namespace {

// The mask keeps the low byte, so callers can pass wider values, and the text fits the three-byte
// buffer.
std::string Hex2(unsigned value) {
    char buf[3];
    std::snprintf(buf, sizeof buf, "%02X", value & 0xFFu);
    return buf;
}

// The checksum is the two's complement of the byte sum: for type 04 with data 00 00 the sum is 02
// + 04 = 06, which gives ":020000040000FA". A sum of 00 gives 0x100, which Hex2 cuts to "00".
std::string HexLine(unsigned address, uint8_t type, const std::vector<uint8_t>& data) {
    unsigned sum = static_cast<unsigned>(data.size()) + ((address >> 8) & 0xFF) + (address & 0xFF) + type;
    std::string line = ":" + Hex2(static_cast<unsigned>(data.size())) + Hex2(address >> 8) + Hex2(address) + Hex2(type);
    for (uint8_t b : data) {
        line += Hex2(b);
        sum += b;
    }
    return line + Hex2(0x100u - (sum & 0xFFu)) + "\n";
}

// Images of decoders that check a CRC-32 start with a 20-byte header.
bool HeaderImage(const std::string& type) { return type.rfind("TQ424", 0) == 0 || type.rfind("TQ40", 0) == 0; }
bool HasSubdevice(const std::string& type) {
    return HeaderImage(type) || type.rfind("TQ48", 0) == 0 || type.rfind("TQ724", 0) == 0 ||
           type.rfind("TQ70", 0) == 0;
}

}  // namespace

std::string SlotDemoNextSubdeviceVersion(const std::string& installed) {
    const size_t start = !installed.empty() && (installed[0] == 'v' || installed[0] == 'V') ? 1 : 0;
    unsigned major = 0, minor = 0;
    int used = 0;
    // %n gives the number of characters read, so text behind the minor number is rejected: "v1.04"
    // reads 4 after the "v", and 4 + 1 is its full length. A third minor digit fails the same way,
    // since %2u takes two at most.
    if (std::sscanf(installed.c_str() + start, "%u.%2u%n", &major, &minor, &used) != 2 ||
        static_cast<size_t>(used) + start != installed.size() || major > 99) {
        return "";
    }
    // "1.99" is followed by "2.00"; from 99.99 the major number wraps to 0 below.
    if (++minor > 99) minor = 0, ++major;
    char text[16];
    std::snprintf(text, sizeof text, "%s%u.%02u", installed.substr(0, start).c_str(), major % 100, minor);
    return text;
}

std::string SlotDemoImageName(const SlotModuleConfig& module) {
    if (!HasSubdevice(module.type)) return "";
    std::string next = SlotDemoNextSubdeviceVersion(module.subdeviceVersion);
    if (next.empty()) return "";
    if (next[0] == 'v' || next[0] == 'V') next.erase(0, 1);
    for (char& c : next) {
        if (c == '.') c = '_';
    }
    // The fill characters go before the name is built, so "TQ48_" gives a name that starts with
    // "TQ48$".
    std::string type = module.type.substr(0, 5);
    while (!type.empty() && type.back() == '_') type.pop_back();
    return type + "$" + next + ".bin";
}

std::string SlotDemoDirName(const SlotModuleConfig& module, bool probed) {
    std::string type = module.type.substr(0, 5);
    type.resize(5, '_');
    if (type == "TQ49M") {
        return type + "_" + (probed ? std::string(1, static_cast<char>('0' + module.hardwareRevision)) : "2");
    }
    return type + "_";
}

bool SlotModuleUpdatable(const SlotModuleConfig& module) {
    static const std::set<std::string> kUpdatable = {"TQ424", "TQ49_", "TQ48_", "TQ40C", "TQ40T",
                                                     "TQ724", "TQ49H", "TQ70_", "TQ49M"};
    std::string type = module.type.substr(0, 5);
    type.resize(5, '_');
    return kUpdatable.count(type) != 0 || module.extended;
}

std::string SlotDemoUpdateFile(const SlotModuleConfig& module, std::array<uint8_t, 2> version, size_t firmwareBytes) {
    std::string type = module.type.substr(0, 5);
    type.resize(5, '_');
    const std::string imageName = SlotDemoImageName(module);
    std::string text = type + "\n;\n" + (imageName.empty() ? ";" : "..\\MPEGDecoder\\" + imageName) + "\n";
    text += HexLine(0, 0x04, {0x00, 0x00});  // extended linear address 0
    // At least 6 bytes hold the "DEMO" mark and the version; at most 0x10000 keeps each record
    // address within the 16 bits that go with the one address record above.
    const size_t size = std::min<size_t>(std::max<size_t>(firmwareBytes, 6), 0x10000);
    std::vector<uint8_t> image(size);
    // version[1] shifts the whole pattern, so files with different minor versions differ in all
    // their data, not just in the version bytes.
    for (size_t i = 0; i < size; ++i) image[i] = static_cast<uint8_t>((i * 13 + version[1] + (i >> 8)) & 0xFF);
    image[0] = 'D', image[1] = 'E', image[2] = 'M', image[3] = 'O';
    image[4] = version[0];
    image[5] = version[1];
    // Extended modules get 32-byte records from address 8 on, so every other
    // record crosses a page; the others get 16-byte records.
    const size_t step = module.extended ? 32 : 16;
    size_t at = 0;
    while (at < size) {
        // The 8-byte first record puts the later ones at 8, 40, 72 and so on; the one at 40 runs
        // to 71 and crosses the page limit at 64. The last record takes what is left.
        const size_t n = std::min(at == 0 && module.extended ? size_t{8} : step, size - at);
        text += HexLine(static_cast<unsigned>(at), 0x00,
                        std::vector<uint8_t>(image.begin() + static_cast<long>(at),
                                             image.begin() + static_cast<long>(at + n)));
        at += n;
    }
    text += HexLine(0, 0x05, {0x00, 0x00, 0x00, 0x00});  // start address
    text += ":00000001FF\n";
    return text;
}

bool WriteBaseUnitDemoTree(const std::string& root, const BaseUnitConfig& unit, std::string& error) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(fs::path(root) / "MPEGDecoder", ec);
    if (ec) {
        error = "cannot create " + root + ": " + ec.message();
        return false;
    }
    for (size_t i = 0; i < unit.modules.size(); ++i) {
        const auto& module = unit.modules[i];
        if (!module || !SlotModuleUpdatable(*module)) continue;
        const fs::path dir = fs::path(root) / SlotDemoDirName(*module, unit.slotIds[i] == 0x00);
        fs::create_directories(dir, ec);
        if (ec) {
            error = "cannot create " + dir.string() + ": " + ec.message();
            return false;
        }
        const std::string image = SlotDemoImageName(*module);
        if (!image.empty()) {
            const fs::path file = fs::path(root) / "MPEGDecoder" / image;
            std::vector<char> bytes((HeaderImage(module->type) ? 20 : 0) + 1000);
            for (size_t b = 0; b < bytes.size(); ++b) bytes[b] = static_cast<char>(b * 29 + (b >> 6));
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            // Closing before the test flushes the buffer, so a write that fails only then also
            // shows in the stream state.
            out.close();
            if (!out) {
                error = "cannot write " + file.string();
                return false;
            }
        }
        for (const auto& v : DemoVersionsAround(module->software)) {
            const fs::path file = dir / DemoVersionFileName(module->type, v);
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out << SlotDemoUpdateFile(*module, v);
            out.close();
            if (!out) {
                error = "cannot write " + file.string();
                return false;
            }
        }
    }
    return true;
}

}  // namespace sim
