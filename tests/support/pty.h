#pragma once
// A pseudo-terminal pair for tests that need the raw far end of a serial line:
// the program opens the slave path like any serial device, the test reads and
// writes the master.
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <termios.h>

class PtyPair {
public:
    // Opens a new pair. The slave is held open (raw) by the pair itself, so the
    // program may close and re-open its end without the master seeing a
    // hang-up. `linkPath`, when given, becomes a symbolic link to the slave
    // for as long as the pair lives.
    explicit PtyPair(std::string linkPath = {});
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool Ok() const { return m_master >= 0 && m_slave >= 0; }
    int MasterFd() const { return m_master; }
    // The slave descriptor held by the pair (for settings only; never read it).
    int SlaveFd() const { return m_slave; }
    const std::string& SlavePath() const { return m_slavePath; }
    // The stable link if one was asked for, otherwise the slave path.
    const std::string& DevicePath() const { return m_linkPath.empty() ? m_slavePath : m_linkPath; }

    // Writes every byte to the master; false on a short write.
    bool Write(const std::vector<uint8_t>& bytes) const;
    bool Write(const std::string& text) const;
    // Collects from the master until `count` bytes came or `timeoutMs` passed.
    std::vector<uint8_t> Read(std::size_t count, int timeoutMs) const;
    // The line settings of the slave as the program set them (speed included).
    bool SlaveSettings(termios& tio) const;
    // Closes the master: from now on every read of the slave fails at once
    // (a hang-up), so a silent wait costs only its own delays.
    void HangUp();

private:
    int m_master = -1;
    int m_slave = -1;
    std::string m_slavePath;
    std::string m_linkPath;
};

// Polls `condition` every millisecond until it holds or `timeoutMs` passed.
template <typename Condition>
bool WaitUntil(Condition condition, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Serial waits pump window messages at most every 100 ms, so a run quicker
// than that may not pump at all. After this wait the first transaction does.
inline void LetThePumpIntervalRunOut() { std::this_thread::sleep_for(std::chrono::milliseconds(110)); }
