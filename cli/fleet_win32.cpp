// The fleet runs one child process per target and reads its output and its
// progress descriptor as they come; the Windows build does not have that, and
// says so instead of running some targets differently.
#include <ostream>

#include "cli/fleet.h"

int RunFleetCommand(const CliOptions&, std::ostream&, std::ostream& err) {
    err << "trtqupdate-cli: fleet is not available on Windows; run update once for each target\n";
    return 2;
}
