#include "network/tftp_client.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>

#include "network/datagram_socket.h"
#include "network/network_waits.h"

std::string TargetAddress = "127.0.0.1";

namespace {

DatagramSocket& TransferSocket() {
    static DatagramSocket socket;
    return socket;
}

}  // namespace

NetworkWaits& CurrentNetworkWaits() {
    static NetworkWaits waits;
    return waits;
}

int OpenTransferSocket() {
    // Bound at once, as every put's socket (see TransferSocketChannel).
    return TransferSocket().Open(true);
}

void CloseTransferSocket() { TransferSocket().Close(); }

uint16_t TransferSocketPort() { return TransferSocket().LocalPort(); }

int SplitCommand(std::string_view text, std::span<std::string> slots) {
    constexpr std::string_view separators = " ,\t\n";
    std::size_t found = 0;
    std::size_t pos = 0;
    while (found < slots.size()) {
        pos = text.find_first_not_of(separators, pos);
        if (pos == std::string_view::npos) break;
        std::size_t end = text.find_first_of(separators, pos);
        if (end == std::string_view::npos) end = text.size();
        slots[found++] = std::string(text.substr(pos, std::min(end - pos, TOKEN_MAX_CHARS)));
        pos = end;
    }
    return static_cast<int>(found);
}

std::string TftpMessageFileName(const std::string& command) {
    const std::size_t blank = command.find(' ');
    if (blank == std::string::npos) return "incorrect filename!";
    return command.substr(0, blank);
}

std::string TftpPutMessage(int result, const std::string& fileName, const TftpErrorReply& reply) {
    switch (result) {
    case NET_USAGE:
        return "internal error! TFTP-Usage: local_filename remote_filename !\nTFTP-Error Code: 2006";
    case TFTP_FILE_NOT_FOUND:
        return "File " + fileName + " not found !\nTFTP-Error Code: 2009";
    case TFTP_FILE_REOPEN:
        return "Can't Open file " + fileName + " !\nTFTP-Error Code: 2010";
    case TFTP_WAIT_FAILED:
        return "TFTP-Socket error !\nTFTP-Error Code: 2011";
    case TFTP_NO_ANSWER:
        return "TFTP-Socket error !\nTFTP-Error Code: 2012";
    case TFTP_PEER_ERROR:
        return "TFTP-Socket error " + std::to_string(reply.code) + ": " + reply.text + " !\nTFTP-Error Code: 2013";
    case TFTP_FILE_READ:
        return "Can't read from file " + fileName + " !\nTFTP-Error Code: 2014";
    case TFTP_ACK_NUMBER:
        return "TFTP-Socket-Error: Ack Number !\nTFTP-Error Code: 2015";
    default:
        return "Unknown error by send TFTP-Put-Cmd !\nTFTP-Error Code: 2000";
    }
}

int TftpPutCode(int result) {
    switch (result) {
    case NET_USAGE:
    case TFTP_FILE_NOT_FOUND:
    case TFTP_FILE_REOPEN:
    case TFTP_WAIT_FAILED:
    case TFTP_NO_ANSWER:
    case TFTP_PEER_ERROR:
    case TFTP_FILE_READ:
    case TFTP_ACK_NUMBER:
        return result;
    default:
        return NET_UNKNOWN_ERROR;
    }
}

int StartNetworkCode(int result) {
    switch (result) {
    case NET_SOCKET_START:
    case NET_SOCKET_CREATE:
    case NET_SOCKET_BIND:
        return result;
    default:
        return NET_UNKNOWN_ERROR;
    }
}

std::string StartNetworkMessage(int result) {
    switch (result) {
    case NET_SOCKET_START:
        return "Can't start Socket !\nTFTP-Error Code: 2001";
    case NET_SOCKET_CREATE:
        return "Can't create socket !\nTFTP-Error Code: 2002";
    case NET_SOCKET_BIND:
        return "Can't bind socket !\nTFTP-Error Code: 2003";
    default:
        return "Unknown error by start socket !\nTFTP-Error Code: 2000";
    }
}

