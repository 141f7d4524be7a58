/*
 * Checks port numbers against the shared limits and splits a "N=PATH" text, writing its outputs
 * only when the whole text is accepted.
 */
#include "serial/com_map.h"

#include <charconv>

bool ComNumberInRange(unsigned portNumber) { return portNumber >= kFirstComNumber && portNumber <= kLastComNumber; }

bool ParseComMapping(const std::string& text, unsigned& portNumber, std::string& path) {
    // The first equals sign splits, so a path may contain more: "40=/dev/a=b" gives 40 and
    // "/dev/a=b".
    const auto equals = text.find('=');
    if (equals == std::string::npos || equals == 0 || equals + 1 >= text.size()) return false;
    unsigned number = 0;
    const char* first = text.data();
    const char* last = text.data() + equals;
    // Digits only: from_chars takes no sign or blank, and must use them all.
    const auto [end, ec] = std::from_chars(first, last, number);
    if (ec != std::errc{} || end != last || !ComNumberInRange(number)) return false;
    const std::string device = text.substr(equals + 1);
    if (device.find('\0') != std::string::npos) return false;
    portNumber = number;
    path = device;
    return true;
}
