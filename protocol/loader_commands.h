#pragma once
// The flash loader of the TR02 and TR42 MPEG decoders, reached through the
// controller's pass-through. Requests and replies are frames: a frame byte, a
// command byte, a 16-bit length (most significant byte first) and the payload;
// the loader's replies carry a text. Free functions, port first; none retries
// and none shows a message. A null port fails without sending.
#include <cstdint>
#include <string>

class ComPort;

// Flash address of the first decoder image byte.
inline constexpr uint32_t kLoaderFlashBase = 0x2C020000;
// Reply texts the loader begins its answers with.
inline constexpr const char* kLoaderBootReply = "BTL:: BootLoader Version:";
inline constexpr const char* kLoaderEraseReply = "FLM:: Erase Flash from:";
inline constexpr const char* kLoaderLoadedReply = "Prog loaded in RAM Start:";
inline constexpr const char* kLoaderWriteReply = "FLM:: Write Flash from";

// 02 53 00 01 42 in one write; true when all 5 bytes were written.
bool RequestLoaderBoot(ComPort* port);
// 02 53 00 01 56 (the installed version follows as plain text, no frame).
bool SendLoaderVersionRequest(ComPort* port);
// 03 4D HH LL 2E 1C 00 00: the next `length` bytes are one block for the
// loader's RAM. True when all 8 bytes were written.
bool SendLoadBlockHeader(ComPort* port, uint16_t length);

// Reads one reply frame within `polls` (at most polls - 1 reads of up to 10
// bytes, 1 ms apart). True with the payload as text when exactly 4 + P bytes
// came. A read that goes past the frame, or a frame of more than 95 payload
// bytes, is not taken: gathering stops and the result is false at the poll limit.
bool ReadLoaderReply(ComPort* port, unsigned polls, std::string& text);

// The request texts (payloads) as they go on the line.
std::string LoaderEraseText(uint32_t size);
std::string LoaderWriteText(uint32_t address, uint32_t length);

// Erase from kLoaderFlashBase for `size` bytes; true when the reply's text
// begins with kLoaderEraseReply (exact case).
bool EraseLoaderFlash(ComPort* port, uint32_t size, unsigned polls);
// Write the block in the loader's RAM to flash at `address`; true when the
// reply's text begins with kLoaderWriteReply.
bool WriteLoaderFlash(ComPort* port, uint32_t address, uint32_t length, unsigned polls);
