// The FPGA step over the controller (TR42E, TR4xA, TR40A, TR57): the image
// named by header line 2 goes to the FPGA in blocks of 64 bytes through the
// controller, followed by the CRC-16 of the whole image for the FPGA to check.
#include <array>
#include <cstdio>
#include <memory>
#include <string>

#include "app/TR02UpdateDlg.h"
#include "protocol/flash_commands.h"
#include "protocol/identify.h"
#include "protocol/records.h"
#include "serial/serial_port.h"
#include "serial/ui_hooks.h"
#include "subdevices/image_file.h"
#include "subdevices/image_step.h"
#include "updatefiles/catalog.h"
#include "updatefiles/image_versions.h"
#include "updatefiles/paths.h"
#include "workflows/update_run.h"

namespace {

constexpr const char* kNoHighSpeed =
    "Could not set baudrate of module to HiSpeed!\nError Please reconnect updateplug (reset module), then press 'OK'!";
constexpr const char* kNoModule = "Could not connect to module !\nError Code: 20";
constexpr const char* kCannotOpen = "Could not open FPGA-update-file !!!";
constexpr const char* kNoUpdateMode = "could not set FPGA to update mode  !!!";
constexpr const char* kEraseFailed = "FPGA returned error during flash-erase  !!!";
constexpr const char* kBlockFailed = "FPGA returned error during updateprocess  !!!";
constexpr const char* kChecksumFailed = "FPGA returned Checksumerror  !!!";
constexpr const char* kNoSubdeviceImage = "Could not open data file (FPGA) !!!";
constexpr const char* kNoStartcode = "Could not send Startcode for Update !!!";
constexpr const char* kNo2400 = "Could not set baud rate to 2400 !!!";
constexpr const char* kNo19200 = "Could not set baud rate to 19200 !!!";
constexpr unsigned kBusBaud = 2400;
constexpr int kModeAttempts = 3;

constexpr size_t kBlockSize = 64;
constexpr unsigned kVerdictWait = 40000;
constexpr uint8_t kFpgaId = '^';
constexpr unsigned kDefaultBaud = 19200;

void Pause(unsigned ms)
{
    CurrentUiHooks().Sleep(ms);
}

}  // namespace

StepEnd CTR02UpdateDlg::UpdateFpga(UpdateRun& run, FpgaVariant variant, const std::string& path)
{
    const StepMark mark = MarkStep(run);
    const StepEnd end =
        variant == FpgaVariant::Subdevice ? UpdateSubdeviceFpga(run, path) : UpdateControllerFpga(run, path);
    return SettleStep(run, "fpga", mark, end);
}

StepEnd CTR02UpdateDlg::UpdateControllerFpga(UpdateRun& run, const std::string& path)
{
    ComPort* port = m_hPort.get();

    // 1. The module restarted after its controller programming: back to high
    // speed. Otherwise this step is what makes it restart.
    if (run.restartPending != 0) {
        if (!m_wnd.GetCheck(IDC_LOWSPEED)) {
            SetStatusText("set baudrate to HISpeed...");
            std::array<char, 9> type{};
            GetModuleType(port, type.data());
            if (!SetHighSpeed(port, type.data())) {
                SetComBaudRate(port, kDefaultBaud);
                PurgeComInput(port);
                // The person resets the module; a module that then answers
                // at 19200 is programmed at that speed.
                ShowErrorBox(kNoHighSpeed, false);
                if (!GetModuleType(port, type.data())) {
                    ShowError(kNoModule);
                    return StepEnd::Stop;
                }
            }
        }
    } else {
        const int current = VersionNumber(m_module.m_strDevice);
        run.restartPending = current != 0 ? current : 1;
    }

    // 2. An FPGA that already holds this version is left alone.
    SetStatusText("compare FPGA version...");
    if (CheckFpgaVersion(port, path)) {
        // Current already: this says nothing about the steps before.
        run.Record("fpga", StepOutcome::AlreadyCurrent);
        run.restartPending = 0;
        return StepEnd::Continue;
    }

    // 3. to 5.
    ImageFile image = OpenImageFile(path);
    if (!image) {
        ShowError(kCannotOpen);
        return StepEnd::Stop;
    }
    SetStatusText("set FPGA to update mode...");
    if (!SetFpgaUpdateMode(port)) {
        ShowError(kNoUpdateMode);
        return StepEnd::Stop;
    }
    SetStatusText("erase FPGA ...");
    Pause(50);
    PurgeComInput(port);
    if (!EraseSubdevice(port, kFpgaId)) {
        ShowError(kEraseFailed);
        return StepEnd::Stop;
    }

    // 6. and 7. The blocks, until a read comes short (one of 0 bytes sends nothing).
    m_wnd.SetProgressPos(IDC_PROGRESS, 0);
    const uint64_t blockCount = ImageFileLength(image.get()) / kBlockSize;
    SetStatusText("programming FPGA flash...");
    uint16_t crc = 0xFFFF;
    m_wnd.SetCursor(CursorShape::Wait);
    if (!SendImageBlocks(image.get(), blockCount, 50,
                         [&crc](const uint8_t* bytes, size_t count) { crc = Crc16Update(count, bytes, crc); })) {
        ShowError(kBlockFailed);
        return StepEnd::Stop;
    }
    image.reset();

    // 8. and 9. The FPGA's verdict on the CRC, sent as 00 00 h l.
    SetStatusText("waiting for 'FPGA Data Okay' ...");
    if (!SendSubdeviceChecksum(port, crc, kVerdictWait)) {
        ShowError(kChecksumFailed);
        return StepEnd::Stop;
    }
    m_wnd.SetProgressPos(IDC_PROGRESS, 0);
    SetStatusText("FPGA Update was successfull ...");
    Pause(500);
    PurgeComInput(port);
    return StepEnd::Continue;
}

