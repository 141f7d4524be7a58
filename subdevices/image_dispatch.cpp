// Which FPGA and decoder steps follow the controller step of a serial run,
// chosen by the beginning of the device text (first match in table order).
#include <string>
#include <string_view>

#include "subdevices/image_step.h"
#include "workflows/update_run.h"

namespace {

enum class Line3Step { None, Swid, Vers, SubdeviceS, SubdeviceG, SubdeviceFpga, LoaderDecoder };

struct ImageStepRow {
    std::string_view prefix;
    bool fpgaOverController;  // header line 2
    Line3Step line3;          // header line 3
};

// Longer names before the shorter ones they begin with ("TR40A" before
// "TR40", "TR42E" and "TR42/" before "TR42").
constexpr ImageStepRow kImageSteps[] = {
    {"TR42E", true, Line3Step::Swid},          {"TR4xA", true, Line3Step::Swid},
    {"TR40A", true, Line3Step::Swid},          {"TR57", true, Line3Step::None},
    {"TR44", false, Line3Step::Vers},          {"TR47", false, Line3Step::Vers},
    {"TR42/", false, Line3Step::Vers},         {"TR40", false, Line3Step::Vers},
    {"TQ42", false, Line3Step::SubdeviceS},    {"TQ44", false, Line3Step::SubdeviceS},
    {"TQ40", false, Line3Step::SubdeviceS},    {"TQ48", false, Line3Step::SubdeviceFpga},
    {"TQ724", false, Line3Step::SubdeviceG},   {"TQ70", false, Line3Step::SubdeviceG},
    {"TR02", false, Line3Step::LoaderDecoder}, {"TR42", false, Line3Step::LoaderDecoder},
};

const ImageStepRow* RowOf(const std::string& device)
{
    for (const ImageStepRow& row : kImageSteps) {
        if (device.compare(0, row.prefix.size(), row.prefix) == 0) {
            return &row;
        }
    }
    return nullptr;
}

}  // namespace

StepEnd RunImageSteps(StepContext& ctx, ModuleTarget& module)
{
    const ImageStepRow* row = RowOf(module.m_strDevice);
    if (row == nullptr) {
        return StepEnd::Report;
    }
    if (row->fpgaOverController) {
        const StepEnd end = RunControllerFpgaStep(ctx, module).end;
        if (end != StepEnd::Continue) {
            return end;
        }
    }
    switch (row->line3) {
    case Line3Step::Swid: return RunDecoderStep(ctx, module, DecoderVariant::Swid).end;
    case Line3Step::Vers: return RunDecoderStep(ctx, module, DecoderVariant::Vers).end;
    case Line3Step::SubdeviceS: return RunDecoderStep(ctx, module, DecoderVariant::SubdeviceS).end;
    case Line3Step::SubdeviceG: return RunDecoderStep(ctx, module, DecoderVariant::SubdeviceG).end;
    case Line3Step::SubdeviceFpga: return RunSubdeviceFpgaStep(ctx, module).end;
    case Line3Step::LoaderDecoder: return RunLoaderDecoderStep(ctx, module).end;
    case Line3Step::None: return StepEnd::Report;
    }
    return StepEnd::Report;
}
