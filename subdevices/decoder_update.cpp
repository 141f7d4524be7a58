// The MPEG decoder step of a serial run (header line 3), in the four ways a
// decoder is reached: through the controller's pass-through as a text
// command decoder ("swid") or a "VERS" decoder, or as the module's own
// sub-device "S" or "g".
#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "app/TR02UpdateDlg.h"
#include "protocol/flash_commands.h"
#include "protocol/records.h"
#include "protocol/slot_commands.h"
#include "protocol/transact.h"
#include "serial/serial_port.h"
#include "serial/ui_hooks.h"
#include "subdevices/image_file.h"
#include "subdevices/image_step.h"
#include "updatefiles/image_versions.h"
#include "workflows/update_run.h"

namespace {

constexpr const char* kNo2400 = "Could not set baud rate to 2400 !!!";
constexpr const char* kNo9600 = "Could not set baud rate to 9600 !!!";
constexpr const char* kNo19200 = "Could not set baud rate to 19200 !!!";
constexpr const char* kNoEvenParity = "Could not set Parity to Even !!!";
constexpr const char* kNoImage = "Could not open data file (MPEG) !!!";
constexpr const char* kNoStartcode = "Could not send Startcode for Update !!!";
constexpr const char* kShortImage = "Unexpected end of data file !!!";
constexpr const char* kNotRunning = "TQ-Module is not running after Update !!!";
constexpr const char* kSwidBefore = "Could not read MPEG-Version in Update-Mode !!!";
constexpr const char* kSwidAfter = "Could not read MPEG-Version after Update !!!";
constexpr const char* kNewCodeNotRunning = "mpeg decoder returned 'new code not running'  !!!";
constexpr const char* kNoUpdateMode = "Could not set MPEGModule in UpDate Mode !!!";
constexpr const char* kChecksumError = "mpeg decoder returned Cheksumerror  !!!";
constexpr const char* kNewCodeInvalid = "mpeg decoder returned 'new code not valide'  !!!";
constexpr const char* kNotStarted = "new application not started  !!!";
constexpr const char* kDecoderBlockError = "mpeg decoder returned error during updateprocess  !!!";
constexpr const char* kMpegBlockError = "MPEG returned error during updateprocess  !!!";
constexpr const char* kFpgaChecksumError = "FPGA returned Checksumerror  !!!";
constexpr const char* kUnreadableVersion = "Ver.: ?.??";

constexpr unsigned kBusBaud = 2400;
constexpr unsigned kVersBaud = 9600;
constexpr unsigned kDefaultBaud = 19200;
constexpr size_t kSwidPiece = 128;
constexpr size_t kVersPiece = 8;
constexpr size_t kBlock = 64;
constexpr size_t kHeaderLength = 20;
constexpr unsigned kBlockWait = 2000;
constexpr unsigned kPlainTries = 100;
constexpr int kSwidAttempts = 10;
constexpr int kVersionReads = 3;

void Pause(unsigned ms)
{
    CurrentUiHooks().Sleep(ms);
}

// A piece of the image that the decoder takes without answering.
void SendPlain(ComPort* port, const uint8_t* bytes, size_t count)
{
    if (count == 0) {
        return;
    }
    uint8_t none[4] = {};
    Transact(port, bytes, static_cast<unsigned>(count), none, 0, kPlainTries);
}

// The swid answer as the version check reads it: a text that ends at its
// first zero byte.
std::string SwidText(const std::array<uint8_t, kSwidReplyLength + 4>& reply)
{
    std::string text(reinterpret_cast<const char*>(reply.data()), kSwidReplyLength);
    const size_t zero = text.find('\0');
    return zero == std::string::npos ? text : text.substr(0, zero);
}

}  // namespace

