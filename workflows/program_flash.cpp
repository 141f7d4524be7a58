// Controller flash programming: erase, one record after another, then the
// closing exchange of the protocol variant.
#include <cstdio>
#include <string>

#include "app/TR02UpdateDlg.h"
#include "protocol/flash_commands.h"
#include "protocol/records.h"
#include "serial/serial_port.h"
#include "workflows/record_split.h"
#include "workflows/result_letters.h"
#include "workflows/update_run.h"

namespace {

std::string ProgrammingTimeoutText()
{
    return "Time out while controller flash programming !\nError Code: 61";
}

}  // namespace

bool CTR02UpdateDlg::ProgramControllerFlash(UpdateRun& run)
{
    run.eraseRefused = false;
    if (EraseControllerFlash(0) != 1) {
        ShowError("Could not erase flash !\nError Code: 50");
        run.dataFile.Close();
        run.eraseRefused = true;
        return false;
    }

    SetStatusText("wait for programming flash...");
    m_wnd.ShowControl(IDC_STATUS, true);
    RefreshControls();
    m_wnd.Sleep(250);
    SetStatusText("programming controller flash...");
    m_wnd.ShowControl(IDC_STATUS, true);
    RefreshControls();

    ComPort* port = m_hPort.get();
    const bool extended = IsExtendedProtocol();
    bool result = true;
    std::string line;
    std::string endRecord;
    for (;;) {
        if (!run.dataFile.ReadLine(kRecordLineBuffer, line)) {
            char text[400];
            std::snprintf(text, sizeof text, "Unexpected end of data file %s !\nError Code: 41", m_module.m_szUpdateFile.c_str());
            ShowError(text);
            result = false;
            break;
        }
        m_wnd.SetProgressPos(IDC_PROGRESS, static_cast<int>(run.dataFile.Position() / run.progressDivisor));
        RefreshControls();
        if (IsSkippedRecord(line)) {
            continue;
        }
        if (IsEndRecord(line)) {
            endRecord = line;
            break;
        }
        // One record goes out as one or two parts; each part waits for its own result.
        std::vector<std::string> parts;
        if (extended) {
            parts = SplitAtPage(line);
        } else {
            parts.push_back(line);
        }
        int reply = '.';
        for (const std::string& part : parts) {
            reply = SendFirmwareRecord(port, part);
            if (reply != '.') {
                break;
            }
        }
        if (reply == RECORD_TIMEOUT) {
            ShowError(ProgrammingTimeoutText());
            result = false;
            break;
        }
        if (reply != '.') {
            ReportProgrammingError(*this, static_cast<char>(reply));
            result = false;
            break;
        }
    }

    if (result) {
        if (extended) {
            if (!WriteApplChecksum(port)) {
                ShowError("Could not send WriteApplChecksum to controller !\nError Code: 60");
                result = false;
            }
            PurgeComInput(port);
            if (!ResetController(port)) {
                ShowError("Could not send Reset to controller !\nError Code: 60");
                result = false;
            }
            PurgeComInput(port);
        } else {
            if (!SendEndRecord(port, endRecord)) {
                ShowError("Could not send EOF to controller !\nError Code: 60");
                result = false;
            }
            PurgeComInput(port);
        }
    }

    run.dataFile.Close();
    RefreshControls();
    m_wnd.SetProgressPos(IDC_PROGRESS, 0);
    return result;
}
