#include "tests/support/atftpd.h"

#include <unistd.h>

#include <fstream>

bool Atftpd::Installed() { return ::access(Program(), X_OK) == 0; }

bool Atftpd::Start(const std::string& directory, const std::string& logFile) {
    // atftpd writes to a log file only when the file is there already.
    std::ofstream(logFile, std::ios::app).close();
    return m_server.Start([&](const std::string& address) {
        // --daemon --no-fork: standalone in the foreground (no inetd);
        // --user/--group root keep the test's directory writable; --trace
        // logs every packet, the options of the OACK among them.
        return std::vector<std::string>{Program(), "--daemon", "--no-fork", "--port", "69", "--bind-address",
                                        address, "--user", "root", "--group", "root", "--verbose=7", "--trace",
                                        "--logfile", logFile, directory};
    });
}