StepEnd CTR02UpdateDlg::ReadTqSubdeviceVersion(uint8_t typeId, std::string& raw)
{
    char question[300];
    std::snprintf(question, sizeof question, "Do you wish to abbort the %s MPEG-Update ?", m_module.m_strDevice.c_str());
    for (int attempt = 0; attempt < kVersionReads; ++attempt) {
        SetStatusText("waiting for controller reset...");
        m_wnd.SetProgressPos(IDC_PROGRESS, 0);
        RefreshControls();
        std::array<uint8_t, 40> answer{};
        const std::string text = ReadVersionText(m_hPort.get(), typeId, answer.data());
        if (text != kUnreadableVersion) {
            raw.assign(reinterpret_cast<const char*>(answer.data()));
            return StepEnd::Continue;
        }
        // The sub-device may still be starting: give it 20 seconds more.
        for (int i = 1; i <= 100; ++i) {
            if (CurrentUiHooks().EscapePressed() && AskAbort(question) == BoxAnswer::Yes) {
                return StepEnd::Stop;
            }
            Pause(200);
            m_wnd.SetProgressPos(IDC_PROGRESS, i);
        }
    }
    ShowError(kNotRunning);
    return StepEnd::Stop;
}

StepEnd CTR02UpdateDlg::UpdateDecoder(UpdateRun& run, DecoderVariant variant, const std::string& path)
{
    const StepMark mark = MarkStep(run);
    return SettleStep(run, "decoder", mark, ProgramDecoder(run, variant, path));
}

