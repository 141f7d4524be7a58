#pragma once
// The one place where "COM n" becomes a Linux device path. The window shows the
// path to the user; the command line (--com N=PATH) and tests map numbers to any
// device, pseudo-terminals included.
#include <string>
#include <vector>

// Device path for "COM n" (1 to 99): an explicit mapping if one was made,
// otherwise the default mapping documented in the README.
std::string ComDevicePath(unsigned portNumber);
// Maps "COM n" to `path` for the rest of the process (replaces any earlier
// mapping; an empty path removes it). Numbers outside 1 to 99 are ignored.
void MapComPort(unsigned portNumber, const std::string& path);
// Removes explicit mappings; `onlyMapped` true makes unmapped numbers absent
// instead of falling back to the defaults (tests use it to see only their ptys).
void ResetComMap(bool onlyMapped = false);
// Parses "N=PATH" as given to --com; false for a malformed text.
bool ParseComMapping(const std::string& text, unsigned& portNumber, std::string& path);
// The numbers the window probes at start, ascending: 1 to 32, and any number
// above that which is mapped explicitly (a --com 40=PATH is offered too).
std::vector<unsigned> ComNumbersToProbe();
