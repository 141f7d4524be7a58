#pragma once
// Debian's TFTP server (tftpd-hpa) as a real peer for tests and benchmarks:
// run in the foreground on port 69 of a loopback address of its own, serving
// and accepting new files in one directory. Needs root (port 69, and the
// server's change of user).
#include <string>

#include "tests/support/loopback_tftpd.h"

class TftpdHpa {
public:
    static const char* Program() { return "/usr/sbin/in.tftpd"; }
    static bool Installed();

    // Starts the server on a free 127.x.y.z address and returns once it
    // answers; false (with the reason in Error()) when it does not.
    bool Start(const std::string& directory);
    void Stop() { m_server.Stop(); }

    const std::string& Address() const { return m_server.Address(); }
    const std::string& Error() const { return m_server.Error(); }

private:
    LoopbackTftpd m_server{Program(), "tftpd-hpa"};
};
