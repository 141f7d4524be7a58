// The opening every FPGA and decoder step shares: the question after a failed
// controller step, the header line test, and the wait for the controller's
// restart with its Escape question.
#include "subdevices/image_step.h"

#include <array>
#include <cstdio>
#include <functional>
#include <string>

#include "protocol/flash_commands.h"
#include "protocol/slot_commands.h"
#include "serial/serial_port.h"
#include "subdevices/image_file.h"
#include "updatefiles/update_data_file.h"
#include "workflows/identify_module.h"
#include "workflows/update_run.h"

namespace {

// The sub-device frames carry the image in blocks of this size, each
// confirmed within this many milliseconds.
constexpr size_t kImageBlock = 64;
constexpr unsigned kImageBlockWait = 2000;
constexpr const char* kNotRunning = "TQ-Module is not running after Update !!!";
constexpr const char* kUnreadableVersion = "Ver.: ?.??";
constexpr int kVersionReads = 3;

// One row per manner of waiting: steps before and after the line is set back
// to 19200 baud, the length of a step, and whether the module is identified
// afterwards.
struct RestartWaitRow {
    RestartWait wait;
    bool slowLineFirst;   // 19200 baud and purge before the first step
    unsigned stepsBefore; // steps before the line is set back (positions 1..n)
    unsigned stepsAfter;  // steps after it (positions from n + 2)
    unsigned stepMs;
    bool identify;
};

constexpr RestartWaitRow kRestartWaits[] = {
    {RestartWait::Controller, false, 50, 49, 50, true},
    {RestartWait::Subdevice220, false, 100, 0, 220, false},
    {RestartWait::Subdevice120, false, 100, 0, 120, false},
    {RestartWait::Loader, true, 100, 0, 35, true},
};

std::string WithDevice(const char* format, const std::string& device)
{
    char text[400];
    std::snprintf(text, sizeof text, format, device.c_str());
    return text;
}

}  // namespace

std::string MpegAbortQuestion(const ModuleTarget& module)
{
    return WithDevice("Do you wish to abbort the %s MPEG-Update ?", module.m_strDevice);
}

StepFlow WaitForControllerRestart(StepContext& ctx, ModuleTarget& module, RestartWait wait,
                                  const std::string& abortQuestion)
{
    const RestartWaitRow* row = &kRestartWaits[0];
    for (const RestartWaitRow& r : kRestartWaits) {
        if (r.wait == wait) {
            row = &r;
        }
    }
    ctx.ui.SetStatusText("waiting for controller reset...");
    ctx.ui.SetProgress(0);
    ctx.ui.Repaint();
    if (row->slowLineFirst) {
        SetComBaudRate(ctx.port, kDefaultBaud);
        PurgeComInput(ctx.port);
    }
    // Each step looks at Escape, pauses and moves the bar; No to the question
    // goes on waiting.
    auto step = [&](int position) {
        if (EscapeAndAbort(ctx, abortQuestion)) {
            return false;
        }
        ctx.ui.Sleep(row->stepMs);
        ctx.ui.SetProgress(position);
        return true;
    };
    for (unsigned i = 1; i <= row->stepsBefore; ++i) {
        if (!step(static_cast<int>(i))) {
            return StepFlow::Did(StepEnd::Stop, StepOutcome::Aborted);
        }
    }
    if (row->stepsAfter > 0) {
        SetComBaudRate(ctx.port, kDefaultBaud);
        PurgeComInput(ctx.port);
        for (unsigned i = 0; i < row->stepsAfter; ++i) {
            if (!step(static_cast<int>(row->stepsBefore + 2 + i))) {
                return StepFlow::Did(StepEnd::Stop, StepOutcome::Aborted);
            }
        }
    }
    if (row->identify && !IdentifyModule(ctx, module)) {
        return FailWith(ctx, kNoSoftwareVersionAfterRestart, StepEnd::Stop, 21);
    }
    return StepFlow::Go();
}

