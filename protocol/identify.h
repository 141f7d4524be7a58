#pragma once
// Identification and connection commands: module type and protocol variant,
// versions, alive check, speed negotiation, and the base unit's own commands.
// Free functions, port first; a null port or buffer fails without sending.
#include <cstdint>

class ComPort;

// Type buffer: at least 9 bytes; the 5 type characters are written, followed
// by a terminating zero. Sets or clears g_extendedProtocol.
bool GetModuleType(ComPort* port, char* type);
bool GetSoftwareVersion(ComPort* port, uint8_t* version);     // 2 bytes: major, minor
bool GetBootloaderVersion(ComPort* port, uint8_t* version);   // 2 bytes
bool GetHardwareRevision(ComPort* port, uint8_t* revision);   // 1 byte
bool CheckModuleAlive(ComPort* port);
bool SyncModule(ComPort* port);
// Raises the line speed as far as module and port allow; true when the module
// answers with the same type (first 4 characters of `type`) afterwards, at
// whatever speed. Shows a box when the port refuses a speed.
bool SetHighSpeed(ComPort* port, const char* type);
// Puts a module that a speed negotiation left above 19200 back to 19200 with
// the same request the negotiation falls back with, and the port with it, so
// that the next program to open the port finds the module where it starts.
// Sends nothing when the port already runs at 19200; true when both ends are
// at 19200 (acknowledged by the module).
bool RestoreDefaultSpeed(ComPort* port);

bool GetBaseUnitVersion(ComPort* port, uint8_t* version);  // 3 bytes
bool GetBaseUnitSlots(ComPort* port, uint8_t* slotIds);    // 9 bytes
bool SelectSlot(ComPort* port, uint8_t slot);              // 0 deselects every slot
// Stores 9 (true) or 8 (false), then deselects every slot.
bool GetBaseUnitSlotCount(ComPort* port, uint8_t& slotCount);
