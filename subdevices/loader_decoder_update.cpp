// The MPEG decoder of the TR02 and TR42 modules, updated through its own boot
// loader and flash loader behind the controller's pass-through: the image goes
// into the loader's RAM block by block, each block then written to flash at
// the address that grows with the blocks.
#include <optional>
#include <string>

#include "protocol/flash_commands.h"
#include "protocol/loader_commands.h"
#include "protocol/transact.h"
#include "serial/serial_port.h"
#include "subdevices/image_file.h"
#include "subdevices/image_step.h"
#include "updatefiles/catalog.h"
#include "updatefiles/image_versions.h"
#include "updatefiles/update_data_file.h"
#include "workflows/identify_module.h"
#include "workflows/step_context.h"
#include "workflows/update_run.h"

namespace {

constexpr unsigned kLoaderBaud = 57600;
constexpr int kBootAttempts = 3;
constexpr int kBlockAttempts = 3;
constexpr int kWaitingProbes = 3;
constexpr unsigned kBootReplyPolls = 250;
constexpr unsigned kEraseReplyPolls = 5000;
constexpr unsigned kLoadedReplyPolls = 300;

// Loaders from version 0.90 on take small blocks and answer a write quickly.
constexpr int kNewerLoader = 90;
constexpr uint32_t kNewerBlock = 4064;
constexpr uint32_t kOlderBlock = 32768;
constexpr unsigned kNewerWritePolls = 100;
constexpr unsigned kOlderWritePolls = 1000;

// TR02 modules from 2.22 to 2.29 need no new decoder; their decoder's own
// version still has to say it holds the file's.
constexpr const char* kFixedMajor = "2";
constexpr const char* kFirstFixedMinor = "22";
constexpr const char* kLastFixedMinor = "29";

constexpr const char* kStep = "loader decoder";

bool BeginsWith(const std::string& text, const char* head)
{
    return text.rfind(head, 0) == 0;
}

// Where the device text's version stands to 2.22 and 2.29, read whole: a
// 3.10 is no 2.10, and a 2.2a no 2.20.
bool Version(const std::string& device, WholeVersion& version)
{
    return ReadWholeVersion(device, version, ".");
}
bool AtLeastFirstFixed(const std::string& device)
{
    WholeVersion v;
    return Version(device, v) && CompareWholeVersions(v, WholeVersion{kFixedMajor, kFirstFixedMinor}) >= 0;
}
bool WithinFixed(const std::string& device)
{
    WholeVersion v;
    return Version(device, v) && CompareWholeVersions(v, WholeVersion{kFixedMajor, kFirstFixedMinor}) >= 0 &&
           CompareWholeVersions(v, WholeVersion{kFixedMajor, kLastFixedMinor}) <= 0;
}

// Lets everything written so far leave the port, dropping what the loader
// says meanwhile: answers to something earlier.
void LetOutputLeave(ComPort* port)
{
    while (AwaitComOutputSent(port)) {
        PurgeComInput(port);
    }
}

enum class BlockAttempt {
    Loaded,       // the loader reported the block in RAM
    Refused,      // it answered, after the block, with something else: it waits for a header again
    Unconfirmed,  // no answer, a broken one, or one before the block could be through
};

BlockAttempt AwaitBlockLoaded(ComPort* port)
{
    // The reply's polls count from when the block is through: up to 32768
    // bytes may still sit in the driver, seconds of line time. A reply
    // before then cannot be the one to this block.
    if (AwaitComOutputSent(port)) {
        return BlockAttempt::Unconfirmed;
    }
    std::string reply;
    if (!ReadLoaderReply(port, kLoadedReplyPolls, reply)) {
        return BlockAttempt::Unconfirmed;
    }
    return BeginsWith(reply, kLoaderLoadedReply) ? BlockAttempt::Loaded : BlockAttempt::Refused;
}

// True once the loader has greeted a boot request: it parsed a frame from
// its start, so it waits for the next one. A loader still taking a block's
// bytes swallows the request (or completes the block with it and reports
// that), so it is asked again; up to three times.
bool ConfirmLoaderWaiting(ComPort* port)
{
    std::string reply;
    for (int probe = 0; probe < kWaitingProbes; ++probe) {
        LetOutputLeave(port);
        PurgeComInput(port);
        RequestLoaderBoot(port);
        if (AwaitComOutputSent(port)) {
            continue;
        }
        if (ReadLoaderReply(port, kBootReplyPolls, reply) && BeginsWith(reply, kLoaderBootReply)) {
            return true;
        }
    }
    return false;
}

}  // namespace

