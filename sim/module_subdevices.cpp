/*
 * Builds live handlers for the optional parts of a module, and names the matching demo images,
 * from one shared description. AddSubdevices makes a handler from each configuration that is set,
 * gives it the reporter and then plugs it into the module; NameDemoImages walks the same four
 * options for the demo tree. An unset option adds no handler and leaves the tree as it was.
 */
#include "sim/module_subdevices.h"

#include <memory>

namespace sim {

void AddSubdevices(ModuleEmulator& module, const ModuleSubdevices& subdevices, const ImageReporter& reporter)
{
    if (subdevices.fpga) {
        auto handler = std::make_shared<FpgaHandler>(*subdevices.fpga);
        handler->SetReporter(reporter);
        module.AddHandler(handler);
    }
    if (subdevices.decoder) {
        auto handler = std::make_shared<PassThroughDecoder>(*subdevices.decoder);
        handler->SetReporter(reporter);
        module.AddHandler(handler);
    }
    if (subdevices.flashLoader) {
        auto handler = std::make_shared<LoaderDecoder>(*subdevices.flashLoader);
        handler->SetReporter(reporter);
        module.AddHandler(handler);
    }
    if (subdevices.tq) {
        auto handler = std::make_shared<TqSubdeviceHandler>(*subdevices.tq);
        handler->SetReporter(reporter);
        module.AddHandler(handler);
        module.Config().restartsAsleep = true;
    }
}

void NameDemoImages(const ModuleSubdevices& subdevices, DemoTreeOptions& tree)
{
    if (subdevices.fpga) {
        tree.line2Image = MakeDemoImage(DemoImageKind::Fpga);
    }
    if (subdevices.decoder) {
        tree.line3Image = MakeDemoImage(subdevices.decoder->kind == DecoderKind::Vers ? DemoImageKind::Vers
                                                                                      : DemoImageKind::Swid);
    }
    if (subdevices.flashLoader) {
        tree.line3Image = MakeDemoImage(DemoImageKind::Loader);
    }
    if (subdevices.tq) {
        const uint8_t id = subdevices.tq->id;
        tree.line3Image = MakeDemoImage(id == 'S'   ? DemoImageKind::SubdeviceS
                                        : id == '^' ? DemoImageKind::SubdeviceFpga
                                                    : DemoImageKind::SubdeviceG);
    }
}

}  // namespace sim
