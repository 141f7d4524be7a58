// The steps that send an image in sub-device frames, as rows of one table:
// the FPGA over the controller (TR42E, TR4xA, TR40A, TR57), the FPGA as the
// TQ48's own sub-device "^", and the MPEG decoders "S" (TQ42, TQ44, TQ40)
// and "g" (TQ724, TQ70). Each row says how the device is reached and its
// version checked, how often its update mode is asked for, the pauses, the
// CRC it judges and the texts of its statuses and failures; one function
// runs every row.
#include <array>
#include <optional>
#include <string>

#include "protocol/flash_commands.h"
#include "protocol/identify.h"
#include "protocol/records.h"
#include "protocol/slot_commands.h"
#include "serial/serial_port.h"
#include "subdevices/image_file.h"
#include "subdevices/image_step.h"
#include "updatefiles/catalog.h"
#include "updatefiles/image_versions.h"
#include "workflows/update_run.h"
#include "workflows/verify.h"

namespace {

constexpr const char* kNoHighSpeed =
    "Could not set baudrate of module to HiSpeed!\nError Please reconnect updateplug (reset module), then press 'OK'!";
constexpr const char* kNoModule = "Could not connect to module !\nError Code: 20";
constexpr int kNoModuleCode = 20;
constexpr const char* kFpgaChecksumError = "FPGA returned Checksumerror  !!!";

constexpr unsigned kBusBaud = 2400;
constexpr size_t kBlock = 64;

enum class CrcKind { Crc16, Crc32 };

struct Recipe {
    FrameRecipe id;
    uint8_t typeId;
    // Reached through the controller at its own speed (after a restart the
    // speed is raised again); otherwise over the module's 2400-baud bus,
    // its version read first.
    bool overController;
    RestartWait restartWait;
    bool needsRestart;  // a restart is asked for when none is pending
    const char* compareStatus;
    // How the installed image stands to the file's (newer only by the row's rule).
    InstalledVersion (*current)(ComPort* port, const std::string& path, const std::string& answer);
    const char* openStatus;  // null: none
    const char* noImage;
    const char* modeStatus;
    bool (*enterMode)(ComPort* port, uint8_t typeId);
    int modeTries;
    const char* noMode;
    size_t headerLength;          // sent ahead with the length of the rest; 0: none
    const char* beforeSpeedStatus;  // null: none
    bool toDefaultSpeed;          // 19200 baud once in update mode
    unsigned settleMs;            // pause before the purge; 0: none
    bool erase;
    const char* programStatus;    // null: none (said before the speed change)
    unsigned blockPauseMs;
    const char* blockError;
    CrcKind crc;
    const char* dataOkStatus;
    unsigned verdictWait;
    const char* checksumError;
    const char* successStatus;
    StepEnd end;  // after the step, programmed or found current
    // Over the bus: whether the version read after the restart is the
    // file's (null over the controller, which reads the FPGA's two bytes).
    bool (*confirms)(const std::string& path, const std::string& answer);
    const char* device;  // named in the box of a read-back that disagrees
};

// The version the device reports after its programming against the file's;
// forced names are compared too.
bool NewerConfirms(const std::string& path, const std::string& answer)
{
    return CheckSubdeviceVersionNewer(path, answer, false).image == InstalledImage::Same;
}
bool SConfirms(const std::string& path, const std::string& answer)
{
    return CheckSubdeviceVersionS(path, answer, false);
}
bool PairConfirms(const std::string& path, const std::string& answer)
{
    return CheckSubdeviceVersionPair(path, answer, false);
}

InstalledVersion FpgaOverControllerCurrent(ComPort* port, const std::string& path, const std::string&)
{
    InstalledVersion found;
    if (IsForcedName(path) || ImageTag(path).empty()) {
        return found;  // nothing asked: the image is programmed
    }
    std::array<uint8_t, 2> version{};
    if (ReadFpgaVersion(port, version)) {
        found.version = FpgaVersionText(version[0], version[1]);
        if (FpgaVersionMatches(path, version[0], version[1])) {
            found.image = InstalledImage::Same;
        }
    }
    return found;
}
InstalledVersion NewerCurrent(ComPort*, const std::string& path, const std::string& answer)
{
    return CheckSubdeviceVersionNewer(path, answer);
}
InstalledVersion Answered(bool same, const std::string& answer)
{
    return InstalledVersion{same ? InstalledImage::Same : InstalledImage::Other, SubdeviceAnswerText(answer)};
}
InstalledVersion SCurrent(ComPort*, const std::string& path, const std::string& answer)
{
    return Answered(CheckSubdeviceVersionS(path, answer), answer);
}
InstalledVersion PairCurrent(ComPort*, const std::string& path, const std::string& answer)
{
    return Answered(CheckSubdeviceVersionPair(path, answer), answer);
}
bool FpgaMode(ComPort* port, uint8_t)
{
    return SetFpgaUpdateMode(port);
}

constexpr Recipe kRecipes[] = {
    {FrameRecipe::ControllerFpga, '^', true, RestartWait::Controller, false, "compare FPGA version...",
     FpgaOverControllerCurrent, nullptr, "Could not open FPGA-update-file !!!", "set FPGA to update mode...", FpgaMode,
     1, "could not set FPGA to update mode  !!!", 0, "erase FPGA ...", false, 50, true, "programming FPGA flash...", 50,
     "FPGA returned error during updateprocess  !!!", CrcKind::Crc16, "waiting for 'FPGA Data Okay' ...", 40000,
     kFpgaChecksumError, "FPGA Update was successfull ...", StepEnd::Continue, nullptr, "FPGA"},
    {FrameRecipe::SubdeviceFpga, '^', false, RestartWait::Subdevice220, false, "compare FPGA version...",
     NewerCurrent, "open update file...", "Could not open data file (FPGA) !!!", "set FPGA to update mode...",
     SetSubdeviceUpdateMode, 3, kNoStartcode, 0, "erase FPGA flash...", true, 0, true, "programming FPGA flash...",
     50, "FPGA returned error during updateprocess  !!!", CrcKind::Crc16, "waiting for 'Data Okay' ...", 40000,
     kFpgaChecksumError, "update was successfull ...", StepEnd::Report, NewerConfirms, "FPGA"},
    {FrameRecipe::DecoderS, 'S', false, RestartWait::Subdevice220, false, "compare mpeg decoder version...", SCurrent,
     "open update file...", kMpegNoImage, "set mpeg decoder to update mode...", SetSubdeviceUpdateMode, 1,
     kNoStartcode, 20, "programming mpeg decoder flash...", true, 2000, false, nullptr, 0, "mpeg decoder returned error during updateprocess  !!!",
     CrcKind::Crc32, "waiting for 'Data Okay' ...", 30000, kMpegChecksumError,
     "update was successfull ...", StepEnd::Report, SConfirms, "mpeg decoder"},
    {FrameRecipe::DecoderG, 'g', false, RestartWait::Subdevice120, true, "compare FPGA version...", PairCurrent,
     "open update file...", kMpegNoImage, "set MPEG decoder to update mode...", SetSubdeviceUpdateMode, 1,
     kNoStartcode, 0, nullptr, true, 1000, false, "programming MPEG flash...", 0,
     "MPEG returned error during updateprocess  !!!", CrcKind::Crc16, "waiting for 'Data Okay' ...", 40000,
     kFpgaChecksumError, "update was successfull ...", StepEnd::Report, PairConfirms, "MPEG decoder"},
};

const Recipe& RecipeOf(FrameRecipe id)
{
    for (const Recipe& r : kRecipes) {
        if (r.id == id) {
            return r;
        }
    }
    return kRecipes[0];
}

// Before the version check over the controller: the module restarted after
// its controller programming goes back to high speed; otherwise this step is
// what makes it restart.
std::optional<StepFlow> ReachOverController(StepContext& ctx, ModuleTarget& module)
{
    if (ctx.run.restartPending == 0) {
        const int current = VersionNumber(module.m_strDevice);
        ctx.run.restartPending = current != 0 ? current : 1;
        return std::nullopt;
    }
    if (module.lowSpeed) {
        return std::nullopt;
    }
    ctx.ui.SetStatusText("set baudrate to HISpeed...");
    std::array<char, 9> type{};
    GetModuleType(ctx.port, type.data());
    if (!SetHighSpeed(ctx.port, type.data())) {
        SetComBaudRate(ctx.port, kDefaultBaud);
        PurgeComInput(ctx.port);
        // The person resets the module; a module that then answers at 19200
        // is programmed at that speed. The box alone fails nothing.
        ctx.ui.ShowError(kNoHighSpeed);
        if (!GetModuleType(ctx.port, type.data())) {
            return FailWith(ctx, kNoModule, StepEnd::Stop, kNoModuleCode);
        }
    }
    return std::nullopt;
}

// Over the bus at 2400 baud: the sub-device's version into `answer`.
std::optional<StepFlow> ReachOverBus(StepContext& ctx, ModuleTarget& module, const Recipe& recipe, std::string& answer)
{
    if (!SetComBaudRate(ctx.port, kBusBaud)) {
        return FailWith(ctx, "Could not set baud rate to 2400 !!!");
    }
    ctx.ui.Sleep(100);
    PurgeComInput(ctx.port);
    StepFlow read = ReadTqSubdeviceVersion(ctx, module, recipe.typeId, answer);
    if (read.end == StepEnd::Stop) {
        return read;
    }
    ctx.ui.SetProgress(0);
    return std::nullopt;
}

// A read-back that disagrees with the file: its box, a failed step.
StepFlow Disagrees(StepContext& ctx, const Recipe& recipe, const std::string& path, const std::string& reported,
                   StepEnd end)
{
    const std::string text = "The " + std::string(recipe.device) + " reports " +
                             (reported.empty() ? std::string("no version") : "version " + reported) +
                             " after the update, not the version of " + ImageNamePart(path) +
                             " !\nError Code: " + std::to_string(kReadBackMismatchCode);
    ctx.ui.ShowError(text);
    StepFlow flow = StepFlow::Did(end, StepOutcome::Failed, kReadBackMismatchCode);
    flow.result->reported = reported;
    return flow;
}

// The FPGA over the controller restarts the module with its new
// configuration: once it is identified again at 19200 baud, the FPGA's
// version is asked for. The restart is then over (the decoder step does not
// wait for it again).
StepFlow ReadBackOverController(StepContext& ctx, ModuleTarget& module, const Recipe& recipe,
                                const std::string& path)
{
    const StepFlow back = WaitForControllerRestart(ctx, module, RestartWait::Controller,
                                                   "Do you wish to abbort the " + module.m_strDevice + " FPGA-Update ?");
    if (back.end == StepEnd::Stop) {
        return back;
    }
    ctx.run.restartPending = 0;
    ctx.ui.SetStatusText(recipe.compareStatus);
    std::array<uint8_t, 2> version{};
    if (!ReadFpgaVersion(ctx.port, version)) {
        // The image passed the FPGA's own check, but nothing tells which
        // version now runs.
        return StepFlow::Did(recipe.end, StepOutcome::Unverified);
    }
    const std::string reported = FpgaVersionText(version[0], version[1]);
    if (!FpgaVersionMatches(path, version[0], version[1], false)) {
        return Disagrees(ctx, recipe, path, reported, StepEnd::Stop);
    }
    StepFlow flow = StepFlow::Did(recipe.end, StepOutcome::Programmed);
    flow.result->reported = reported;
    return flow;
}

// A sub-device restarts asleep at the bus speed after its image: its
// version is read there, once a second for about as long as the restart
// waits give a module (20 s), and the line goes back to 19200 baud for what
// follows.
constexpr int kReadBackReads = 20;
constexpr unsigned kReadBackPauseMs = 1000;

StepFlow ReadBackOverBus(StepContext& ctx, ModuleTarget& module, const Recipe& recipe, const std::string& path)
{
    ctx.ui.SetStatusText(recipe.compareStatus);
    SetComBaudRate(ctx.port, kBusBaud);
    std::string raw;
    bool answered = false;
    const std::string question = MpegAbortQuestion(module);
    for (int read = 0; read < kReadBackReads && !answered; ++read) {
        if (EscapeAndAbort(ctx, question)) {
            SetComBaudRate(ctx.port, kDefaultBaud);
            return StepFlow::Did(StepEnd::Stop, StepOutcome::Aborted);
        }
        ctx.ui.Sleep(read == 0 ? 100 : kReadBackPauseMs);
        PurgeComInput(ctx.port);
        std::array<uint8_t, 40> answer{};
        const std::string text = ReadVersionText(ctx.port, recipe.typeId, answer.data());
        if (text.rfind("Ver.: ?.??", 0) != 0) {
            raw.assign(reinterpret_cast<const char*>(answer.data()));
            answered = true;
        }
    }
    SetComBaudRate(ctx.port, kDefaultBaud);
    PurgeComInput(ctx.port);
    if (!answered) {
        return StepFlow::Did(recipe.end, StepOutcome::Unverified);
    }
    // The FPGA's answer carries words around its version; the decoders' are the version.
    std::string reported = recipe.id == FrameRecipe::SubdeviceFpga ? CheckSubdeviceVersionNewer(path, raw, false).version
                                                                   : std::string();
    if (reported.empty()) {
        reported = SubdeviceAnswerText(raw);
    }
    if (!recipe.confirms(path, raw)) {
        return Disagrees(ctx, recipe, path, reported, recipe.end);
    }
    StepFlow flow = StepFlow::Did(recipe.end, StepOutcome::Programmed);
    flow.result->reported = reported;
    return flow;
}

}  // namespace