StepFlow RunLoaderDecoderStep(StepContext& ctx, ModuleTarget& module)
{
    if (!ctx.run.line3.empty() && ctx.run.line3[0] == ';') {
        return StepFlow::Go(StepEnd::Report);
    }
    return UpdateLoaderDecoder(ctx, module, ctx.run.line3);
}

namespace {

// Before the programming: the question after a failed step, the TR02's
// version rule (after it has been identified again) or the restart wait,
// and the attention box about the CA module.
std::optional<StepFlow> OpenLoaderDecoderStep(StepContext& ctx, ModuleTarget& module, const std::string& line,
                                              const std::string& path, bool& passThroughOpen)
{
    if (ctx.run.AnyFailure() &&
        ctx.ui.AskQuestion("The Flash-Update of " + module.m_strDevice +
                           " is failed! \n Do you want to start MPEG-Update nevertheless?") != BoxAnswer::Yes) {
        return StepFlow::Did(StepEnd::Report, StepOutcome::Declined);
    }
    const std::string& device = module.m_strDevice;
    const bool plainTr02 =
        device.rfind("TR02", 0) == 0 && device.rfind("TR42", 0) != 0 && device.rfind("TR02T", 0) != 0;
    if (plainTr02 && !IsForcedName(path)) {
        const bool oldFixed = AtLeastFirstFixed(device);
        if (ctx.run.restartPending != 0) {
            // The controller restarts at 19200 baud whatever speed Connect
            // raised the line to.
            SetComBaudRate(ctx.port, kDefaultBaud);
            PurgeComInput(ctx.port);
        }
        // Only a module that answered tells its new version: without an
        // answer the device text is still the old one, and the rule below
        // would leave the decoder alone on the strength of it.
        if (!IdentifyModule(ctx, module)) {
            return FailWith(ctx, kNoSoftwareVersionAfterRestart, StepEnd::Stop, 21);
        }
        if (oldFixed && WithinFixed(module.m_strDevice)) {
            // These versions need no new decoder, when the decoder says it
            // holds the file's version; otherwise it is updated as any.
            if (!EnterDecoderPassThrough(ctx)) {
                return FailWith(ctx, kNo9600);
            }
            ctx.ui.Sleep(1000);
            ctx.ui.SetStatusText("compare mpeg decoder version...");
            if (CheckLoaderVersion(ctx.port, path)) {
                StepFlow flow = StepFlow::Did(StepEnd::Report, StepOutcome::AlreadyCurrent);
                flow.result->reported = ImageExtension(path);
                return flow;
            }
            passThroughOpen = true;
        }
    } else if (ctx.run.restartPending != 0) {
        const StepFlow wait = WaitForControllerRestart(ctx, module, RestartWait::Loader, MpegAbortQuestion(module));
        if (wait.end == StepEnd::Stop) {
            return wait;
        }
    }

    ctx.ui.Beep();
    ctx.ui.ShowAttention("Remove CA module if present !");
    ctx.ui.SetStatusText("waiting for controller reset...");
    for (int i = 1; i <= 100; ++i) {
        ctx.ui.Sleep(20);
        ctx.ui.SetProgress(i);
    }
    if (line.size() < 4) {
        return StepFlow::Go(StepEnd::Report);
    }
    return std::nullopt;
}

}  // namespace

StepFlow UpdateLoaderDecoder(StepContext& ctx, ModuleTarget& module, const std::string& line)
{
    const std::string path = ImagePathOf(line);
    bool passThroughOpen = false;
    if (std::optional<StepFlow> end = OpenLoaderDecoderStep(ctx, module, line, path, passThroughOpen)) {
        return Recorded(ctx, kStep, *end);
    }
    return Recorded(ctx, kStep, ProgramLoaderDecoder(ctx, path, passThroughOpen));
}

