// "COM n" on Linux: a number maps to a device path.
#include "serial/com_map.h"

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

constexpr unsigned kLastDefaultProbe = 32;

struct ComMap {
    std::map<unsigned, std::string> explicitPaths;
    bool onlyMapped = false;
};

ComMap& Map() {
    static ComMap map;
    return map;
}

}  // namespace

std::string ComDevicePath(unsigned portNumber) {
    if (!ComNumberInRange(portNumber)) return {};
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

bool ComMappingSupported() { return true; }

void MapComPort(unsigned portNumber, const std::string& path) {
    if (!ComNumberInRange(portNumber)) return;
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

std::vector<unsigned> ComNumbersToProbe() {
    std::vector<unsigned> numbers;
    for (unsigned n = kFirstComNumber; n <= kLastDefaultProbe; ++n) numbers.push_back(n);
    for (const auto& [n, path] : Map().explicitPaths) {
        if (n > kLastDefaultProbe) numbers.push_back(n);  // the map is ordered
    }
    return numbers;
}
