// The FPGA steps: over the controller (header line 2; TR42E, TR4xA, TR40A,
// TR57), the image going to the FPGA in blocks of 64 bytes through the
// controller, followed by the CRC-16 of the whole image for the FPGA to
// check; and as the TQ48's own sub-device "^" (header line 3) at 2400 baud,
// the image at 19200 once the FPGA is in update mode. Both are rows of the
// sub-device recipe table.
#include <string>

#include "subdevices/image_step.h"
#include "workflows/update_run.h"

namespace {

constexpr const char* kStep = "fpga";

// The opening of either variant, then its programming.
StepFlow RunFpgaStep(StepContext& ctx, ModuleTarget& module, FpgaVariant variant)
{
    const bool over = variant == FpgaVariant::OverController;
    const FrameRecipe recipe = over ? FrameRecipe::ControllerFpga : FrameRecipe::SubdeviceFpga;
    ImageOpening opening = OpenImageStep(ctx, module, over ? ImageStepKind::FpgaOverController : ImageStepKind::Line3,
                                         RecipeRestartWait(recipe));
    if (!opening.go) {
        return Recorded(ctx, kStep, opening.flow);
    }
    return UpdateFpga(ctx, module, variant, opening.path);
}

}  // namespace

StepFlow UpdateFpga(StepContext& ctx, ModuleTarget& module, FpgaVariant variant, const std::string& path)
{
    return Recorded(ctx, kStep,
                    variant == FpgaVariant::Subdevice ? UpdateSubdeviceFpga(ctx, module, path)
                                                      : UpdateControllerFpga(ctx, module, path));
}

StepFlow UpdateControllerFpga(StepContext& ctx, ModuleTarget& module, const std::string& path)
{
    return ProgramByRecipe(ctx, module, FrameRecipe::ControllerFpga, path);
}

StepFlow UpdateSubdeviceFpga(StepContext& ctx, ModuleTarget& module, const std::string& path)
{
    return ProgramByRecipe(ctx, module, FrameRecipe::SubdeviceFpga, path);
}

StepFlow RunControllerFpgaStep(StepContext& ctx, ModuleTarget& module)
{
    return RunFpgaStep(ctx, module, FpgaVariant::OverController);
}

StepFlow RunSubdeviceFpgaStep(StepContext& ctx, ModuleTarget& module)
{
    return RunFpgaStep(ctx, module, FpgaVariant::Subdevice);
}
