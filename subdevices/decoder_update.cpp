// The MPEG decoder step of a serial run (header line 3), in the four ways a
// decoder is reached: through the controller's pass-through as a text
// command decoder ("swid") or a "VERS" decoder, or as the module's own
// sub-device "S" or "g".
#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "protocol/flash_commands.h"
#include "protocol/records.h"
#include "protocol/transact.h"
#include "serial/serial_port.h"
#include "subdevices/image_file.h"
#include "subdevices/image_step.h"
#include "workflows/step_context.h"
#include "updatefiles/image_versions.h"
#include "workflows/update_run.h"
#include "workflows/verify.h"

namespace {

constexpr const char* kNewCodeNotRunning = "mpeg decoder returned 'new code not running'  !!!";
constexpr const char* kNewCodeInvalid = "mpeg decoder returned 'new code not valide'  !!!";

constexpr size_t kSwidPiece = 128;
constexpr size_t kVersPiece = 8;
constexpr size_t kHeaderLength = 20;
constexpr int kSwidAttempts = 10;

constexpr const char* kStep = "decoder";

// A piece of the image that the decoder takes without answering.
void SendPlain(ComPort* port, const uint8_t* bytes, size_t count)
{
    // An image whose length is a multiple of the piece size ends with a read of 0 bytes: 256 bytes
    // are read as 128, 128 and 0. That last read must not become a transfer.
    if (count == 0) {
        return;
    }
    // The reply length passed below is 0, so this buffer merely gives Transact a place to point
    // at.
    uint8_t none[4] = {};
    Transact(port, bytes, static_cast<unsigned>(count), none, 0, kPlainTries);
}

// The swid answer as the version check reads it: a text that ends at its
// first zero byte.
std::string SwidText(const std::array<uint8_t, kSwidReplyLength + 4>& reply)
{
    // The array is 4 bytes longer than the reply; the text is bounded by kSwidReplyLength, so a
    // reply without a zero byte cannot run into the spare bytes.
    std::string text(reinterpret_cast<const char*>(reply.data()), kSwidReplyLength);
    const size_t zero = text.find('\0');
    return zero == std::string::npos ? text : text.substr(0, zero);
}

// What the step found, named in its result.
StepFlow Reporting(StepFlow flow, const std::string& reported)
{
    if (flow.result) {
        flow.result->reported = reported;
    }
    return flow;
}

// The text a "VERS" decoder answers when it holds the image: its stem with
// every "_" turned into "." (1_05 gives 1.05).
std::string EchoedVersion(const std::string& path)
{
    std::string stem = ImageStem(path);
    for (char& c : stem) {
        if (c == '_') {
            c = '.';
        }
    }
    return stem;
}

}  // namespace

StepFlow UpdateDecoder(StepContext& ctx, ModuleTarget& module, DecoderVariant variant, const std::string& path)
{
    return Recorded(ctx, kStep, ProgramDecoder(ctx, module, variant, path));
}

