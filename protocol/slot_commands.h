#pragma once
// Requests forwarded by a TQ13A/TQ13B base unit to the module in one of its
// slots, and the version request sent to a directly attached module.
//
// A forward request is the bytes 00, slot, command, payload length + 2, reply
// length r, the wait in units of the command, then the payload; the base unit
// relays the module's r bytes followed by the slot number. Which request a
// module gets depends on its type id (the slot type table). Free functions,
// port first; a null port fails without sending. None shows a message, except
// SendSlotSubdeviceChecksum for an old base unit.
#include <cstdint>
#include <string>

class ComPort;

// Forward command bytes; the wait of S is counted in units of 10 000 ms, the
// others in units of 100 ms.
inline constexpr uint8_t SLOT_FWD_P = 0x50;
inline constexpr uint8_t SLOT_FWD_Q = 0x51;
inline constexpr uint8_t SLOT_FWD_T = 0x54;
inline constexpr uint8_t SLOT_FWD_S = 0x53;

// Writes the forward request (after a purge of the input) and collects r + 1
// bytes within wait + 1001 tries; true when they came and the last one is the
// slot number. `reply` must hold replyLength + 5 bytes; it receives the
// replyLength + 1 bytes that came (zeros where none came). A payload of 0 or
// more than 249 bytes, a reply length above 254 or a null buffer fails
// without sending.
bool SlotTransact(ComPort* port, uint8_t slot, uint8_t command, const uint8_t* payload, unsigned payloadLength,
                  uint8_t* reply, unsigned replyLength, unsigned waitMs);

// Version texts begin "Ver.:"; "Ver.: ?.??" when unreadable, "Ver.: n.a."
// (slot form only) when the type has no version request. `raw`, when given,
// must hold 33 bytes.
std::string ReadSlotVersionText(ComPort* port, uint8_t slot, uint8_t typeId, uint8_t* raw, bool extended);
std::string ReadVersionText(ComPort* port, uint8_t typeId, uint8_t* raw);
// The tries ReadSlotVersionText can spend on a module that stays silent.
unsigned SlotVersionReadTries(uint8_t typeId, bool extended);

// The tries of a forward request with this wait when no reply comes.
unsigned SlotRequestTries(unsigned waitMs);

bool SwitchSlotToBoot(ComPort* port, uint8_t slot, uint8_t typeId);
// The tries of the boot switch of `typeId` when the module stays silent to
// the last (both of its requests run out); 0 for a type without a request.
unsigned SlotBootSwitchTries(uint8_t typeId);
// ERASE_NO_REPLY (flash_commands.h) when no valid reply came, otherwise the
// module's result byte: "." erased, anything else its error code (a byte 0x01
// included).
int EraseSlotFlash(ComPort* port, uint8_t slot, uint8_t typeId, bool extended);
bool ConnectSlotBootLoader(ComPort* port, uint8_t slot, uint8_t typeId, bool extended);

// Sub-device (MPEG decoder or FPGA) image transfer through the base unit.
// `controllerVersion` is the slot module's version number (1.05 gives 105).
bool SetSlotSubdeviceUpdateMode(ComPort* port, uint8_t slot, uint8_t typeId, int controllerVersion);
bool SendSlotSubdeviceLength(ComPort* port, uint8_t slot, uint32_t length, uint8_t typeId, int controllerVersion);
bool SendSlotSubdeviceBlock(ComPort* port, uint8_t slot, const uint8_t* data, unsigned length, unsigned waitMs,
                            uint8_t typeId, int controllerVersion);
// `baseVersion` is the base unit's 3-byte version (m_baseVersion). An old base
// unit (2.21 or lower) cannot relay the module's verdict: the information box
// goes through `notice` and the check counts as passed.
using SlotNoticeBox = void (*)(void* context, const std::string& text, const std::string& caption);
bool SendSlotSubdeviceChecksum(ComPort* port, uint8_t slot, uint32_t checksum, unsigned waitMs,
                               const uint8_t* baseVersion, SlotNoticeBox notice, void* context);
bool EraseSlotSubdevice(ComPort* port, uint8_t slot, uint8_t typeId);
