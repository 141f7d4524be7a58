// The opening every FPGA and decoder step shares: the question after a failed
// controller step, the header line test, and the wait for the controller's
// restart with its Escape question.
#include <array>
#include <cstdio>
#include <functional>
#include <string>

#include "app/TR02UpdateDlg.h"
#include "protocol/flash_commands.h"
#include "serial/serial_port.h"
#include "serial/ui_hooks.h"
#include "subdevices/image_file.h"
#include "subdevices/image_step.h"
#include "updatefiles/update_data_file.h"
#include "workflows/update_run.h"

namespace {

constexpr unsigned kDefaultBaud = 19200;
// The sub-device frames carry the image in blocks of this size, each
// confirmed within this many milliseconds.
constexpr size_t kImageBlock = 64;
constexpr unsigned kImageBlockWait = 2000;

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

bool CTR02UpdateDlg::WaitForControllerRestart(RestartWait wait, const std::string& abortQuestion)
{
    const RestartWaitRow* row = &kRestartWaits[0];
    for (const RestartWaitRow& r : kRestartWaits) {
        if (r.wait == wait) {
            row = &r;
        }
    }
    ComPort* port = m_hPort.get();
    SetStatusText("waiting for controller reset...");
    m_wnd.SetProgressPos(IDC_PROGRESS, 0);
    m_wnd.Repaint();
    if (row->slowLineFirst) {
        SetComBaudRate(port, kDefaultBaud);
        PurgeComInput(port);
    }
    // Each step looks at Escape, pauses and moves the bar; No to the question
    // goes on waiting.
    auto step = [&](int position) {
        if (CurrentUiHooks().EscapePressed() && AskAbort(abortQuestion) == BoxAnswer::Yes) {
            return false;
        }
        CurrentUiHooks().Sleep(row->stepMs);
        m_wnd.SetProgressPos(IDC_PROGRESS, position);
        return true;
    };
    for (unsigned i = 1; i <= row->stepsBefore; ++i) {
        if (!step(static_cast<int>(i))) {
            return false;
        }
    }
    if (row->stepsAfter > 0) {
        SetComBaudRate(port, kDefaultBaud);
        PurgeComInput(port);
        for (unsigned i = 0; i < row->stepsAfter; ++i) {
            if (!step(static_cast<int>(row->stepsBefore + 2 + i))) {
                return false;
            }
        }
    }
    if (row->identify && !IdentifyModule()) {
        ShowError(kNoSoftwareVersionAfterRestart);
        return false;
    }
    return true;
}

bool CTR02UpdateDlg::OpenImageStep(UpdateRun& run, ImageStepKind kind, RestartWait wait, const std::string& line,
                                   std::string& path, StepEnd& end, const char* step)
{
    const bool fpga = kind == ImageStepKind::FpgaOverController;
    path.clear();
    if (run.AnyFailure()) {
        const char* question =
            fpga ? "The Flash-Update of %s is failed! \n Do you want to start FPGA-Update nevertheless?"
                 : "The Flash-Update of %s is failed! \n Do you want to start MPEG-Update nevertheless?";
        if (AskQuestion(WithDevice(question, m_module.m_strDevice)) != BoxAnswer::Yes) {
            run.Record(step, StepOutcome::Declined);
            end = StepEnd::Report;
            return false;
        }
    }
    if (line.size() < 4) {
        // No image: the FPGA step gives way to the decoder step; a line-3 step
        // has nothing after it but the report.
        end = fpga ? StepEnd::Continue : StepEnd::Report;
        return false;
    }
    path = ImagePathOf(line);
    if (run.restartPending != 0) {
        const char* abort = fpga ? "Do you wish to abbort the %s FPGA-Update ?" : "Do you wish to abbort the %s MPEG-Update ?";
        const StepMark mark = MarkStep(run);
        if (!WaitForControllerRestart(wait, WithDevice(abort, m_module.m_strDevice))) {
            end = SettleStep(run, step, mark, StepEnd::Stop);
            return false;
        }
    }
    end = StepEnd::Continue;
    return true;
}

bool CTR02UpdateDlg::SendImageBlocks(ImageBytes* image, uint64_t blockCount, unsigned pauseAfter,
                                     const std::function<void(const uint8_t*, size_t)>& account)
{
    ComPort* port = m_hPort.get();
    std::array<uint8_t, kImageBlock> block{};
    uint64_t blocksRead = 0;
    size_t got = 0;
    do {
        got = image->Read(block.data(), block.size());
        m_wnd.SetProgressPos(IDC_PROGRESS, PieceProgress(++blocksRead, blockCount));
        account(block.data(), got);
        if (!SendSubdeviceBlock(port, block.data(), static_cast<unsigned>(got), kImageBlockWait)) {
            return false;
        }
        if (pauseAfter != 0) {
            CurrentUiHooks().Sleep(pauseAfter);
        }
    } while (got == kImageBlock);
    return true;
}
