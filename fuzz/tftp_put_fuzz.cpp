// The TFTP write client against a module the fuzzer plays: every wait of the
// put either times out, fails, or brings one datagram the input describes
// (an ACK of the block the module should acknowledge, an OACK, an ACK of any
// number, an ERROR, or raw bytes), from the module's transfer port, another
// port of the module, or another host.
//
// Properties, checked at every packet the client sends and at its end:
// - the request is the WRQ of the file (name, "octet", "tsize" with the size
//   when the file is not empty) to the request port;
// - a packet sent without a new datagram is the last packet again, after a
//   timeout, at most four times;
// - a new DATA goes out only after the module's ACK of the previous block (an
//   OACK or ACK 0 for the first), from its transfer port, never after the
//   last block, and carries the next 512 bytes of the file;
// - the put succeeds only on the ACK of its last block, the file sent whole;
// - every other ending is the one the last event calls for (2011 failed wait,
//   2012 fifth timeout, 2013 ERROR with its code and text, 2015 a wrong ACK).

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "network/tftp_client.h"

namespace {

constexpr uint16_t kRequestPort = 69;
constexpr uint16_t kTransferPort = 40001;
constexpr uint16_t kOtherPort = 40002;
const uint32_t kModule = 0x7F000001;    // 127.0.0.1
const uint32_t kStranger = 0x7F000002;  // 127.0.0.2

struct Datagram {
    std::vector<uint8_t> bytes;
    uint32_t address = 0;
    uint16_t port = 0;  // host order
    unsigned Opcode() const { return bytes.size() >= 2 ? bytes[1] : 0x100; }
    bool IsAck() const { return bytes.size() >= 4 && bytes[1] == 4; }
    bool IsOack() const { return bytes.size() >= 2 && bytes[1] == 6; }
    bool IsError() const { return bytes.size() >= 4 && bytes[1] == 5; }
    unsigned Number() const { return (unsigned{bytes[2]} << 8) | bytes[3]; }
};

class NullDisplay : public TransferDisplay {
public:
    void ShowTransferStatus(const std::string&) override {}
    void SetTransferProgress(int position) override
    {
        FUZZ_CHECK(position >= 0 && position <= 100, "the progress stays within 0 to 100");
    }
};

class ScriptedModule : public DatagramChannel {
public:
    ScriptedModule(ByteReader& in, const std::string& file, const std::string& remote)
        : m_in(in), m_file(file), m_remote(remote)
    {
    }

    int Open() override { return NET_OK; }

    void SendTo(const uint8_t* data, std::size_t length, const Ipv4Endpoint& to) override
    {
        const std::vector<uint8_t> packet(data, data + length);
        const uint16_t port = to.port;
        FUZZ_CHECK(to.address == kModule, "packets go to the module only");
        if (!m_sentAny) {
            FUZZ_CHECK(packet == Request() && port == kRequestPort, "the put opens with the file's WRQ");
        } else if (!m_turn) {
            FUZZ_CHECK(m_lastWait == 0, "a packet is repeated only after a timeout");
            FUZZ_CHECK(packet == m_lastSent && port == m_lastPort, "a timeout repeats the last packet unchanged");
            ++m_repeats;
            FUZZ_CHECK(m_repeats <= 4, "at most four repeats of a packet");
        } else {
            CheckNewData(*m_turn, packet, port);
        }
        m_sentAny = true;
        m_lastSent = packet;
        m_lastPort = port;
    }

    int Wait(int) override
    {
        m_turn.reset();
        if (m_in.Empty()) return m_lastWait = 0;
        const unsigned op = m_in.Byte() % 16;
        if (op <= 2) return m_lastWait = 0;
        if (op == 3) return m_lastWait = -1;
        Datagram d;
        if (op <= 7) {
            d.bytes = {0, 4, static_cast<uint8_t>(m_block >> 8), static_cast<uint8_t>(m_block)};
        } else if (op == 8) {
            d.bytes = {0, 6};
            const std::vector<uint8_t> options = m_in.Bytes(m_in.Byte() % 16);
            d.bytes.insert(d.bytes.end(), options.begin(), options.end());
        } else if (op == 9) {
            const uint16_t number = m_in.U16();
            d.bytes = {0, 4, static_cast<uint8_t>(number >> 8), static_cast<uint8_t>(number)};
        } else if (op == 10) {
            const uint16_t code = m_in.U16();
            d.bytes = {0, 5, static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code)};
            const std::vector<uint8_t> text = m_in.Bytes(m_in.Byte() % 24);
            d.bytes.insert(d.bytes.end(), text.begin(), text.end());
        } else {
            d.bytes = m_in.Bytes(m_in.Byte() % 24);
        }
        const unsigned source = m_in.Byte() % 4;
        const uint16_t current = m_transferPort != 0 ? m_transferPort : kTransferPort;
        d.address = source == 3 ? kStranger : kModule;
        d.port = source == 2 ? (current == kTransferPort ? kOtherPort : kTransferPort) : current;
        m_pending = d;
        return m_lastWait = 1;
    }

    std::ptrdiff_t ReceiveFrom(uint8_t* buffer, std::size_t size, Ipv4Endpoint& from) override
    {
        FUZZ_CHECK(m_pending.has_value(), "a receive follows a wait that found a datagram");
        const Datagram d = *m_pending;
        m_pending.reset();
        const std::size_t n = d.bytes.size() < size ? d.bytes.size() : size;
        std::copy_n(d.bytes.begin(), n, buffer);
        from = Ipv4Endpoint{d.address, d.port};
        m_turn = d;
        return static_cast<std::ptrdiff_t>(n);
    }