namespace {

enum class PutState { WaitingForAnswer, Sending, LastBlockSent };

void PutU16(uint8_t* at, unsigned value) {
    at[0] = static_cast<uint8_t>((value >> 8) & 0xFF);
    at[1] = static_cast<uint8_t>(value & 0xFF);
}

unsigned GetU16(const uint8_t* at) { return (unsigned{at[0]} << 8) | at[1]; }

// Reads up to one block; the count read, or -1 when the read failed.
long ReadBlock(LocalFile& file, uint8_t* block, bool& atEnd) {
    std::size_t have = 0;
    atEnd = false;
    while (have < TFTP_BLOCK_SIZE) {
        const std::ptrdiff_t n = file.Read(block + have, TFTP_BLOCK_SIZE - have);
        if (n < 0) return -1;
        if (n == 0) {
            atEnd = true;
            break;
        }
        have += static_cast<std::size_t>(n);
    }
    return static_cast<long>(have);
}

// The program's channel: a transfer socket, made anew for every put. The
// fresh socket is bound while the previous one still holds its port: the new
// transfer identifier always differs from the last one, and whatever is still
// on its way to the old socket dies with it.
class TransferSocketChannel : public DatagramChannel {
public:
    explicit TransferSocketChannel(DatagramSocket& socket) : m_socket(socket) {}
    int Open() override {
        m_held = RECEIVE_TIMED_OUT;  // whatever came to the old socket dies with it
        return m_socket.Open(true);
    }
    void SendTo(const uint8_t* data, std::size_t length, const Ipv4Endpoint& to) override {
        m_socket.SendTo(data, length, to);
    }
    // The wait takes the datagram it waited for: one system call per
    // acknowledgement, as a client that sleeps in its receive makes.
    int Wait(int timeoutMs) override {
        if (m_held != RECEIVE_TIMED_OUT) return 1;
        m_held = m_socket.ReceiveWithin(m_datagram.data(), m_datagram.size(), m_from, timeoutMs);
        if (m_held == RECEIVE_TIMED_OUT) return 0;
        return m_held == RECEIVE_FAILED ? -1 : 1;
    }
    std::ptrdiff_t ReceiveFrom(uint8_t* buffer, std::size_t size, Ipv4Endpoint& from) override {
        if (m_held == RECEIVE_TIMED_OUT && Wait(0) == 0) return RECEIVE_AGAIN;
        const std::ptrdiff_t got = std::exchange(m_held, RECEIVE_TIMED_OUT);
        if (got < 0) return got;
        const std::size_t length = std::min(static_cast<std::size_t>(got), size);
        std::copy_n(m_datagram.begin(), length, buffer);
        from = m_from;
        return static_cast<std::ptrdiff_t>(length);
    }

private:
    DatagramSocket& m_socket;
    std::array<uint8_t, NET_BUFFER_SIZE> m_datagram{};
    Ipv4Endpoint m_from{};
    std::ptrdiff_t m_held = RECEIVE_TIMED_OUT;  // what the last wait received, until it is taken
};

class TftpPutRun {
public:
    TftpPutRun(DatagramChannel& channel, const std::string& address, TftpErrorReply& reply, TransferDisplay& display)
        : m_channel(channel), m_address(address), m_reply(reply), m_display(display) {}