StepFlow ProgramDecoder(StepContext& ctx, ModuleTarget& module, DecoderVariant variant, const std::string& path)
{
    ComPort* port = ctx.port;
    const std::string abortQuestion = MpegAbortQuestion(module);

    switch (variant) {
    case DecoderVariant::Swid: {
        ctx.ui.SetStatusText("waiting for MPEG Module...");
        SetDecoderPassThrough(port);
        ctx.ui.Sleep(1000);
        if (!SetComBaudRate(port, kDefaultBaud)) {
            return FailWith(ctx, kNo19200);
        }
        ctx.ui.Sleep(1000);
        PurgeComInput(port);
        QueryDecoderName(port);
        ctx.ui.SetStatusText("waiting for controller reset...");
        ctx.ui.SetStatusText("compare mpeg decoder version...");
        std::array<uint8_t, kSwidReplyLength + 4> reply{};
        bool answered = false;
        for (int attempt = 0; attempt < kSwidAttempts && !answered; ++attempt) {
            PurgeComInput(port);
            if (EscapeAndAbort(ctx, abortQuestion)) {
                return StepFlow::Did(StepEnd::Stop, StepOutcome::Aborted);
            }
            ctx.ui.Sleep(150);
            reply.fill(0);
            answered = QuerySwid(port, reply);
        }
        if (!answered) {
            return FailWith(ctx, "Could not read MPEG-Version in Update-Mode !!!");
        }
        if (CheckSwidVersion(path, SwidText(reply), true)) {
            return Reporting(StepFlow::Did(StepEnd::Report, StepOutcome::AlreadyCurrent), SwidVersionWord(SwidText(reply)));
        }
        // The image is read before the decoder leaves its application: one
        // that cannot be sent must not leave it in its boot loader.
        ImageFile image = OpenImageFile(path);
        if (!image) {
            return FailWith(ctx, kMpegNoImage);
        }
        ctx.ui.SetStatusText("set mpeg decoder update mode...");
        BootSwidDecoder(port);
        ctx.ui.SetStatusText("programming mpeg decoder flash...");
        ctx.ui.SetProgress(0);
        ctx.ui.SetWaitCursor(true);
        SendImagePieces(ctx, image.get(), kSwidPiece, ImageFileLength(image.get()) / kSwidPiece,
                        [port](const uint8_t* bytes, size_t count) {
                            SendPlain(port, bytes, count);
                            return true;
                        });
        image.reset();
        ctx.ui.SetProgress(0);
        ctx.ui.SetStatusText("waiting for new start of mpeg ...");
        for (int i = 1; i <= 100; ++i) {
            ctx.ui.Sleep(75);
            ctx.ui.SetProgress(i);
        }
        ctx.ui.SetProgress(0);
        ctx.ui.SetStatusText("compare mpeg decoder version...");
        answered = false;
        for (int attempt = 0; attempt < kSwidAttempts && !answered; ++attempt) {
            PurgeComInput(port);
            if (EscapeAndAbort(ctx, abortQuestion)) {
                return StepFlow::Did(StepEnd::Stop, StepOutcome::Aborted);
            }
            ctx.ui.Sleep(150);
            QuerySwid(port, reply);  // wakes the decoder's command line; its answer is not the one read
            ctx.ui.Sleep(150);
            PurgeComInput(port);
            reply.fill(0);
            answered = QuerySwid(port, reply);
        }
        if (!answered) {
            return FailWith(ctx, "Could not read MPEG-Version after Update !!!");
        }
        const std::string runs = SwidVersionWord(SwidText(reply));
        if (CheckSwidVersion(path, SwidText(reply), false)) {
            PurgeComInput(port);
            return Reporting(StepFlow::Did(StepEnd::Report, StepOutcome::Programmed), runs);
        }
        // The decoder runs another version than the file's: the read-back mismatch.
        return Reporting(FailWith(ctx, kNewCodeNotRunning, StepEnd::Report, kReadBackMismatchCode), runs);
    }

    case DecoderVariant::Vers: {
        ctx.ui.SetStatusText("waiting for MPEG Module...");
        if (!EnterDecoderPassThrough(ctx)) {
            return FailWith(ctx, kNo9600);
        }
        if (!SetComParity(port, PARITY_EVEN)) {
            return FailWith(ctx, "Could not set Parity to Even !!!");
        }
        PurgeComInput(port);
        ctx.ui.SetStatusText("waiting for controller reset...");
        ctx.ui.SetStatusText("compare mpeg decoder version...");
        if (CheckVersionByEcho(port, path)) {
            return Reporting(StepFlow::Did(StepEnd::Report, StepOutcome::AlreadyCurrent), EchoedVersion(path));
        }
        // As above: read before the decoder is restarted for the update.
        ImageFile image = OpenImageFile(path);
        if (!image) {
            return FailWith(ctx, kMpegNoImage);
        }
        ctx.ui.SetStatusText("set mpeg decoder update mode...");
        if (!RestartDecoderForUpdate(port)) {
            return FailWith(ctx, "Could not set MPEGModule in UpDate Mode !!!");
        }
        if (!SendDecoderStartcode(port)) {
            return FailWith(ctx, kNoStartcode);
        }
        const uint64_t length = ImageFileLength(image.get());
        std::array<uint8_t, kHeaderLength> header{};
        if (image->Read(header.data(), header.size()) != header.size()) {
            return FailWith(ctx, kShortImage);
        }
        ctx.ui.SetStatusText("programming mpeg decoder flash...");
        SendDecoderLong(port, static_cast<uint32_t>(length - kHeaderLength));
        SendPlain(port, header.data(), header.size());
        ctx.ui.SetProgress(0);
        uint32_t crc = 0xFFFFFFFF;
        ctx.ui.SetWaitCursor(true);
        SendImagePieces(ctx, image.get(), kVersPiece, length / kVersPiece, [port, &crc](const uint8_t* bytes, size_t count) {
            crc = Crc32Update(count, bytes, crc);
            SendPlain(port, bytes, count);
            return true;
        });
        // The register itself goes out: the decoder compares it uninverted.
        SendDecoderLong(port, crc);
        image.reset();
        ctx.ui.SetProgress(0);
        ctx.ui.SetStatusText("waiting for 'Data Okay' ...");
        // The decoder judges the image once its last byte is in; at 9600
        // baud kilobytes may still be on their way when the writes return,
        // so the wait counts from when they can have left the port. Input
        // that waits meanwhile (the line end after "ACK ") stays queued for
        // the wait to read.
        while (AwaitComOutputSent(port)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!WaitDataOk(port)) {
            return FailWith(ctx, kMpegChecksumError);
        }
        struct Verdict {
            const char* status;
            bool (*await)(ComPort*);
            const char* failure;
        };
        static constexpr Verdict kVerdicts[] = {
            {"waiting for 'New Code Programming' ...", WaitNewCodeProgramming, kNewCodeInvalid},
            {"waiting for 'Programming Complete' ...", WaitProgrammingComplete, kNewCodeInvalid},
            {"waiting for new start of mpeg ...", WaitNewCodeRunning, kNewCodeNotRunning},
            {"waiting for running mpeg ...", WaitDecoderRunning, "new application not started  !!!"},
        };
        for (const Verdict& verdict : kVerdicts) {
            ctx.ui.SetStatusText(verdict.status);
            if (!verdict.await(port)) {
                return FailWith(ctx, verdict.failure, StepEnd::Report);
            }
        }
        ctx.ui.Sleep(500);
        PurgeComInput(port);
        // The decoder says its new code runs: it must say the file's version
        // too (forced names are asked as well).
        ctx.ui.SetStatusText("compare mpeg decoder version...");
        const std::string expected = EchoedVersion(path);
        if (expected.empty()) {
            return StepFlow::Did(StepEnd::Report, StepOutcome::Unverified);
        }
        if (QueryDecoderVersion(port, expected)) {
            PurgeComInput(port);
            return Reporting(StepFlow::Did(StepEnd::Report, StepOutcome::Programmed), expected);
        }
        PurgeComInput(port);
        const std::string text = "The mpeg decoder does not report version " + expected +
                                 " after the update !\nError Code: " + std::to_string(kReadBackMismatchCode);
        return FailWith(ctx, text.c_str(), StepEnd::Report, kReadBackMismatchCode);
    }

    case DecoderVariant::SubdeviceS: return ProgramByRecipe(ctx, module, FrameRecipe::DecoderS, path);
    case DecoderVariant::SubdeviceG: return ProgramByRecipe(ctx, module, FrameRecipe::DecoderG, path);
    }
    return StepFlow::Did(StepEnd::Stop, StepOutcome::Failed);
}