StepEnd CTR02UpdateDlg::RunControllerFpgaStep(UpdateRun& run)
{
    if (!run.line2.empty() && run.line2[0] == ';') {
        return StepEnd::Continue;
    }
    std::string path;
    StepEnd end = StepEnd::Continue;
    if (!OpenImageStep(run, ImageStepKind::FpgaOverController, RestartWait::Controller, run.line2, path, end, "fpga")) {
        return end;
    }
    return UpdateFpga(run, FpgaVariant::OverController, path);
}

// The FPGA of a TQ48, addressed as the module's own sub-device "^" at 2400
// baud; the image goes out at 19200 once the FPGA is in update mode.
StepEnd CTR02UpdateDlg::UpdateSubdeviceFpga(UpdateRun& run, const std::string& path)
{
    ComPort* port = m_hPort.get();
    if (!SetComBaudRate(port, kBusBaud)) {
        ShowError(kNo2400);
        return StepEnd::Stop;
    }
    Pause(100);
    PurgeComInput(port);
    std::string answer;
    if (ReadTqSubdeviceVersion(kFpgaId, answer) == StepEnd::Stop) {
        return StepEnd::Stop;
    }
    m_wnd.SetProgressPos(IDC_PROGRESS, 0);
    SetStatusText("compare FPGA version...");
    if (CheckSubdeviceVersionNewer(path, answer)) {
        run.Record("fpga", StepOutcome::AlreadyCurrent);
        return StepEnd::Report;
    }

    SetStatusText("open update file...");
    ImageFile image = OpenImageFile(path);
    if (!image) {
        ShowError(kNoSubdeviceImage);
        return StepEnd::Stop;
    }
    SetStatusText("set FPGA to update mode...");
    bool inMode = false;
    for (int attempt = 0; attempt < kModeAttempts && !inMode; ++attempt) {
        inMode = SetSubdeviceUpdateMode(port, kFpgaId);
    }
    if (!inMode) {
        ShowError(kNoStartcode);
        return StepEnd::Stop;
    }
    SetStatusText("erase FPGA flash...");
    if (!SetComBaudRate(port, kDefaultBaud)) {
        ShowError(kNo19200);
        return StepEnd::Stop;
    }
    PurgeComInput(port);
    if (!EraseSubdevice(port, kFpgaId)) {
        ShowError(kEraseFailed);
        return StepEnd::Stop;
    }

    m_wnd.SetProgressPos(IDC_PROGRESS, 0);
    const uint64_t blockCount = ImageFileLength(image.get()) / kBlockSize;
    SetStatusText("programming FPGA flash...");
    uint16_t crc = 0xFFFF;
    m_wnd.SetCursor(CursorShape::Wait);
    if (!SendImageBlocks(image.get(), blockCount, 50,
                         [&crc](const uint8_t* bytes, size_t count) { crc = Crc16Update(count, bytes, crc); })) {
        ShowError(kBlockFailed);
        return StepEnd::Stop;
    }
    image.reset();

    SetStatusText("waiting for 'Data Okay' ...");
    if (!SendSubdeviceChecksum(port, crc, kVerdictWait)) {
        ShowError(kChecksumFailed);
        return StepEnd::Stop;
    }
    m_wnd.SetProgressPos(IDC_PROGRESS, 0);
    SetStatusText("update was successfull ...");
    Pause(500);
    PurgeComInput(port);
    return StepEnd::Report;
}

StepEnd CTR02UpdateDlg::RunSubdeviceFpgaStep(UpdateRun& run)
{
    if (!run.line3.empty() && run.line3[0] == ';') {
        return StepEnd::Report;
    }
    std::string path;
    StepEnd end = StepEnd::Continue;
    if (!OpenImageStep(run, ImageStepKind::Line3, RestartWait::Subdevice220, run.line3, path, end, "fpga")) {
        return end;
    }
    return UpdateFpga(run, FpgaVariant::Subdevice, path);
}
