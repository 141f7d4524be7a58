#pragma once
// Debian's advanced TFTP server (atftpd) as a second real peer besides
// tftpd-hpa: run in the foreground on port 69 of a loopback address of its
// own, serving and accepting files in one directory, every packet it sends
// and receives traced to a log. Needs root (port 69).
#include <string>

#include "tests/support/loopback_tftpd.h"

class Atftpd {
public:
    // Unpacked there by scripts/install-deps.sh: the package conflicts with tftpd-hpa.
    static const char* Program() { return "/opt/trtq-atftpd/usr/sbin/atftpd"; }
    static bool Installed();

    // Starts the server on a free 127.x.y.z address, tracing to logFile, and
    // returns once it answers; false (with the reason in Error()) when not.
    bool Start(const std::string& directory, const std::string& logFile);
    void Stop() { m_server.Stop(); }

    const std::string& Address() const { return m_server.Address(); }
    const std::string& Error() const { return m_server.Error(); }

private:
    LoopbackTftpd m_server{Program(), "atftpd"};
};
