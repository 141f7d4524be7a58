#include "serial/com_map.h"

#include <charconv>
#include <map>

namespace {

// Default mapping, in blocks so that every kind of port keeps its number
// whatever else is plugged in:
//   COM 1 to 8    /dev/ttyS0 to /dev/ttyS7       (on-board and PCI UARTs)
//   COM 9 to 24   /dev/ttyUSB0 to /dev/ttyUSB15  (USB serial adapters)
//   COM 25 to 32  /dev/ttyACM0 to /dev/ttyACM7   (USB CDC-ACM devices)
//   COM 33 to 99  none unless mapped explicitly
struct DefaultBlock {
    unsigned first;
    unsigned last;
    const char* prefix;
};
constexpr DefaultBlock kDefaultBlocks[] = {
    {1, 8, "/dev/ttyS"},
    {9, 24, "/dev/ttyUSB"},
    {25, 32, "/dev/ttyACM"},
};

constexpr unsigned kFirstPort = 1;
constexpr unsigned kLastPort = 99;
constexpr unsigned kLastDefaultProbe = 32;

struct ComMap {
    std::map<unsigned, std::string> explicitPaths;
    bool onlyMapped = false;
};

ComMap& Map() {
    static ComMap map;
    return map;
}

bool InRange(unsigned portNumber) { return portNumber >= kFirstPort && portNumber <= kLastPort; }

}  // namespace

std::string ComDevicePath(unsigned portNumber) {
    if (!InRange(portNumber)) return {};
    const ComMap& map = Map();
    if (auto it = map.explicitPaths.find(portNumber); it != map.explicitPaths.end()) return it->second;
    if (map.onlyMapped) return {};
    for (const auto& block : kDefaultBlocks) {
        if (portNumber >= block.first && portNumber <= block.last) {
            return block.prefix + std::to_string(portNumber - block.first);
        }
    }
    return {};
}

void MapComPort(unsigned portNumber, const std::string& path) {
    if (!InRange(portNumber)) return;
    if (path.empty()) {
        Map().explicitPaths.erase(portNumber);
        return;
    }
    Map().explicitPaths[portNumber] = path;
}

void ResetComMap(bool onlyMapped) {
    Map().explicitPaths.clear();
    Map().onlyMapped = onlyMapped;
}

bool ParseComMapping(const std::string& text, unsigned& portNumber, std::string& path) {
    const auto equals = text.find('=');
    if (equals == std::string::npos || equals == 0 || equals + 1 >= text.size()) return false;
    unsigned number = 0;
    const char* first = text.data();
    const char* last = text.data() + equals;
    // Digits only: from_chars takes no sign or blank, and must use them all.
    const auto [end, ec] = std::from_chars(first, last, number);
    if (ec != std::errc{} || end != last || !InRange(number)) return false;
    const std::string device = text.substr(equals + 1);
    if (device.find('\0') != std::string::npos) return false;
    portNumber = number;
    path = device;
    return true;
}

std::vector<unsigned> ComNumbersToProbe() {
    std::vector<unsigned> numbers;
    for (unsigned n = kFirstPort; n <= kLastDefaultProbe; ++n) numbers.push_back(n);
    for (const auto& [n, path] : Map().explicitPaths) {
        if (n > kLastDefaultProbe) numbers.push_back(n);  // the map is ordered
    }
    return numbers;
}