    void CheckEnd(int result, const TftpErrorReply& reply) const
    {
        switch (result) {
        case NET_OK:
            FUZZ_CHECK(m_turn && m_block >= 1 && FromModule(*m_turn) && m_turn->IsAck() &&
                           m_turn->Number() == (m_block & 0xFFFF),
                       "success only on the module's ACK of the last block");
            FUZZ_CHECK(m_lastDataLength < 512 && (m_block - 1) * 512 + m_lastDataLength == m_file.size(),
                       "success only when the whole file went out");
            break;
        case TFTP_PEER_ERROR: {
            FUZZ_CHECK(m_turn && FromModule(*m_turn) && m_turn->IsError(), "2013 only for the module's ERROR");
            const auto* text = reinterpret_cast<const char*>(m_turn->bytes.data() + 4);
            FUZZ_CHECK(reply.code == static_cast<int>(m_turn->Number()) &&
                           reply.text == std::string(text, strnlen(text, m_turn->bytes.size() - 4)),
                       "the ERROR's code and text are handed back");
            break;
        }
        case TFTP_ACK_NUMBER:
            FUZZ_CHECK(m_turn && FromModule(*m_turn) &&
                           ((m_turn->IsAck() && m_turn->Number() != (m_block & 0xFFFF)) ||
                            (m_turn->IsOack() && m_block >= 1)),
                       "2015 only for an acknowledgement of another block");
            break;
        case TFTP_NO_ANSWER:
            FUZZ_CHECK(!m_turn && m_lastWait == 0 && m_repeats == 4, "2012 only at the fifth timeout");
            break;
        case TFTP_WAIT_FAILED:
            FUZZ_CHECK(m_lastWait < 0, "2011 only when the wait failed");
            break;
        default:
            FUZZ_CHECK(false, "no other result is possible here");
        }
    }

private:
    std::vector<uint8_t> Request() const
    {
        std::string wrq = std::string("\0\2", 2) + m_remote + '\0' + "octet" + '\0';
        if (!m_file.empty()) wrq += std::string("tsize") + '\0' + std::to_string(m_file.size()) + '\0';
        return {wrq.begin(), wrq.end()};
    }

    // The module's own address, and once the transfer port is known, that port.
    bool FromModule(const Datagram& d) const
    {
        return d.address == kModule && (m_transferPort == 0 || d.port == m_transferPort);
    }

    void CheckNewData(const Datagram& trigger, const std::vector<uint8_t>& packet, uint16_t port)
    {
        FUZZ_CHECK(FromModule(trigger), "only the module's datagrams move the put on");
        if (m_block == 0) {
            FUZZ_CHECK((trigger.IsAck() && trigger.Number() == 0) || trigger.IsOack(),
                       "the first block goes out after ACK 0 or an OACK");
            m_transferPort = trigger.port;
        } else {
            FUZZ_CHECK(trigger.IsAck() && trigger.Number() == (m_block & 0xFFFF),
                       "a block goes out only after the ACK of the previous one");
            FUZZ_CHECK(m_lastDataLength == 512, "nothing goes out after the last block");
        }
        FUZZ_CHECK(port == m_transferPort, "data goes to the module's transfer port");
        ++m_block;
        const std::size_t offset = (m_block - 1) * 512;
        const std::size_t length = offset < m_file.size() ? std::min<std::size_t>(512, m_file.size() - offset) : 0;
        FUZZ_CHECK(packet.size() == 4 + length && packet[0] == 0 && packet[1] == 3 &&
                       ((unsigned{packet[2]} << 8) | packet[3]) == (m_block & 0xFFFF),
                   "DATA carries the next block number");
        FUZZ_CHECK(length == 0 || std::memcmp(packet.data() + 4, m_file.data() + offset, length) == 0,
                   "DATA carries the next bytes of the file");
        m_lastDataLength = length;
        m_repeats = 0;
    }

    ByteReader& m_in;
    const std::string& m_file;
    std::string m_remote;
    bool m_sentAny = false;
    std::vector<uint8_t> m_lastSent;
    uint16_t m_lastPort = 0;
    unsigned m_repeats = 0;
    int m_lastWait = 1;
    std::optional<Datagram> m_pending;
    std::optional<Datagram> m_turn;  // the datagram of the current wait, if any
    uint16_t m_transferPort = 0;
    std::size_t m_block = 0;  // last DATA block sent
    std::size_t m_lastDataLength = 512;
};

MemoryFile g_file;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The file's size (2 bytes, up to 2600) and a pattern byte, then one
    // event per wait of the put.
    ByteReader in(data, size);
    const std::size_t fileSize = in.U16() % 2601u;
    const uint8_t pattern = in.Byte();
    std::string file(fileSize, '\0');
    for (std::size_t i = 0; i < fileSize; ++i) file[i] = static_cast<char>((i * 131 + pattern) >> 3);
    const std::string& path = g_file.Write(file);

    TargetAddress = "127.0.0.1";
    ScriptedModule module(in, file, "flash");
    NullDisplay display;
    TftpErrorReply reply;
    const int result = TftpPutThrough(module, path + " flash", reply, display, kRequestPort);
    module.CheckEnd(result, reply);
    static const bool trace = std::getenv("FUZZ_TRACE") != nullptr;
    if (trace) std::fprintf(stderr, "file of %zu bytes: result %d\n", fileSize, result);
    return 0;
}
