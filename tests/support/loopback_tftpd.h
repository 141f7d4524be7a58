#pragma once
// A real TFTP server from Debian as a peer for tests and benchmarks: run in
// the foreground on port 69 of a loopback address of its own, in a process
// group of its own. Needs root (port 69, and the servers' change of user).
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

class LoopbackTftpd {
public:
    // The server's command line for a loopback address to listen on.
    using CommandLine = std::function<std::vector<std::string>(const std::string& address)>;

    LoopbackTftpd(std::string program, std::string name) : m_program(std::move(program)), m_name(std::move(name)) {}
    ~LoopbackTftpd() { Stop(); }
    LoopbackTftpd(const LoopbackTftpd&) = delete;
    LoopbackTftpd& operator=(const LoopbackTftpd&) = delete;

    bool Installed() const;
    // Starts the server on a free 127.x.y.z address and returns once it
    // answers; false (with the reason in Error()) when it does not.
    bool Start(const CommandLine& commandLine);
    void Stop();

    const std::string& Address() const { return m_address; }
    const std::string& Error() const { return m_error; }

private:
    bool Answers() const;

    std::string m_program;
    std::string m_name;
    pid_t m_pid = -1;
    std::string m_address;
    std::string m_error;
};