StepFlow ProgramLoaderDecoder(StepContext& ctx, const std::string& path, bool passThroughOpen)
{
    ComPort* port = ctx.port;
    ImageFile image = OpenImageFile(path);
    if (!image) {
        return FailWith(ctx, kMpegNoImage, StepEnd::Report);
    }
    const uint64_t length = ImageFileLength(image.get());

    // Opened and compared already when the TR02's rule asked the decoder.
    if (!passThroughOpen) {
        if (!EnterDecoderPassThrough(ctx)) {
            return FailWith(ctx, kNo9600);
        }
        ctx.ui.Sleep(1000);
        ctx.ui.SetStatusText("compare mpeg decoder version...");
        if (CheckLoaderVersion(port, path)) {
            StepFlow flow = StepFlow::Did(StepEnd::Report, StepOutcome::AlreadyCurrent);
            flow.result->reported = ImageExtension(path);
            return flow;
        }
    }

    ctx.ui.SetStatusText("waiting for controller reset...");
    RequestLoaderBoot(port);
    ctx.ui.Sleep(1000);
    if (!SetComBaudRate(port, kLoaderBaud)) {
        return FailWith(ctx, "Could not set baud rate to 57600 !!!");
    }
    ctx.ui.Sleep(1000);
    std::string reply;
    bool booted = false;
    for (int attempt = 0; attempt < kBootAttempts && !booted; ++attempt) {
        PurgeComInput(port);
        RequestLoaderBoot(port);
        ctx.ui.SetStatusText("try to set decoder to boot mode ...");
        for (int i = 1; i <= 100; ++i) {
            ctx.ui.Sleep(20);
            ctx.ui.SetProgress(i);
        }
        booted = ReadLoaderReply(port, kBootReplyPolls, reply);
    }
    if (!booted) {
        return FailWith(ctx, "Could not set mpeg decoder to boot mode !!!");
    }
    const bool newer = VersionNumber(reply) >= kNewerLoader;
    const uint32_t blockSize = newer ? kNewerBlock : kOlderBlock;
    const unsigned writePolls = newer ? kNewerWritePolls : kOlderWritePolls;
    if (!BeginsWith(reply, kLoaderBootReply)) {
        return FailWith(ctx, "Aknowledge error while setting mpeg decoder to boot mode !!!");
    }
    PurgeComInput(port);
    if (!EraseLoaderFlash(port, static_cast<uint32_t>(length), kEraseReplyPolls)) {
        return FailWith(ctx, "Could not erase the mpeg decoder flash !!!\n Please contact service personal.");
    }

    ctx.ui.SetStatusText("programming mpeg decoder flash...");
    ctx.ui.SetProgress(0);
    const uint64_t divisor = length / 100 == 0 ? 1 : length / 100;
    uint64_t remaining = length;
    uint32_t address = kLoaderFlashBase;
    while (remaining > 0) {
        const uint32_t block = remaining < blockSize ? static_cast<uint32_t>(remaining) : blockSize;
        remaining -= block;
        const uint64_t blockStart = image->Tell();
        BlockAttempt outcome = BlockAttempt::Unconfirmed;
        // A block the loader did not confirm is sent again from its start,
        // behind a header of its own: bytes that follow it would end up in
        // flash at the wrong address. But a header is only safe where the
        // loader waits for one: after a block it never answered (a byte lost
        // on the line) it still takes bytes into RAM, and the header's bytes
        // would complete the old block instead.
        for (int attempt = 0; attempt < kBlockAttempts && outcome != BlockAttempt::Loaded; ++attempt) {
            if (attempt > 0) {
                if (outcome == BlockAttempt::Unconfirmed && !ConfirmLoaderWaiting(port)) {
                    break;
                }
                if (!image->Seek(blockStart)) {
                    break;
                }
            }
            PurgeComInput(port);
            SendLoadBlockHeader(port, static_cast<uint16_t>(block));
            for (uint32_t i = 0; i < block; ++i) {
                const int c = image->GetByte();
                if (c < 0) {
                    // Cannot happen: the length is the image's own.
                    return FailWith(ctx, kShortImage, StepEnd::Report);
                }
                const uint8_t byte = static_cast<uint8_t>(c);
                Transact(port, &byte, 1, nullptr, 0, kPlainTries);
                const uint64_t position = image->Tell() / divisor;
                ctx.ui.SetProgress(static_cast<int>(position > 100 ? 100 : position));
            }
            outcome = AwaitBlockLoaded(port);
        }
        const bool loaded = outcome == BlockAttempt::Loaded;
        if (!loaded) {
            return FailWith(ctx, "Could send data block to mpeg decoder !!!\nPlease contact service personal.");
        }
        if (!WriteLoaderFlash(port, address, block, writePolls)) {
            return FailWith(ctx, "Could not write data block to mpeg decoder !!!\nPlease contact service personal.");
        }
        address += block;
    }
    // Every block is in flash as the loader reported, but the decoder stays
    // in its boot loader: nothing it can answer now tells the version it
    // will run.
    return StepFlow::Did(StepEnd::Report, StepOutcome::Unverified);
}
