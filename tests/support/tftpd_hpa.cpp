#include "tests/support/tftpd_hpa.h"

#include <unistd.h>

bool TftpdHpa::Installed() { return ::access(Program(), X_OK) == 0; }

bool TftpdHpa::Start(const std::string& directory) {
    return m_server.Start([&](const std::string& address) {
        // -L foreground, -c create new files, -s serve from the directory,
        // -u root stays the owner of the test's directory, -U 000 leaves the
        // created files readable.
        return std::vector<std::string>{Program(), "-L", "-a", address + ":69", "-c", "-s",
                                        "-u", "root", "-U", "000", directory};
    });
}
