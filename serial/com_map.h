#pragma once
// The one place where "COM n" becomes a device. On Linux a number maps to a
// device path (com_map_posix.cpp): the window shows the path to the user; the
// command line (--com N=PATH) and tests map numbers to any device,
// pseudo-terminals included. On Windows "COM n" is the system's own port name
// COMn and there is no mapping (com_map_win32.cpp).
#include <string>
#include <vector>

inline constexpr unsigned kFirstComNumber = 1;
inline constexpr unsigned kLastComNumber = 99;
bool ComNumberInRange(unsigned portNumber);

// Device for "COM n" (1 to 99). Linux: an explicit mapping if one was made,
// otherwise the default mapping documented in the README. Windows: the port
// name "COMn". Empty when there is none.
std::string ComDevicePath(unsigned portNumber);
// Maps "COM n" to `path` for the rest of the process (replaces any earlier
// mapping; an empty path removes it). Numbers outside 1 to 99 are ignored,
// and so is every mapping on Windows.
void MapComPort(unsigned portNumber, const std::string& path);
// Removes explicit mappings; `onlyMapped` true makes unmapped numbers absent
// instead of falling back to the defaults (tests use it to see only their
// ptys). Does nothing on Windows.
void ResetComMap(bool onlyMapped = false);
// False where "COM n" cannot be pointed at a device (Windows): there a
// mapping asked for on the command line must be refused, or the run would
// open the system's own COMn instead of the device named.
bool ComMappingSupported();
// Parses "N=PATH" as given to --com; false for a malformed text.
bool ParseComMapping(const std::string& text, unsigned& portNumber, std::string& path);
// The numbers the window probes at start, ascending: 1 to 32, and any number
// above that which is mapped explicitly (a --com 40=PATH is offered too) or,
// on Windows, which the system lists as a port.
std::vector<unsigned> ComNumbersToProbe();
