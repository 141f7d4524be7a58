#pragma once
// The sub-devices a module carries besides its controller, as the module
// families pair them: an FPGA behind the controller, an MPEG decoder behind
// its pass-through (text commands, "VERS", or the flash-loader decoder), or a
// TQ module's own sub-device ("S", "^", "g"). trtq-sim and the tests build a
// module of any family from one of these, so both serve the same device.
#include <optional>

#include "sim/decoder_emulator.h"
#include "sim/demo_tree.h"
#include "sim/fpga_emulator.h"
#include "sim/image_report.h"
#include "sim/loader_decoder_emulator.h"
#include "sim/module_emulator.h"

namespace sim {

struct ModuleSubdevices {
    std::optional<FpgaConfig> fpga;
    std::optional<DecoderConfig> decoder;
    std::optional<LoaderDecoderConfig> flashLoader;
    std::optional<TqSubdeviceConfig> tq;
};

// Plugs the sub-devices into `module` (after its boot loader), each telling
// `reporter` about the images it receives. A TQ sub-device makes the module
// come back from its restarts asleep at 2400 baud.
void AddSubdevices(ModuleEmulator& module, const ModuleSubdevices& subdevices, const ImageReporter& reporter);

// The images the demo update files name for these sub-devices: the FPGA
// behind the controller in line 2, a decoder or TQ sub-device in line 3.
void NameDemoImages(const ModuleSubdevices& subdevices, DemoTreeOptions& tree);

}  // namespace sim
