#pragma once
// How long the network exchanges wait for an answer. The program always uses
// the defaults; tests shorten them so that a silent peer costs milliseconds
// instead of half a minute.

struct NetworkWaits {
    int tftpReplyMs = 5000;  // one wait of the TFTP put for an ACK, OACK or ERROR
    int echoReplyMs = 2500;  // the ICMP echo reply
    int udpReplyMs = 2000;   // the reply to a UDP command
};

NetworkWaits& CurrentNetworkWaits();

// Sets the waits for the life of the object and restores the previous ones.
class ScopedNetworkWaits {
public:
    explicit ScopedNetworkWaits(const NetworkWaits& waits) : m_saved(CurrentNetworkWaits()) {
        CurrentNetworkWaits() = waits;
    }
    ~ScopedNetworkWaits() { CurrentNetworkWaits() = m_saved; }
    ScopedNetworkWaits(const ScopedNetworkWaits&) = delete;
    ScopedNetworkWaits& operator=(const ScopedNetworkWaits&) = delete;

private:
    NetworkWaits m_saved;
};