    int Run(const std::string& command, uint16_t requestPort) {
        std::array<std::string, 3> tokens;
        if (SplitCommand(command, tokens) < 2) return NET_USAGE;
        const std::string& localName = tokens[0];
        const std::string& remoteName = tokens[1];

        {
            LocalFile sizing;
            if (!sizing.Open(localName)) return TFTP_FILE_NOT_FOUND;
            m_fileSize = sizing.Size();
        }

        // Every put speaks from a socket of its own. On a shared one a late or
        // duplicated datagram of the previous put (an ACK of its last block, the
        // answer to a repeated request) would be taken as the answer to this
        // request, and the file would end with 2015 or go to the wrong session.
        if (const int opened = m_channel.Open(); opened != NET_OK) return opened;

        BuildRequest(remoteName);
        m_dest.port = requestPort;
        // An address that is no dotted-decimal text gets nothing sent; the put
        // then ends by its timeouts, as any unanswered request does.
        m_destValid = ParseIpv4Address(m_address, m_dest.address);
        SendLast();

        if (!m_file.Open(localName)) return TFTP_FILE_REOPEN;
        ReadAhead();
        return Loop();
    }

private:
    void BuildRequest(const std::string& remoteName) {
        std::size_t n = 0;
        auto append = [&](std::string_view text) {
            std::memcpy(m_send.data() + n, text.data(), text.size());
            n += text.size();
            m_send[n++] = 0;
        };
        PutU16(m_send.data(), 2);
        n = 2;
        append(remoteName);  // at most TOKEN_MAX_CHARS, so the request always fits
        append("octet");
        if (m_fileSize > 0) {
            append("tsize");
            append(std::to_string(m_fileSize));
        }
        m_sendLen = n;
    }

    void SendLast() {
        if (!m_destValid) return;
        // A failed send is not examined: it shows up as timeouts.
        m_channel.SendTo(m_send.data(), m_sendLen, m_dest);
    }

    void ShowBytes() { m_display.ShowTransferStatus(std::to_string(m_bytesRead) + " byte send"); }

    // Reads the next block to send while the module takes the request or
    // the block before: the read is then out of the way between an
    // acknowledgement and the next block. A failed read is reported when
    // that block is due.
    void ReadAhead() { m_ahead.count = ReadBlock(m_file, m_ahead.bytes.data(), m_ahead.atEnd); }

    // Sends the block read ahead; 0 or TFTP_FILE_READ.
    int SendNextBlock() {
        const long count = m_ahead.count;
        if (count < 0) return TFTP_FILE_READ;
        m_bytesRead += static_cast<int32_t>(count);
        if (count < static_cast<long>(TFTP_BLOCK_SIZE) && m_ahead.atEnd) m_state = PutState::LastBlockSent;
        ++m_block;
        PutU16(m_send.data(), 3);
        // The packet carries the low 16 bits; the count itself goes on, so a
        // 65536th block is answered with a number that no longer matches.
        PutU16(m_send.data() + 2, static_cast<unsigned>(m_block) & 0xFFFFu);
        std::memcpy(m_send.data() + 4, m_ahead.bytes.data(), static_cast<std::size_t>(count));
        m_sendLen = 4 + static_cast<std::size_t>(count);
        SendLast();
        ShowBytes();
        if (m_state != PutState::LastBlockSent) ReadAhead();
        return NET_OK;
    }

    void ShowProgress() {
        int position = 100;
        if (m_fileSize > 0) {
            const double share = static_cast<double>(m_block) * TFTP_BLOCK_SIZE * 100.0 / static_cast<double>(m_fileSize);
            position = share >= 100.0 ? 100 : static_cast<int>(share);
        }
        m_display.SetTransferProgress(position);
    }

