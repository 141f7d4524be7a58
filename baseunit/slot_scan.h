#pragma once
// What sits in a slot of the base unit: the slot type table, and the probe
// for modules whose id the table does not know.
#include <cstdint>
#include <string>

class ComPort;

// A slot's module as the scan sees it. `directory` is its update directory
// relative to the program directory, written as the update trees name it
// (".\\TQ424_", ".\\TQ70__", ".\\TQ49M_2").
struct SlotType {
    std::string type;  // five characters, or "empty"
    bool updatable = false;
    bool extended = false;
    std::string directory;
};

// The type text of a slot with no known module.
inline constexpr const char* kEmptySlotType = "empty";

// The slot type table. Ids it does not know (0x00, 0x41, 0x5B, ...) give
// "empty", not updatable, not extended: the scan then probes the slot.
SlotType LookUpSlotType(uint8_t id);

// Asks the module in `slot` itself what it is: the legacy type query, the
// revision of a TQ49M, or the extended type query of another family. On
// success `id` becomes 0 (the slot's version is then read like that of a
// module of id 0); otherwise the result is "empty" and `id` is unchanged.
SlotType ProbeSlotModule(ComPort* port, uint8_t slot, uint8_t& id);