namespace {

// The decoders sent in sub-device frames, by their recipe.
std::optional<FrameRecipe> RecipeOf(DecoderVariant variant)
{
    switch (variant) {
    case DecoderVariant::SubdeviceS: return FrameRecipe::DecoderS;
    case DecoderVariant::SubdeviceG: return FrameRecipe::DecoderG;
    case DecoderVariant::Swid:
    case DecoderVariant::Vers: break;
    }
    return std::nullopt;
}

}  // namespace

StepFlow RunDecoderStep(StepContext& ctx, ModuleTarget& module, DecoderVariant variant)
{
    const std::optional<FrameRecipe> recipe = RecipeOf(variant);
    const RestartWait wait = recipe ? RecipeRestartWait(*recipe) : RestartWait::Controller;
    const bool restartWasPending = ctx.run.restartPending != 0;
    ImageOpening opening = OpenImageStep(ctx, module, ImageStepKind::Line3, wait);
    if (!opening.go) {
        return Recorded(ctx, kStep, opening.flow);
    }
    if (recipe && RecipeNeedsRestart(*recipe) && !restartWasPending) {
        // These decoders take their sub-device frames only after a restart:
        // an extended module is told to restart, a standard one is given the
        // time to have done so.
        if (module.g_extendedProtocol) {
            if (!ResetController(ctx.port)) {
                return Recorded(ctx, kStep,
                                FailWith(ctx, "Could not send Reset to controller !\nError Code: 60", StepEnd::Stop, 60));
            }
            PurgeComInput(ctx.port);
        }
        const StepFlow restart = WaitForControllerRestart(ctx, module, wait, MpegAbortQuestion(module));
        if (restart.end == StepEnd::Stop) {
            return Recorded(ctx, kStep, restart);
        }
    }
    return UpdateDecoder(ctx, module, variant, opening.path);
}
