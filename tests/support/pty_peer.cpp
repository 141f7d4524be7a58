/*
 * Runs a thread that gathers what arrives at the pair's master and writes each scripted reply once
 * the running total reaches its threshold. Test and thread share the received bytes and the rules
 * under one mutex. The descriptor still belongs to the PtyPair, so the pair must outlive the peer.
 */
#include "tests/support/pty_peer.h"

#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

PtyPeer::PtyPeer(const PtyPair& pty) : m_fd(pty.MasterFd()), m_thread([this] { Run(); }) {}

PtyPeer::~PtyPeer()
{
    m_stop = true;
    m_thread.join();
}

void PtyPeer::AnswerAfter(size_t received, const std::string& reply)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_rules.push_back({received, reply, false});
}

std::string PtyPeer::Received() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

std::string PtyPeer::ReceivedAtLeast(size_t count, int timeoutMs) const
{
    // A timeout is not reported: the caller then gets the shorter string.
    WaitUntil([&] { return Received().size() >= count; }, timeoutMs);
    return Received();
}

void PtyPeer::Run()
{
    while (!m_stop) {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, 1) > 0 && (p.revents & POLLIN) != 0) {
            char buffer[512];
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n > 0) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_received.append(buffer, static_cast<size_t>(n));
            }
        }
        // The lock taken after the read has ended with its block; std::mutex must not be locked
        // twice by one thread.
        std::lock_guard<std::mutex> lock(m_mutex);
        for (Rule& rule : m_rules) {
            if (!rule.done && m_received.size() >= rule.after) {
                // Marked before the write, so a failed reply is reported once and not repeated.
                rule.done = true;
                if (::write(m_fd, rule.reply.data(), rule.reply.size()) != static_cast<ssize_t>(rule.reply.size())) {
                    ADD_FAILURE() << "the peer could not answer in one write";
                }
            }
        }
    }
}

std::string ByteString(std::initializer_list<int> values)
{
    std::string s;
    for (int v : values) {
        s.push_back(static_cast<char>(v));
    }
    return s;
}
