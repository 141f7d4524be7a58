#include "network/tftp_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "network/network_waits.h"

std::string TargetAddress = "127.0.0.1";
UniqueFd TransferSocket;

NetworkWaits& CurrentNetworkWaits() {
    static NetworkWaits waits;
    return waits;
}

int WaitReadable(int fd, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(std::max<long long>(0, left.count())));
        if (r > 0) return (p.revents & POLLNVAL) ? -1 : 1;
        if (r == 0) return 0;
        if (errno != EINTR) return -1;
    }
}

int OpenTransferSocket() {
    // Linux sockets need no library start-up, so there is no NET_SOCKET_START case.
    // The fresh socket is bound while the previous one still holds its port:
    // the new transfer identifier always differs from the last one, and
    // whatever is still on its way to the old socket dies with it.
    UniqueFd fresh(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fresh.Valid()) {
        TransferSocket.Reset();
        return NET_SOCKET_CREATE;
    }
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    any.sin_port = 0;
    if (::bind(fresh.Get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
        TransferSocket.Reset();
        return NET_SOCKET_BIND;
    }
    TransferSocket = std::move(fresh);
    return NET_OK;
}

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

// Opens a regular file for reading. A FIFO must not block the open, and a
// directory is no file to send.
UniqueFd OpenLocalFile(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.Valid()) return fd;
    struct stat st{};
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) fd.Reset();
    return fd;
}

void PutU16(uint8_t* at, unsigned value) {
    at[0] = static_cast<uint8_t>((value >> 8) & 0xFF);
    at[1] = static_cast<uint8_t>(value & 0xFF);
}

unsigned GetU16(const uint8_t* at) { return (unsigned{at[0]} << 8) | at[1]; }

// Reads up to one block; the count read, or -1 when the read failed.
long ReadBlock(int fd, uint8_t* block, bool& atEnd) {
    std::size_t have = 0;
    atEnd = false;
    while (have < TFTP_BLOCK_SIZE) {
        const ssize_t n = ::read(fd, block + have, TFTP_BLOCK_SIZE - have);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) {
            atEnd = true;
            break;
        }
        have += static_cast<std::size_t>(n);
    }
    return static_cast<long>(have);
}