    int Loop() {
        using Clock = std::chrono::steady_clock;
        std::array<uint8_t, NET_BUFFER_SIZE> recv{};
        // One deadline per packet sent: datagrams that are ignored do not
        // lengthen the wait, so a chattering peer cannot hold the put forever.
        const auto wait = std::chrono::milliseconds(CurrentNetworkWaits().tftpReplyMs);
        Clock::time_point deadline = Clock::now() + wait;
        for (;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            const int ready = m_channel.Wait(static_cast<int>(std::max<long long>(0, left)));
            if (ready < 0) return TFTP_WAIT_FAILED;
            if (ready == 0) {
                if (m_retry == TFTP_MAX_RETRIES) return TFTP_NO_ANSWER;
                SendLast();
                m_display.ShowTransferStatus(std::to_string(m_bytesRead) + " byte send; RetryCnt: " +
                                             std::to_string(m_retry) + "\r");
                ++m_retry;
                deadline = Clock::now() + wait;
                continue;
            }
            Ipv4Endpoint from{};
            const std::ptrdiff_t got = m_channel.ReceiveFrom(recv.data(), recv.size(), from);
            if (got == RECEIVE_AGAIN) continue;
            if (got < 0) return TFTP_WAIT_FAILED;
            // Transfer identifiers: only the module, and once its transfer port
            // is known, only that port.
            if (from.address != m_dest.address) continue;
            if (m_state != PutState::WaitingForAnswer && from.port != m_dest.port) continue;

            const auto length = static_cast<std::size_t>(got);
            if (length < 2) continue;
            const uint8_t opcode = recv[1];  // the first byte is not examined
            if (opcode == 5 && length >= 4) {
                m_reply.code = static_cast<int>(GetU16(recv.data() + 2));
                const auto* text = reinterpret_cast<const char*>(recv.data() + 4);
                m_reply.text.assign(text, std::find(text, text + (length - 4), '\0'));
                return TFTP_PEER_ERROR;
            }
            const bool isAck = opcode == 4 && length >= 4;
            const bool isOack = opcode == 6;
            if (!isAck && !isOack) continue;  // other opcodes and runt packets are ignored

            m_retry = 0;
            deadline = Clock::now() + wait;
            const int32_t acked = isOack ? 0 : static_cast<int32_t>(GetU16(recv.data() + 2));
            switch (m_state) {
            case PutState::WaitingForAnswer: {
                if (acked != 0) return TFTP_ACK_NUMBER;
                m_dest.port = from.port;
                m_state = PutState::Sending;
                if (const int r = SendNextBlock(); r != NET_OK) return r;
                break;
            }
            case PutState::Sending: {
                if (isOack || acked != m_block) return TFTP_ACK_NUMBER;
                if (const int r = SendNextBlock(); r != NET_OK) return r;
                ShowProgress();
                break;
            }
            case PutState::LastBlockSent: {
                if (isOack || acked != m_block) return TFTP_ACK_NUMBER;
                m_file.Close();
                ShowBytes();
                return NET_OK;
            }
            }
        }
    }

    DatagramChannel& m_channel;
    const std::string m_address;  // read once, when the request goes out
    TftpErrorReply& m_reply;
    TransferDisplay& m_display;
    std::array<uint8_t, NET_BUFFER_SIZE> m_send{};
    std::size_t m_sendLen = 0;
    Ipv4Endpoint m_dest{};
    bool m_destValid = false;
    LocalFile m_file;
    struct {
        std::array<uint8_t, TFTP_BLOCK_SIZE> bytes{};
        long count = 0;  // -1: the read failed
        bool atEnd = false;
    } m_ahead;
    long long m_fileSize = 0;
    int32_t m_block = 0;
    int32_t m_bytesRead = 0;
    int m_retry = 0;
    PutState m_state = PutState::WaitingForAnswer;
};

}  // namespace

int TftpPutThrough(DatagramChannel& channel, const std::string& address, const std::string& command,
                   TftpErrorReply& reply, TransferDisplay& display, uint16_t requestPort) {
    TftpPutRun run(channel, address, reply, display);
    return run.Run(command, requestPort);
}

int TftpPutThrough(DatagramChannel& channel, const std::string& command, TftpErrorReply& reply,
                   TransferDisplay& display, uint16_t requestPort) {
    return TftpPutThrough(channel, TargetAddress, command, reply, display, requestPort);
}

int TftpPutFrom(DatagramSocket& socket, const std::string& address, const std::string& command,
                TftpErrorReply& reply, TransferDisplay& display, uint16_t requestPort) {
    TransferSocketChannel channel(socket);
    return TftpPutThrough(channel, address, command, reply, display, requestPort);
}

int TftpPutToPort(const std::string& command, TftpErrorReply& reply, TransferDisplay& display, uint16_t requestPort) {
    return TftpPutFrom(TransferSocket(), TargetAddress, command, reply, display, requestPort);
}

int TftpPut(const std::string& command, TftpErrorReply& reply, TransferDisplay& display) {
    return TftpPutToPort(command, reply, display, TFTP_PORT);
}
