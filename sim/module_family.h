#pragma once
// Which erase request a module's boot loader answers, by the module's type and
// boot-loader version: the device side's own table of its families.
#include <cstdint>
#include <string>

#include "sim/boot_loader.h"

namespace sim {

EraseKind EraseKindOfModule(const std::string& type, uint8_t bootMajor);

}  // namespace sim