ImageOpening OpenImageStep(StepContext& ctx, ModuleTarget& module, ImageStepKind kind, RestartWait wait)
{
    const bool fpga = kind == ImageStepKind::FpgaOverController;
    const std::string& line = fpga ? ctx.run.line2 : ctx.run.line3;
    ImageOpening opening;
    // No image: the FPGA step gives way to the decoder step; a line-3 step
    // has nothing after it but the report.
    const StepFlow noImage = StepFlow::Go(fpga ? StepEnd::Continue : StepEnd::Report);
    if (!line.empty() && line[0] == ';') {
        opening.flow = noImage;
        return opening;
    }
    if (ctx.run.AnyFailure()) {
        const char* question =
            fpga ? "The Flash-Update of %s is failed! \n Do you want to start FPGA-Update nevertheless?"
                 : "The Flash-Update of %s is failed! \n Do you want to start MPEG-Update nevertheless?";
        if (ctx.ui.AskQuestion(WithDevice(question, module.m_strDevice)) != BoxAnswer::Yes) {
            opening.flow = StepFlow::Did(StepEnd::Report, StepOutcome::Declined);
            return opening;
        }
    }
    if (line.size() < 4) {
        opening.flow = noImage;
        return opening;
    }
    opening.path = ImagePathOf(line);
    if (ctx.run.restartPending != 0) {
        const char* abort = fpga ? "Do you wish to abbort the %s FPGA-Update ?" : "Do you wish to abbort the %s MPEG-Update ?";
        opening.flow = WaitForControllerRestart(ctx, module, wait, WithDevice(abort, module.m_strDevice));
        if (opening.flow.end == StepEnd::Stop) {
            return opening;
        }
    }
    opening.flow = StepFlow::Go();
    opening.go = true;
    return opening;
}

bool SendImagePieces(StepContext& ctx, ImageBytes* image, size_t pieceSize, uint64_t pieceCount,
                     const std::function<bool(const uint8_t*, size_t)>& send)
{
    std::array<uint8_t, 128> piece{};
    pieceSize = pieceSize < piece.size() ? pieceSize : piece.size();
    uint64_t pieces = 0;
    size_t got = 0;
    do {
        got = image->Read(piece.data(), pieceSize);
        ctx.ui.SetProgress(PieceProgress(++pieces, pieceCount));
        if (!send(piece.data(), got)) {
            return false;
        }
    } while (got == pieceSize);
    return true;
}

bool SendImageBlocks(StepContext& ctx, ImageBytes* image, uint64_t blockCount, unsigned pauseAfter,
                     const std::function<void(const uint8_t*, size_t)>& account)
{
    return SendImagePieces(ctx, image, kImageBlock, blockCount, [&](const uint8_t* bytes, size_t count) {
        account(bytes, count);
        if (!SendSubdeviceBlock(ctx.port, bytes, static_cast<unsigned>(count), kImageBlockWait)) {
            return false;
        }
        if (pauseAfter != 0) {
            ctx.ui.Sleep(pauseAfter);
        }
        return true;
    });
}

bool EnterDecoderPassThrough(StepContext& ctx)
{
    SetDecoderPassThrough(ctx.port);
    ctx.ui.Sleep(2000);
    PurgeComInput(ctx.port);
    if (!SetComBaudRate(ctx.port, kDecoderBaud)) {
        return false;
    }
    PurgeComInput(ctx.port);
    return true;
}

StepFlow FailWith(StepContext& ctx, const char* text, StepEnd end, int code)
{
    ctx.ui.ShowError(text);
    return StepFlow::Did(end, StepOutcome::Failed, code);
}

StepFlow ReadTqSubdeviceVersion(StepContext& ctx, ModuleTarget& module, uint8_t typeId, std::string& raw)
{
    const std::string question = MpegAbortQuestion(module);
    for (int attempt = 0; attempt < kVersionReads; ++attempt) {
        ctx.ui.SetStatusText("waiting for controller reset...");
        ctx.ui.SetProgress(0);
        ctx.ui.Repaint();
        std::array<uint8_t, 40> answer{};
        const std::string text = ReadVersionText(ctx.port, typeId, answer.data());
        if (text != kUnreadableVersion) {
            raw.assign(reinterpret_cast<const char*>(answer.data()));
            return StepFlow::Go();
        }
        // The sub-device may still be starting: give it 20 seconds more.
        for (int i = 1; i <= 100; ++i) {
            if (EscapeAndAbort(ctx, question)) {
                return StepFlow::Did(StepEnd::Stop, StepOutcome::Aborted);
            }
            ctx.ui.Sleep(200);
            ctx.ui.SetProgress(i);
        }
    }
    return FailWith(ctx, kNotRunning);
}
