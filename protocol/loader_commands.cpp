#include "protocol/loader_commands.h"

#include <array>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "protocol/transact.h"
#include "serial/serial_port.h"

namespace {

constexpr std::array<uint8_t, 5> kBootRequest{0x02, 0x53, 0x00, 0x01, 0x42};
constexpr std::array<uint8_t, 5> kVersionRequest{0x02, 0x53, 0x00, 0x01, 0x56};
constexpr unsigned kVersionRequestTries = 100;

// The reader gathers into a buffer of this size; a frame must leave room for
// the terminating zero of its text, so at most 95 payload bytes are taken.
constexpr unsigned kReplyBuffer = 100;
constexpr unsigned kReadChunk = 10;
constexpr unsigned kFrameHead = 4;

// Lower-case hexadecimal without leading zeros ("0" for 0).
std::string Hex(uint32_t value)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    do {
        text.insert(text.begin(), kDigits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    return text;
}

bool WriteAll(ComPort* port, const uint8_t* bytes, size_t count)
{
    return port != nullptr && WriteComBytes(port, bytes, static_cast<unsigned>(count));
}

// 02 46 00 N and the payload, in one write.
bool WriteFlashRequest(ComPort* port, const std::string& payload)
{
    if (payload.size() > 0xFF) {
        return false;
    }
    std::vector<uint8_t> request{0x02, 0x46, 0x00, static_cast<uint8_t>(payload.size())};
    request.insert(request.end(), payload.begin(), payload.end());
    return WriteAll(port, request.data(), request.size());
}

bool ReplyBeginsWith(ComPort* port, unsigned polls, const char* expected)
{
    std::string text;
    return ReadLoaderReply(port, polls, text) && text.rfind(expected, 0) == 0;
}

}  // namespace

bool RequestLoaderBoot(ComPort* port)
{
    return WriteAll(port, kBootRequest.data(), kBootRequest.size());
}

bool SendLoaderVersionRequest(ComPort* port)
{
    if (port == nullptr) {
        return false;
    }
    uint8_t none[4] = {};
    return Transact(port, kVersionRequest.data(), static_cast<unsigned>(kVersionRequest.size()), none, 0,
                    kVersionRequestTries);
}

bool SendLoadBlockHeader(ComPort* port, uint16_t length)
{
    const std::array<uint8_t, 8> header{0x03, 0x4D, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length),
                                        0x2E, 0x1C, 0x00, 0x00};
    return WriteAll(port, header.data(), header.size());
}

bool ReadLoaderReply(ComPort* port, unsigned polls, std::string& text)
{
    text.clear();
    if (port == nullptr) {
        return false;
    }
    // Room for one whole read past the limit, so a read never needs cutting.
    std::array<uint8_t, kReplyBuffer + kReadChunk> buffer{};
    unsigned gathered = 0;
    unsigned expected = 0;  // 0: the length is not known yet
    bool gathering = true;
    for (unsigned left = polls; left > 1; --left) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!gathering) {
            continue;
        }
        unsigned got = 0;
        ReadComBytes(port, buffer.data() + gathered, kReadChunk, got);
        gathered += got > kReadChunk ? kReadChunk : got;
        if (expected == 0 && gathered >= kFrameHead) {
            expected = kFrameHead + ((unsigned{buffer[2]} << 8) | buffer[3]);
        }
        if (expected == 0) {
            continue;
        }
        if (expected >= kReplyBuffer || gathered > expected) {
            // Too long for the buffer, or more came than the frame holds: not
            // taken. The loader's text cannot be trusted to be this reply's.
            gathering = false;
            continue;
        }
        if (gathered == expected) {
            const char* payload = reinterpret_cast<const char*>(buffer.data() + kFrameHead);
            text.assign(payload, strnlen(payload, expected - kFrameHead));
            return true;
        }
    }
    return false;
}

std::string LoaderEraseText(uint32_t size)
{
    return "E0x" + Hex(kLoaderFlashBase) + ", 0x" + Hex(size);
}

std::string LoaderWriteText(uint32_t address, uint32_t length)
{
    return "W0x" + Hex(address) + ", 0x0000" + Hex(length);
}

bool EraseLoaderFlash(ComPort* port, uint32_t size, unsigned polls)
{
    return WriteFlashRequest(port, LoaderEraseText(size)) && ReplyBeginsWith(port, polls, kLoaderEraseReply);
}

bool WriteLoaderFlash(ComPort* port, uint32_t address, uint32_t length, unsigned polls)
{
    return WriteFlashRequest(port, LoaderWriteText(address, length)) && ReplyBeginsWith(port, polls, kLoaderWriteReply);
}
