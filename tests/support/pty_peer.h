#pragma once
// The far end of a pseudo-terminal played by a test: a thread collects every
// byte the program writes and answers scripted replies once the program has
// written a given number of bytes in all.
//
//     PtyPair pty;
//     PtyPeer peer(pty);
//     peer.AnswerAfter(5, "\x00\x00\x00\x02OK");   // after the 5-byte request
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/pty.h"

class PtyPeer {
public:
    explicit PtyPeer(const PtyPair& pty);
    ~PtyPeer();
    PtyPeer(const PtyPeer&) = delete;
    PtyPeer& operator=(const PtyPeer&) = delete;

    // Writes `reply` in one write once `received` bytes have come in all.
    void AnswerAfter(size_t received, const std::string& reply);
    std::string Received() const;
    // Waits (bounded) until at least `count` bytes came, then returns them all.
    std::string ReceivedAtLeast(size_t count, int timeoutMs = 3000) const;

private:
    struct Rule {
        size_t after;
        std::string reply;
        bool done;
    };
    void Run();

    int m_fd;
    mutable std::mutex m_mutex;
    std::string m_received;
    std::vector<Rule> m_rules;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Bytes given as numbers, for frames that hold zero bytes.
std::string ByteString(std::initializer_list<int> values);