StepEnd CTR02UpdateDlg::ProgramDecoder(UpdateRun& run, DecoderVariant variant, const std::string& path)
{
    ComPort* port = m_hPort.get();
    char abortQuestion[300];
    std::snprintf(abortQuestion, sizeof abortQuestion, "Do you wish to abbort the %s MPEG-Update ?",
                  m_module.m_strDevice.c_str());
    auto escapeAborts = [&] {
        return CurrentUiHooks().EscapePressed() && AskAbort(abortQuestion) == BoxAnswer::Yes;
    };

    switch (variant) {
    case DecoderVariant::Swid: {
        SetStatusText("waiting for MPEG Module...");
        SetDecoderPassThrough(port);
        Pause(1000);
        if (!SetComBaudRate(port, kDefaultBaud)) {
            ShowError(kNo19200);
            return StepEnd::Stop;
        }
        Pause(1000);
        PurgeComInput(port);
        QueryDecoderName(port);
        SetStatusText("waiting for controller reset...");
        SetStatusText("compare mpeg decoder version...");
        std::array<uint8_t, kSwidReplyLength + 4> reply{};
        bool answered = false;
        for (int attempt = 0; attempt < kSwidAttempts && !answered; ++attempt) {
            PurgeComInput(port);
            if (escapeAborts()) {
                return StepEnd::Stop;
            }
            Pause(150);
            reply.fill(0);
            answered = QuerySwid(port, reply);
        }
        if (!answered) {
            ShowError(kSwidBefore);
            return StepEnd::Stop;
        }
        if (CheckSwidVersion(path, SwidText(reply), true)) {
            run.Record("decoder", StepOutcome::AlreadyCurrent);
            return StepEnd::Report;
        }
        // The image is read before the decoder leaves its application: one
        // that cannot be sent must not leave it in its boot loader.
        ImageFile image = OpenImageFile(path);
        if (!image) {
            ShowError(kNoImage);
            return StepEnd::Stop;
        }
        SetStatusText("set mpeg decoder update mode...");
        BootSwidDecoder(port);
        SetStatusText("programming mpeg decoder flash...");
        m_wnd.SetProgressPos(IDC_PROGRESS, 0);
        m_wnd.SetCursor(CursorShape::Wait);
        const uint64_t pieceCount = ImageFileLength(image.get()) / kSwidPiece;
        std::array<uint8_t, kSwidPiece> piece{};
        uint64_t pieces = 0;
        size_t got = 0;
        do {
            got = image->Read(piece.data(), piece.size());
            m_wnd.SetProgressPos(IDC_PROGRESS, PieceProgress(++pieces, pieceCount));
            SendPlain(port, piece.data(), got);
        } while (got == kSwidPiece);
        image.reset();
        m_wnd.SetProgressPos(IDC_PROGRESS, 0);
        SetStatusText("waiting for new start of mpeg ...");
        for (int i = 1; i <= 100; ++i) {
            Pause(75);
            m_wnd.SetProgressPos(IDC_PROGRESS, i);
        }
        m_wnd.SetProgressPos(IDC_PROGRESS, 0);
        SetStatusText("compare mpeg decoder version...");
        answered = false;
        for (int attempt = 0; attempt < kSwidAttempts && !answered; ++attempt) {
            PurgeComInput(port);
            if (escapeAborts()) {
                return StepEnd::Stop;
            }
            Pause(150);
            QuerySwid(port, reply);  // wakes the decoder's command line; its answer is not the one read
            Pause(150);
            PurgeComInput(port);
            reply.fill(0);
            answered = QuerySwid(port, reply);
        }
        if (!answered) {
            ShowError(kSwidAfter);
            return StepEnd::Stop;
        }
        if (CheckSwidVersion(path, SwidText(reply), false)) {
            PurgeComInput(port);
            return StepEnd::Report;
        }
        ShowError(kNewCodeNotRunning);
        run.Record("decoder", StepOutcome::Failed);
        return StepEnd::Report;
    }

    case DecoderVariant::Vers: {
        SetStatusText("waiting for MPEG Module...");
        SetDecoderPassThrough(port);
        Pause(2000);
        PurgeComInput(port);
        if (!SetComBaudRate(port, kVersBaud)) {
            ShowError(kNo9600);
            return StepEnd::Stop;
        }
        PurgeComInput(port);
        if (!SetComParity(port, PARITY_EVEN)) {
            ShowError(kNoEvenParity);
            return StepEnd::Stop;
        }
        PurgeComInput(port);
        SetStatusText("waiting for controller reset...");
        SetStatusText("compare mpeg decoder version...");
        if (CheckVersionByEcho(port, path)) {
            run.Record("decoder", StepOutcome::AlreadyCurrent);
            return StepEnd::Report;
        }
        // As above: read before the decoder is restarted for the update.
        ImageFile image = OpenImageFile(path);
        if (!image) {
            ShowError(kNoImage);
            return StepEnd::Stop;
        }
        SetStatusText("set mpeg decoder update mode...");
        if (!RestartDecoderForUpdate(port)) {
            ShowError(kNoUpdateMode);
            return StepEnd::Stop;
        }
        if (!SendDecoderStartcode(port)) {
            ShowError(kNoStartcode);
            return StepEnd::Stop;
        }
        const uint64_t length = ImageFileLength(image.get());
        std::array<uint8_t, kHeaderLength> header{};
        if (image->Read(header.data(), header.size()) != header.size()) {
            ShowError(kShortImage);
            return StepEnd::Stop;
        }
        SetStatusText("programming mpeg decoder flash...");
        SendDecoderLong(port, static_cast<uint32_t>(length - kHeaderLength));
        SendPlain(port, header.data(), header.size());
        m_wnd.SetProgressPos(IDC_PROGRESS, 0);
        uint32_t crc = 0xFFFFFFFF;
        m_wnd.SetCursor(CursorShape::Wait);
        const uint64_t pieceCount = length / kVersPiece;
        std::array<uint8_t, kVersPiece> piece{};
        uint64_t pieces = 0;
        size_t got = 0;
        do {
            got = image->Read(piece.data(), piece.size());
            m_wnd.SetProgressPos(IDC_PROGRESS, PieceProgress(++pieces, pieceCount));
            crc = Crc32Update(got, piece.data(), crc);
            SendPlain(port, piece.data(), got);
        } while (got == kVersPiece);
        // The register itself goes out: the decoder compares it uninverted.
        SendDecoderLong(port, crc);
        image.reset();
        m_wnd.SetProgressPos(IDC_PROGRESS, 0);
        SetStatusText("waiting for 'Data Okay' ...");
        // The decoder judges the image once its last byte is in; at 9600
        // baud kilobytes may still be on their way when the writes return,
        // so the wait counts from when they can have left the port. Input
        // that waits meanwhile (the line end after "ACK ") stays queued for
        // the wait to read.
        while (AwaitComOutputSent(port)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!WaitDataOk(port)) {
            ShowError(kChecksumError);
            return StepEnd::Stop;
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
            {"waiting for running mpeg ...", WaitDecoderRunning, kNotStarted},
        };
        for (const Verdict& verdict : kVerdicts) {
            SetStatusText(verdict.status);
            if (!verdict.await(port)) {
                ShowError(verdict.failure);
                run.Record("decoder", StepOutcome::Failed);
                return StepEnd::Report;
            }
        }
        Pause(500);
        PurgeComInput(port);
        return StepEnd::Report;
    }

    case DecoderVariant::SubdeviceS: {
        if (!SetComBaudRate(port, kBusBaud)) {
            ShowError(kNo2400);
            return StepEnd::Stop;
        }
        Pause(100);
        PurgeComInput(port);
        std::string answer;
        if (ReadTqSubdeviceVersion('S', answer) == StepEnd::Stop) {
            return StepEnd::Stop;
        }
        m_wnd.SetProgressPos(IDC_PROGRESS, 0);
        SetStatusText("compare mpeg decoder version...");
        if (CheckSubdeviceVersionS(path, answer)) {
            run.Record("decoder", StepOutcome::AlreadyCurrent);
            return StepEnd::Report;
        }
        SetStatusText("open update file...");
        ImageFile image = OpenImageFile(path);
        if (!image) {
            ShowError(kNoImage);
            return StepEnd::Stop;
        }
        SetStatusText("set mpeg decoder to update mode...");
        if (!SetSubdeviceUpdateMode(port, 'S')) {
            ShowError(kNoStartcode);
            return StepEnd::Stop;
        }
        const uint64_t length = ImageFileLength(image.get());
        std::array<uint8_t, kHeaderLength> header{};
        if (image->Read(header.data(), header.size()) != header.size()) {
            ShowError(kShortImage);
            return StepEnd::Stop;
        }
        SetStatusText("programming mpeg decoder flash...");
        if (!SetComBaudRate(port, kDefaultBaud)) {
            ShowError(kNo19200);
            return StepEnd::Stop;
        }
        Pause(2000);
        PurgeComInput(port);
        SendSubdeviceLength(port, static_cast<uint32_t>(length - kHeaderLength));
        if (!SendSubdeviceBlock(port, header.data(), kHeaderLength, kBlockWait)) {
            ShowError(kDecoderBlockError);
            return StepEnd::Stop;
        }
        m_wnd.SetProgressPos(IDC_PROGRESS, 0);
        uint32_t crc = 0xFFFFFFFF;
        m_wnd.SetCursor(CursorShape::Wait);
        if (!SendImageBlocks(image.get(), length / kBlock, 0,
                             [&crc](const uint8_t* bytes, size_t count) { crc = Crc32Update(count, bytes, crc); })) {
            ShowError(kDecoderBlockError);
            return StepEnd::Stop;
        }
        image.reset();
        SetStatusText("waiting for 'Data Okay' ...");
        if (!SendSubdeviceChecksum(port, crc, 30000)) {
            ShowError(kChecksumError);
            return StepEnd::Stop;
        }
        m_wnd.SetProgressPos(IDC_PROGRESS, 0);
        SetStatusText("update was successfull ...");
        Pause(500);
        PurgeComInput(port);
        return StepEnd::Report;
    }

    case DecoderVariant::SubdeviceG: {
        if (!SetComBaudRate(port, kBusBaud)) {
            ShowError(kNo2400);
            return StepEnd::Stop;
        }
        Pause(100);
        PurgeComInput(port);
        std::string answer;
        if (ReadTqSubdeviceVersion('g', answer) == StepEnd::Stop) {
            return StepEnd::Stop;
        }
        m_wnd.SetProgressPos(IDC_PROGRESS, 0);
        SetStatusText("compare FPGA version...");
        if (CheckSubdeviceVersionPair(path, answer)) {
            run.Record("decoder", StepOutcome::AlreadyCurrent);
            return StepEnd::Report;
        }
        SetStatusText("open update file...");
        ImageFile image = OpenImageFile(path);
        if (!image) {
            ShowError(kNoImage);
            return StepEnd::Stop;
        }
        SetStatusText("set MPEG decoder to update mode...");
        if (!SetSubdeviceUpdateMode(port, 'g')) {
            ShowError(kNoStartcode);
            return StepEnd::Stop;
        }
        if (!SetComBaudRate(port, kDefaultBaud)) {
            ShowError(kNo19200);
            return StepEnd::Stop;
        }
        Pause(1000);
        PurgeComInput(port);
        m_wnd.SetProgressPos(IDC_PROGRESS, 0);
        SetStatusText("programming MPEG flash...");
        uint16_t crc = 0xFFFF;
        m_wnd.SetCursor(CursorShape::Wait);
        if (!SendImageBlocks(image.get(), ImageFileLength(image.get()) / kBlock, 0,
                             [&crc](const uint8_t* bytes, size_t count) { crc = Crc16Update(count, bytes, crc); })) {
            ShowError(kMpegBlockError);
            return StepEnd::Stop;
        }
        image.reset();
        SetStatusText("waiting for 'Data Okay' ...");
        if (!SendSubdeviceChecksum(port, crc, 40000)) {
            ShowError(kFpgaChecksumError);
            return StepEnd::Stop;
        }
        m_wnd.SetProgressPos(IDC_PROGRESS, 0);
        SetStatusText("update was successfull ...");
        Pause(500);
        PurgeComInput(port);
        return StepEnd::Report;
    }
    }
    return StepEnd::Stop;
}

