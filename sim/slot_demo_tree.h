#pragma once
// Sample update folders for the modules seated in an emulated base unit: one
// folder per slot module type, as a technician's tree beside the program has
// them (.\TQ424_, .\TQ70__, .\TQ49M_2 ...), each with an older, the current
// and a newer version of synthetic firmware for that module.
//
// For extended modules the records are laid out so that many of them cross a
// 64-byte page, and every file carries an address record and a start record
// (type 05), so the demo shows the whole slot programming path.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "sim/base_unit_emulator.h"

namespace sim {

// The folder a slot module's files are looked up in (without ".\"): its type
// and "_"; a TQ49M known by its id always "TQ49M_2", one found by the probe
// "TQ49M_" and its hardware revision.
std::string SlotDemoDirName(const SlotModuleConfig& module, bool probed);

// Whether the module can be updated through the base unit (it has a boot switch).
bool SlotModuleUpdatable(const SlotModuleConfig& module);

// The sub-device image a module's data files name in header line 3 (in the
// tree's MPEGDecoder folder): for a module with a sub-device (MPEG decoder of
// TQ424, TQ40, TQ724, TQ70; FPGA of TQ48) whose version is set, an image one
// version above it, e.g. "TQ48$1_05.bin" for "v1.04"; "" otherwise.
std::string SlotDemoImageName(const SlotModuleConfig& module);
// "v1.04" gives "v1.05" (a leading "v" or "V" kept); "" when it is no version.
std::string SlotDemoNextSubdeviceVersion(const std::string& installed);

// One update data file for the module: the header lines (type, no FPGA, the
// sub-device image of SlotDemoImageName or none) and `firmwareBytes` of
// synthetic firmware that carries `version` (see DemoFirmwareVersion), "\n"
// line ends.
std::string SlotDemoUpdateFile(const SlotModuleConfig& module, std::array<uint8_t, 2> version,
                               size_t firmwareBytes = 2048);

// Writes the folders of every seated, updatable module of `unit` under `root`.
// A module found only by the probe gets the folder of what it reports. False
// with `error` set on failure.
bool WriteBaseUnitDemoTree(const std::string& root, const BaseUnitConfig& unit, std::string& error);

}  // namespace sim
