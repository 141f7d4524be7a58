#pragma once
// The FPGA and MPEG decoder steps of an Update run (header lines 2 and 3),
// as free functions over the step's context and the module they update.
//
//     StepContext ctx = dlg.Context(run);
//     if (RunImageSteps(ctx, module) == StepEnd::Stop) { ... }
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "workflows/step_context.h"

class ImageBytes;  // subdevices/image_file.h

// How a step ends: go on with the next step, go to the report, or end the run
// without report (its message has been shown).
enum class StepEnd : int { Continue, Report, Stop };

// Which header line drives a step: the FPGA over the controller (line 2), or
// one of the decoder and sub-device steps (line 3). It chooses the questions
// and what a line too short to name a file means.
enum class ImageStepKind : int { FpgaOverController, Line3 };

// How a step waits for the controller to restart after programming.
enum class RestartWait : int {
    Controller,   // 50 + 49 steps of 50 ms, 19200 baud between, then identification
    Subdevice220, // 100 steps of 220 ms (decoders "S", FPGA "^")
    Subdevice120, // 100 steps of 120 ms (decoder "g")
    Loader,       // 19200 baud, 100 steps of 35 ms, then identification
};

// Texts and speeds several of the steps share.
inline constexpr const char* kShortImage = "Unexpected end of data file !!!";
inline constexpr const char* kMpegNoImage = "Could not open data file (MPEG) !!!";
inline constexpr const char* kNo9600 = "Could not set baud rate to 9600 !!!";
inline constexpr const char* kNo19200 = "Could not set baud rate to 19200 !!!";
inline constexpr const char* kNoStartcode = "Could not send Startcode for Update !!!";
inline constexpr const char* kMpegChecksumError = "mpeg decoder returned Cheksumerror  !!!";
inline constexpr unsigned kDecoderBaud = 9600;   // the decoders behind the pass-through
inline constexpr unsigned kDefaultBaud = 19200;  // the controller after a restart
// Tries of a write whose bytes the device takes without answering.
inline constexpr unsigned kPlainTries = 100;

// A module that did not answer its identification after a restart.
inline constexpr const char* kNoSoftwareVersionAfterRestart =
    "Cannot get software version of module !\nError Code: 21";

// The FPGA over the controller (header line 2), or as the module's own
// sub-device "^" (TQ48, header line 3).
enum class FpgaVariant : int { OverController, Subdevice };

// The MPEG decoder steps of header line 3 by the decoder's way in.
enum class DecoderVariant : int {
    Swid,         // controller pass-through, text commands at 19200 baud (TR42E, TR4xA, TR40A)
    Vers,         // controller pass-through at 9600 baud, even parity (TR44, TR47, "TR42/", TR40)
    SubdeviceS,   // the module's sub-device frames, type id "S" (TQ42, TQ44, TQ40)
    SubdeviceG,   // sub-device frames, type id "g" (TQ724, TQ70)
};

// What a step (or a part of one) did, and where the run goes next. No result:
// nothing that belongs in the run's record happened (a line without image, a
// wait that ended well).
struct StepFlow {
    StepEnd end = StepEnd::Stop;
    std::optional<StepResult> result;

    static StepFlow Go(StepEnd end = StepEnd::Continue) { return StepFlow{end, std::nullopt}; }
    static StepFlow Did(StepEnd end, StepOutcome outcome, int code = 0)
    {
        return StepFlow{end, StepResult::Of(outcome, code)};
    }
};

// The opening of a step: the header line test (line 2 for the FPGA over the
// controller, line 3 otherwise; commented out or too short to name a file),
// the question after a failed step before and the wait for a pending restart. `go` false: the step ends
// with `flow`; otherwise the image is at `path`.
struct ImageOpening {
    bool go = false;
    StepFlow flow;
    std::string path;
};

// ---- image_step.cpp -----------------------------------------------------------
// Waits for the controller to restart, with the Escape question
// `abortQuestion`; Continue without result once it is back.
StepFlow WaitForControllerRestart(StepContext& ctx, ModuleTarget& module, RestartWait wait,
                                  const std::string& abortQuestion);