// The program's channel: TransferSocket, made anew for every put.
class TransferSocketChannel : public DatagramChannel {
public:
    int Open() override { return OpenTransferSocket(); }
    void SendTo(const uint8_t* data, std::size_t length, const sockaddr_in& to) override {
        if (!TransferSocket.Valid()) return;
        (void)::sendto(TransferSocket.Get(), data, length, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    int Wait(int timeoutMs) override {
        return TransferSocket.Valid() ? WaitReadable(TransferSocket.Get(), timeoutMs) : -1;
    }
    ssize_t ReceiveFrom(uint8_t* buffer, std::size_t size, sockaddr_in& from) override {
        socklen_t fromLen = sizeof from;
        return ::recvfrom(TransferSocket.Get(), buffer, size, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
    }
};

class TftpPutRun {
public:
    TftpPutRun(DatagramChannel& channel, TftpErrorReply& reply, TransferDisplay& display)
        : m_channel(channel), m_reply(reply), m_display(display) {}

    int Run(const std::string& command, uint16_t requestPort) {
        std::array<std::string, 3> tokens;
        if (SplitCommand(command, tokens) < 2) return NET_USAGE;
        const std::string& localName = tokens[0];
        const std::string& remoteName = tokens[1];

        {
            const UniqueFd sizing = OpenLocalFile(localName);
            if (!sizing.Valid()) return TFTP_FILE_NOT_FOUND;
            const off_t end = ::lseek(sizing.Get(), 0, SEEK_END);
            m_fileSize = end > 0 ? static_cast<long long>(end) : 0;
        }

        // Every put speaks from a socket of its own. On a shared one a late or
        // duplicated datagram of the previous put (an ACK of its last block, the
        // answer to a repeated request) would be taken as the answer to this
        // request, and the file would end with 2015 or go to the wrong session.
        if (const int opened = m_channel.Open(); opened != NET_OK) return opened;

        BuildRequest(remoteName);
        m_dest.sin_family = AF_INET;
        m_dest.sin_port = htons(requestPort);
        // An address that is no dotted-decimal text gets nothing sent; the put
        // then ends by its timeouts, as any unanswered request does.
        m_destValid = ::inet_pton(AF_INET, TargetAddress.c_str(), &m_dest.sin_addr) == 1;
        SendLast();

        m_file = OpenLocalFile(localName);
        if (!m_file.Valid()) return TFTP_FILE_REOPEN;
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

    // Reads and sends the next block; 0 or TFTP_FILE_READ.
    int SendNextBlock() {
        std::array<uint8_t, TFTP_BLOCK_SIZE> block{};
        bool atEnd = false;
        const long count = ReadBlock(m_file.Get(), block.data(), atEnd);
        if (count < 0) return TFTP_FILE_READ;
        m_bytesRead += static_cast<int32_t>(count);
        if (count < static_cast<long>(TFTP_BLOCK_SIZE) && atEnd) m_state = PutState::LastBlockSent;
        ++m_block;
        PutU16(m_send.data(), 3);
        // The packet carries the low 16 bits; the count itself goes on, so a
        // 65536th block is answered with a number that no longer matches.
        PutU16(m_send.data() + 2, static_cast<unsigned>(m_block) & 0xFFFFu);
        std::memcpy(m_send.data() + 4, block.data(), static_cast<std::size_t>(count));
        m_sendLen = 4 + static_cast<std::size_t>(count);
        SendLast();
        ShowBytes();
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
            sockaddr_in from{};
            const ssize_t got = m_channel.ReceiveFrom(recv.data(), recv.size(), from);
            if (got < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                return TFTP_WAIT_FAILED;
            }
            // Transfer identifiers: only the module, and once its transfer port
            // is known, only that port.
            if (from.sin_family != AF_INET || from.sin_addr.s_addr != m_dest.sin_addr.s_addr) continue;
            if (m_state != PutState::WaitingForAnswer && from.sin_port != m_dest.sin_port) continue;

            const auto length = static_cast<std::size_t>(got);
            if (length < 2) continue;
            const uint8_t opcode = recv[1];  // the first byte is not examined
            if (opcode == 5 && length >= 4) {
                m_reply.code = static_cast<int>(GetU16(recv.data() + 2));
                const auto* text = reinterpret_cast<const char*>(recv.data() + 4);
                m_reply.text.assign(text, ::strnlen(text, length - 4));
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
                m_dest.sin_port = from.sin_port;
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
                m_file.Reset();
                ShowBytes();
                return NET_OK;
            }
            }
        }
    }

    DatagramChannel& m_channel;
    TftpErrorReply& m_reply;
    TransferDisplay& m_display;
    std::array<uint8_t, NET_BUFFER_SIZE> m_send{};
    std::size_t m_sendLen = 0;
    sockaddr_in m_dest{};
    bool m_destValid = false;
    UniqueFd m_file;
    long long m_fileSize = 0;
    int32_t m_block = 0;
    int32_t m_bytesRead = 0;
    int m_retry = 0;
    PutState m_state = PutState::WaitingForAnswer;
};

}  // namespace

int TftpPutThrough(DatagramChannel& channel, const std::string& command, TftpErrorReply& reply,
                   TransferDisplay& display, uint16_t requestPort) {
    TftpPutRun run(channel, reply, display);
    return run.Run(command, requestPort);
}

int TftpPutToPort(const std::string& command, TftpErrorReply& reply, TransferDisplay& display, uint16_t requestPort) {
    TransferSocketChannel channel;
    return TftpPutThrough(channel, command, reply, display, requestPort);
}

int TftpPut(const std::string& command, TftpErrorReply& reply, TransferDisplay& display) {
    return TftpPutToPort(command, reply, display, TFTP_PORT);
}
