// The MPEG decoder of the TR02 and TR42 modules, updated through its own boot
// loader and flash loader behind the controller's pass-through: the image goes
// into the loader's RAM block by block, each block then written to flash at
// the address that grows with the blocks.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/TR02UpdateDlg.h"
#include "protocol/flash_commands.h"
#include "protocol/loader_commands.h"
#include "protocol/transact.h"
#include "serial/serial_port.h"
#include "serial/ui_hooks.h"
#include "subdevices/image_file.h"
#include "subdevices/image_step.h"
#include "updatefiles/catalog.h"
#include "updatefiles/image_versions.h"
#include "updatefiles/update_data_file.h"
#include "workflows/update_run.h"

namespace {

constexpr const char* kNoImage = "Could not open data file (MPEG) !!!";
constexpr const char* kNo9600 = "Could not set baud rate to 9600 !!!";
constexpr const char* kNo57600 = "Could not set baud rate to 57600 !!!";
constexpr const char* kNoBootMode = "Could not set mpeg decoder to boot mode !!!";
constexpr const char* kBootAckError = "Aknowledge error while setting mpeg decoder to boot mode !!!";
constexpr const char* kNoErase = "Could not erase the mpeg decoder flash !!!\n Please contact service personal.";
constexpr const char* kNoBlock = "Could send data block to mpeg decoder !!!\nPlease contact service personal.";
constexpr const char* kNoWrite = "Could not write data block to mpeg decoder !!!\nPlease contact service personal.";
constexpr const char* kShortImage = "Unexpected end of data file !!!";
constexpr const char* kRemoveCa = "Remove CA module if present !";

constexpr unsigned kLoaderBaud = 57600;
constexpr unsigned kVersionBaud = 9600;
constexpr unsigned kRestartBaud = 19200;
constexpr int kBootAttempts = 3;
constexpr int kBlockAttempts = 3;
constexpr int kWaitingProbes = 3;
constexpr unsigned kBootReplyPolls = 250;
constexpr unsigned kEraseReplyPolls = 5000;
constexpr unsigned kLoadedReplyPolls = 300;
constexpr unsigned kPlainTries = 100;

// Loaders from version 0.90 on take small blocks and answer a write quickly.
constexpr int kNewerLoader = 90;
constexpr uint32_t kNewerBlock = 4064;
constexpr uint32_t kOlderBlock = 32768;
constexpr unsigned kNewerWritePolls = 100;
constexpr unsigned kOlderWritePolls = 1000;

// TR02 decoders from 2.22 to 2.29 cannot take a loader image.
constexpr long kFirstFixedMinor = 22;
constexpr long kLastFixedMinor = 29;

void Pause(unsigned ms)
{
    CurrentUiHooks().Sleep(ms);
}

bool BeginsWith(const std::string& text, const char* head)
{
    return text.rfind(head, 0) == 0;
}

long LastTwoDigits(const std::string& device)
{
    const std::string tail = device.size() >= 2 ? device.substr(device.size() - 2) : device;
    return std::strtol(tail.c_str(), nullptr, 10);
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

StepEnd CTR02UpdateDlg::RunLoaderDecoderStep(UpdateRun& run)
{
    if (!run.line3.empty() && run.line3[0] == ';') {
        return StepEnd::Report;
    }
    return UpdateLoaderDecoder(run, run.line3);
}

StepEnd CTR02UpdateDlg::UpdateLoaderDecoder(UpdateRun& run, const std::string& line)
{
    char abortQuestion[300];
    std::snprintf(abortQuestion, sizeof abortQuestion, "Do you wish to abbort the %s MPEG-Update ?",
                  m_module.m_strDevice.c_str());
    if (run.AnyFailure()) {
        char question[300];
        std::snprintf(question, sizeof question,
                      "The Flash-Update of %s is failed! \n Do you want to start MPEG-Update nevertheless?",
                      m_module.m_strDevice.c_str());
        if (AskQuestion(question) != BoxAnswer::Yes) {
            run.Record("loader decoder", StepOutcome::Declined);
            return StepEnd::Report;
        }
    }
    const std::string path = ImagePathOf(line);
    const bool plainTr02 = m_module.m_strDevice.rfind("TR02", 0) == 0 && m_module.m_strDevice.rfind("TR42", 0) != 0 &&
                           m_module.m_strDevice.rfind("TR02T", 0) != 0;
    if (plainTr02 && !IsForcedName(path)) {
        const long oldMinor = LastTwoDigits(m_module.m_strDevice);
        if (run.restartPending != 0) {
            // The controller restarts at 19200 baud whatever speed Connect
            // raised the line to.
            SetComBaudRate(m_hPort.get(), kRestartBaud);
            PurgeComInput(m_hPort.get());
        }
        // Only a module that answered tells its new version: without an
        // answer the device text is still the old one, and the rule below
        // would leave the decoder alone on the strength of it.
        if (!IdentifyModule()) {
            ShowError(kNoSoftwareVersionAfterRestart);
            run.Record("loader decoder", StepOutcome::Failed, 21);
            return StepEnd::Stop;
        }
        const long newMinor = LastTwoDigits(m_module.m_strDevice);
        if (oldMinor >= kFirstFixedMinor && newMinor <= kLastFixedMinor) {
            // These versions need no new decoder.
            run.Record("loader decoder", StepOutcome::AlreadyCurrent);
            return StepEnd::Report;
        }
    } else if (run.restartPending != 0) {
        const StepMark mark = MarkStep(run);
        if (!WaitForControllerRestart(RestartWait::Loader, abortQuestion)) {
            return SettleStep(run, "loader decoder", mark, StepEnd::Stop);
        }
    }

    m_wnd.Beep();
    ShowAttention(kRemoveCa);
    SetStatusText("waiting for controller reset...");
    for (int i = 1; i <= 100; ++i) {
        Pause(20);
        m_wnd.SetProgressPos(IDC_PROGRESS, i);
    }
    if (line.size() < 4) {
        return StepEnd::Report;
    }
    const StepMark mark = MarkStep(run);
    return SettleStep(run, "loader decoder", mark, ProgramLoaderDecoder(run, path));
}

StepEnd CTR02UpdateDlg::ProgramLoaderDecoder(UpdateRun& run, const std::string& path)
{
    ComPort* port = m_hPort.get();
    ImageFile image = OpenImageFile(path);
    if (!image) {
        ShowError(kNoImage);
        run.Record("loader decoder", StepOutcome::Failed);
        return StepEnd::Report;
    }
    const uint64_t length = ImageFileLength(image.get());

    SetDecoderPassThrough(port);
    Pause(2000);
    PurgeComInput(port);
    if (!SetComBaudRate(port, kVersionBaud)) {
        ShowError(kNo9600);
        return StepEnd::Stop;
    }
    PurgeComInput(port);
    Pause(1000);
    SetStatusText("compare mpeg decoder version...");
    if (CheckLoaderVersion(port, path)) {
        run.Record("loader decoder", StepOutcome::AlreadyCurrent);
        return StepEnd::Report;
    }

    SetStatusText("waiting for controller reset...");
    RequestLoaderBoot(port);
    Pause(1000);
    if (!SetComBaudRate(port, kLoaderBaud)) {
        ShowError(kNo57600);
        return StepEnd::Stop;
    }
    Pause(1000);
    std::string reply;
    bool booted = false;
    for (int attempt = 0; attempt < kBootAttempts && !booted; ++attempt) {
        PurgeComInput(port);
        RequestLoaderBoot(port);
        SetStatusText("try to set decoder to boot mode ...");
        for (int i = 1; i <= 100; ++i) {
            Pause(20);
            m_wnd.SetProgressPos(IDC_PROGRESS, i);
        }
        booted = ReadLoaderReply(port, kBootReplyPolls, reply);
    }
    if (!booted) {
        ShowError(kNoBootMode);
        return StepEnd::Stop;
    }
    const bool newer = VersionNumber(reply) >= kNewerLoader;
    const uint32_t blockSize = newer ? kNewerBlock : kOlderBlock;
    const unsigned writePolls = newer ? kNewerWritePolls : kOlderWritePolls;
    if (!BeginsWith(reply, kLoaderBootReply)) {
        ShowError(kBootAckError);
        return StepEnd::Stop;
    }
    PurgeComInput(port);
    if (!EraseLoaderFlash(port, static_cast<uint32_t>(length), kEraseReplyPolls)) {
        ShowError(kNoErase);
        return StepEnd::Stop;
    }

    SetStatusText("programming mpeg decoder flash...");
    m_wnd.SetProgressPos(IDC_PROGRESS, 0);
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
                    ShowError(kShortImage);
                    run.Record("loader decoder", StepOutcome::Failed);
                    return StepEnd::Report;
                }
                const uint8_t byte = static_cast<uint8_t>(c);
                Transact(port, &byte, 1, nullptr, 0, kPlainTries);
                const uint64_t position = image->Tell() / divisor;
                m_wnd.SetProgressPos(IDC_PROGRESS, static_cast<int>(position > 100 ? 100 : position));
            }
            outcome = AwaitBlockLoaded(port);
        }
        const bool loaded = outcome == BlockAttempt::Loaded;
        if (!loaded) {
            ShowError(kNoBlock);
            return StepEnd::Stop;
        }
        if (!WriteLoaderFlash(port, address, block, writePolls)) {
            ShowError(kNoWrite);
            return StepEnd::Stop;
        }
        address += block;
    }
    return StepEnd::Report;
}