ImageOpening OpenImageStep(StepContext& ctx, ModuleTarget& module, ImageStepKind kind, RestartWait wait);
// The image in confirmed sub-device blocks of 64 bytes (the last one shorter),
// each handed to `account` before it goes out; `pauseAfter` ms after each.
bool SendImageBlocks(StepContext& ctx, ImageBytes* image, uint64_t blockCount, unsigned pauseAfter,
                     const std::function<void(const uint8_t*, size_t)>& account);
// The image in pieces of `pieceSize` bytes (at most 128) until a read comes
// short, the progress counted against `pieceCount`; each piece is handed to
// `send`, and false from it ends the transfer (then false).
bool SendImagePieces(StepContext& ctx, ImageBytes* image, size_t pieceSize, uint64_t pieceCount,
                     const std::function<bool(const uint8_t*, size_t)>& send);
// The controller's pass-through to its decoder, 2 s for it to open, then the
// line at the decoder's 9600 baud, input purged before and after; false when
// the speed cannot be set.
bool EnterDecoderPassThrough(StepContext& ctx);
// Shows the error box `text` and ends the step as failed with `code`.
StepFlow FailWith(StepContext& ctx, const char* text, StepEnd end = StepEnd::Stop, int code = 0);
// The version of sub-device `typeId` into `raw`, three reads with 20 s
// between; Continue without result when it answered.
StepFlow ReadTqSubdeviceVersion(StepContext& ctx, ModuleTarget& module, uint8_t typeId, std::string& raw);
// "Do you wish to abbort the <device> MPEG-Update ?"
std::string MpegAbortQuestion(const ModuleTarget& module);

// ---- image_dispatch.cpp --------------------------------------------------------
// The FPGA and decoder steps the device text calls for, after the controller step.
StepEnd RunImageSteps(StepContext& ctx, ModuleTarget& module);

// ---- fpga_update.cpp -------------------------------------------------------------
// Each records "fpga" in ctx.run from what it returns.
StepFlow UpdateFpga(StepContext& ctx, ModuleTarget& module, FpgaVariant variant, const std::string& path);
StepFlow RunControllerFpgaStep(StepContext& ctx, ModuleTarget& module);
StepFlow RunSubdeviceFpgaStep(StepContext& ctx, ModuleTarget& module);
StepFlow UpdateControllerFpga(StepContext& ctx, ModuleTarget& module, const std::string& path);
StepFlow UpdateSubdeviceFpga(StepContext& ctx, ModuleTarget& module, const std::string& path);

// ---- decoder_update.cpp ----------------------------------------------------------
// UpdateDecoder and RunDecoderStep record "decoder"; ProgramDecoder only returns.
StepFlow UpdateDecoder(StepContext& ctx, ModuleTarget& module, DecoderVariant variant, const std::string& path);
StepFlow ProgramDecoder(StepContext& ctx, ModuleTarget& module, DecoderVariant variant, const std::string& path);
StepFlow RunDecoderStep(StepContext& ctx, ModuleTarget& module, DecoderVariant variant);

// ---- loader_decoder_update.cpp ---------------------------------------------------
// UpdateLoaderDecoder and RunLoaderDecoderStep record "loader decoder".
StepFlow RunLoaderDecoderStep(StepContext& ctx, ModuleTarget& module);
StepFlow UpdateLoaderDecoder(StepContext& ctx, ModuleTarget& module, const std::string& line);
// `passThroughOpen`: the decoder was reached and its version found other
// than the file's already.
StepFlow ProgramLoaderDecoder(StepContext& ctx, const std::string& path, bool passThroughOpen = false);

// ---- subdevice_recipe.cpp --------------------------------------------------------
// The steps that send the image in sub-device frames (the FPGA over the
// controller and as "^", the decoders "S" and "g"), one row each.
enum class FrameRecipe : int { ControllerFpga, SubdeviceFpga, DecoderS, DecoderG };
StepFlow ProgramByRecipe(StepContext& ctx, ModuleTarget& module, FrameRecipe recipe, const std::string& path);
// The restart wait before a recipe's step, and whether the step asks for a
// restart itself when none is pending (the "g" decoders take their frames
// only after one).
RestartWait RecipeRestartWait(FrameRecipe recipe);
bool RecipeNeedsRestart(FrameRecipe recipe);

// Records `flow`'s result under `step` and passes it on.
inline StepFlow Recorded(StepContext& ctx, const char* step, StepFlow flow)
{
    if (flow.result) {
        RecordStep(ctx.run, step, *flow.result);
    }
    return flow;
}