namespace {

RestartWait RestartWaitOf(DecoderVariant variant)
{
    switch (variant) {
    case DecoderVariant::Swid:
    case DecoderVariant::Vers: return RestartWait::Controller;
    case DecoderVariant::SubdeviceS: return RestartWait::Subdevice220;
    case DecoderVariant::SubdeviceG: return RestartWait::Subdevice120;
    }
    return RestartWait::Controller;
}

bool CommentedOut(const std::string& line)
{
    return !line.empty() && line[0] == ';';
}

}  // namespace

StepEnd CTR02UpdateDlg::RunDecoderStep(UpdateRun& run, DecoderVariant variant)
{
    if (CommentedOut(run.line3)) {
        return StepEnd::Report;
    }
    std::string path;
    StepEnd end = StepEnd::Continue;
    const bool restartWasPending = run.restartPending != 0;
    if (!OpenImageStep(run, ImageStepKind::Line3, RestartWaitOf(variant), run.line3, path, end, "decoder")) {
        return end;
    }
    const StepMark mark = MarkStep(run);
    if (variant == DecoderVariant::SubdeviceG && !restartWasPending) {
        // These modules take their sub-device frames only after a restart:
        // an extended module is told to restart, a standard one is given the
        // time to have done so.
        if (IsExtendedProtocol()) {
            if (!ResetController(m_hPort.get())) {
                ShowError("Could not send Reset to controller !\nError Code: 60");
                return SettleStep(run, "decoder", mark, StepEnd::Stop);
            }
            PurgeComInput(m_hPort.get());
        }
        char question[300];
        std::snprintf(question, sizeof question, "Do you wish to abbort the %s MPEG-Update ?", m_module.m_strDevice.c_str());
        if (!WaitForControllerRestart(RestartWait::Subdevice120, question)) {
            return SettleStep(run, "decoder", mark, StepEnd::Stop);
        }
    }
    return UpdateDecoder(run, variant, path);
}
