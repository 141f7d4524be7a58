#pragma once
// The identification of a directly attached module and of a base unit, as
// the device field shows them.
#include <array>
#include <cstdint>
#include <string>

#include "workflows/step_context.h"

// "%s V%x.%02x" of a type and a software version.
std::string DeviceText(const std::string& name, unsigned major, unsigned minor);

// Reads type, software and boot-loader version of the module on ctx.port and
// shows "%s V%x.%02x" in the device field (module.m_strDevice); false (target
// and field unchanged) when a query fails. Counts the identification in
// module.identifications.
bool IdentifyModule(StepContext& ctx, ModuleTarget& module);