RestartWait RecipeRestartWait(FrameRecipe recipe)
{
    return RecipeOf(recipe).restartWait;
}

bool RecipeNeedsRestart(FrameRecipe recipe)
{
    return RecipeOf(recipe).needsRestart;
}

StepFlow ProgramByRecipe(StepContext& ctx, ModuleTarget& module, FrameRecipe id, const std::string& path)
{
    const Recipe& recipe = RecipeOf(id);
    ComPort* port = ctx.port;

    // 1. Reach the device and leave an image it already holds alone.
    std::string answer;
    if (std::optional<StepFlow> stop =
            recipe.overController ? ReachOverController(ctx, module) : ReachOverBus(ctx, module, recipe, answer)) {
        return *stop;
    }
    ctx.ui.SetStatusText(recipe.compareStatus);
    const InstalledVersion installed = recipe.current(port, path, answer);
    if (installed.image != InstalledImage::Other) {
        if (recipe.overController) {
            // Current already: the module is not made to restart.
            ctx.run.restartPending = 0;
        }
        StepFlow flow = StepFlow::Did(
            recipe.end, installed.image == InstalledImage::Same ? StepOutcome::AlreadyCurrent : StepOutcome::Kept);
        flow.result->reported = installed.version;
        if (installed.image == InstalledImage::Newer) {
            // Left in place, but it is not the file's image: said as such.
            ctx.ui.SetStatusText("kept the installed version " + installed.version + " (newer than the file's)");
        }
        return flow;
    }

    // 2. The image, read whole before the device leaves its application.
    if (recipe.openStatus != nullptr) {
        ctx.ui.SetStatusText(recipe.openStatus);
    }
    ImageFile image = OpenImageFile(path);
    if (!image) {
        return FailWith(ctx, recipe.noImage);
    }

    // 3. Update mode, the line speed for the image, the erase.
    ctx.ui.SetStatusText(recipe.modeStatus);
    bool inMode = false;
    for (int attempt = 0; attempt < recipe.modeTries && !inMode; ++attempt) {
        inMode = recipe.enterMode(port, recipe.typeId);
    }
    if (!inMode) {
        return FailWith(ctx, recipe.noMode);
    }
    const uint64_t length = ImageFileLength(image.get());
    std::array<uint8_t, 32> header{};
    if (recipe.headerLength != 0 && image->Read(header.data(), recipe.headerLength) != recipe.headerLength) {
        return FailWith(ctx, kShortImage);
    }
    if (recipe.beforeSpeedStatus != nullptr) {
        ctx.ui.SetStatusText(recipe.beforeSpeedStatus);
    }
    if (recipe.toDefaultSpeed && !SetComBaudRate(port, kDefaultBaud)) {
        return FailWith(ctx, kNo19200);
    }
    if (recipe.settleMs != 0) {
        ctx.ui.Sleep(recipe.settleMs);
    }
    PurgeComInput(port);
    if (recipe.erase && !EraseSubdevice(port, recipe.typeId)) {
        return FailWith(ctx, "FPGA returned error during flash-erase  !!!");
    }
    if (recipe.headerLength != 0) {
        SendSubdeviceLength(port, static_cast<uint32_t>(length - recipe.headerLength));
        if (!SendSubdeviceBlock(port, header.data(), static_cast<unsigned>(recipe.headerLength), 2000)) {
            return FailWith(ctx, recipe.blockError);
        }
    }

    // 4. The blocks, until a read comes short (one of 0 bytes sends nothing).
    ctx.ui.SetProgress(0);
    if (recipe.programStatus != nullptr) {
        ctx.ui.SetStatusText(recipe.programStatus);
    }
    const bool crc32 = recipe.crc == CrcKind::Crc32;
    uint32_t crc = crc32 ? 0xFFFFFFFF : 0xFFFF;
    ctx.ui.SetWaitCursor(true);
    if (!SendImageBlocks(ctx, image.get(), length / kBlock, recipe.blockPauseMs,
                         [&crc, crc32](const uint8_t* bytes, size_t count) {
                             crc = crc32 ? Crc32Update(count, bytes, crc)
                                         : Crc16Update(count, bytes, static_cast<uint16_t>(crc));
                         })) {
        return FailWith(ctx, recipe.blockError);
    }
    image.reset();

    // 5. The device's verdict on the CRC of the whole image.
    ctx.ui.SetStatusText(recipe.dataOkStatus);
    if (!SendSubdeviceChecksum(port, crc, recipe.verdictWait)) {
        return FailWith(ctx, recipe.checksumError);
    }
    ctx.ui.SetProgress(0);
    ctx.ui.SetStatusText(recipe.successStatus);
    ctx.ui.Sleep(500);
    PurgeComInput(port);

    // 6. What the device now reports, against the file.
    return recipe.overController ? ReadBackOverController(ctx, module, recipe, path)
                                 : ReadBackOverBus(ctx, module, recipe, path);
}
