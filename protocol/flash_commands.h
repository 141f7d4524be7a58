#pragma once
// Commands of the Update workflow: the controller's boot loader (text
// records), sub-devices addressed by a module type id (byte frames) and an
// MPEG decoder behind the controller's pass-through (plain text). Each is one
// fixed exchange; none retries and none shows a message. A null port fails
// without sending.
#include <array>
#include <cstdint>
#include <string>

class ComPort;

// ---- Controller commands ---------------------------------------------------
bool SetFpgaUpdateMode(ComPort* port);
bool SetDecoderPassThrough(ComPort* port);
// Leaves in `version` the two reply bytes as they stand after the exchange,
// whatever its outcome (bytes that did not come keep their previous value).
// True when both bytes came.
bool ReadFpgaVersion(ComPort* port, std::array<uint8_t, 2>& version);
// True when the boot loader acknowledged ("." behind the echo of the request).
bool WriteApplChecksum(ComPort* port);
bool ResetController(ComPort* port);

// Result of one record: no reply in time, or the byte the boot loader answered
// ("." accepted, anything else its error letter).
inline constexpr int RECORD_TIMEOUT = -1;
// Sends one record: as read (line feed included) or as built by the tool (no
// line end). The reply form follows IsExtendedProtocol().
int SendFirmwareRecord(ComPort* port, const std::string& record);
// Result of an erase request: no reply in time, or the byte the module
// answered ("." erased, anything else its error code; 0x01 included).
inline constexpr int ERASE_NO_REPLY = -1;
// Standard protocol: the end record line as read; no reply. True when written.
bool SendEndRecord(ComPort* port, const std::string& line);

// ---- Sub-device commands (byte frames) ------------------------------------
bool SetSubdeviceUpdateMode(ComPort* port, uint8_t moduleTypeId);
bool SendSubdeviceBlock(ComPort* port, const uint8_t* data, unsigned count, unsigned wait);
bool SendSubdeviceLength(ComPort* port, uint32_t length);
bool SendSubdeviceChecksum(ComPort* port, uint32_t value, unsigned wait);
bool EraseSubdevice(ComPort* port, uint8_t moduleTypeId);

// ---- Decoder commands (through the controller's pass-through) -------------
void QueryDecoderName(ComPort* port);
inline constexpr unsigned kSwidReplyLength = 19;
// `reply` receives what came (kSwidReplyLength bytes when the result is true).
bool QuerySwid(ComPort* port, std::array<uint8_t, kSwidReplyLength + 4>& reply);
bool BootSwidDecoder(ComPort* port);
bool RestartDecoderForUpdate(ComPort* port);
bool SendDecoderStartcode(ComPort* port);
bool SendDecoderLong(ComPort* port, uint32_t value);
// True when the decoder answered "VERS" with `expected` within 200 polls.
bool QueryDecoderVersion(ComPort* port, const std::string& expected);

// Progress texts a decoder sends after its image.
bool WaitDataOk(ComPort* port);
bool WaitNewCodeProgramming(ComPort* port);
bool WaitProgrammingComplete(ComPort* port);
bool WaitNewCodeRunning(ComPort* port);
bool WaitDecoderRunning(ComPort* port);
