// The dialog's side of the network: socket start-up, file transfer with its
// error boxes, the echo test, the identification, and the network mode of the
// Update run.
#include <array>
#include <chrono>
#include <cstdio>
#include <string>

#include "app/TR02UpdateDlg.h"
#include "network/tftp_client.h"
#include "network/udp_command.h"
#include "updatefiles/catalog.h"
#include "updatefiles/paths.h"
#include "updatefiles/update_data_file.h"
#include "workflows/update_run.h"

namespace {

// The put shows its byte counts and progress straight in the two controls.
// The window gets a repaint now and then, since no events are handled while
// the put blocks.
class ControlDisplay : public TransferDisplay {
public:
    explicit ControlDisplay(DialogWindow& wnd) : m_wnd(wnd) {}
    void ShowTransferStatus(const std::string& text) override {
        m_wnd.SetText(IDC_STATUS, text);
        RepaintNowAndThen();
    }
    void SetTransferProgress(int position) override {
        m_wnd.SetProgressPos(IDC_PROGRESS, position);
        RepaintNowAndThen();
    }

private:
    void RepaintNowAndThen() {
        const auto now = std::chrono::steady_clock::now();
        if (now - m_lastRepaint < std::chrono::milliseconds(100)) return;
        m_lastRepaint = now;
        m_wnd.Repaint();
    }
    DialogWindow& m_wnd;
    std::chrono::steady_clock::time_point m_lastRepaint{};
};

std::string DeviceText(const std::string& type, int major, int minor) {
    char text[64];
    std::snprintf(text, sizeof text, "%s V%x.%02x", type.c_str(), static_cast<unsigned>(major),
                  static_cast<unsigned>(minor));
    return text;
}

}  // namespace

bool CTR02UpdateDlg::StartNetwork() {
    const int result = OpenTransferSocket();
    if (result == NET_OK) return true;
    ShowError(StartNetworkMessage(result));
    return false;
}

bool CTR02UpdateDlg::TftpPutFile(const std::string& command) {
    const std::string fileName = TftpMessageFileName(command);
    ControlDisplay display(m_wnd);
    TftpErrorReply reply;
    const int result = TftpPut(command, reply, display);
    if (result == NET_OK) return true;
    ShowError(TftpPutMessage(result, fileName, reply));
    return false;
}

bool CTR02UpdateDlg::CheckModuleReachable() {
    std::string address = m_strIp[0] + "." + m_strIp[1] + "." + m_strIp[2] + "." + m_strIp[3];
    if (address.size() > 255) address.resize(255);
    const int result = PingModule(address);
    if (result == NET_OK) return true;
    ShowError(PingModuleMessage(result, address));
    return false;
}

bool CTR02UpdateDlg::IdentifyNetworkModule(std::string& moduleType, uint8_t& hwRevision, bool report) {
    std::string command = "7777 0x20";
    const int result = SendUdpCommand(command, 256);
    if (result != NET_OK) {
        if (report) ShowError(UdpCommandMessage(result));
        return false;
    }
    int major = 0;
    int minor = 0;
    if (!ParseIdentificationReply(command, major, minor)) {
        if (report) ShowError("Could not connect to module !\nTFTP-Error Code: 20");
        return false;
    }
    moduleType = "TR49M";
    hwRevision = 6;
    m_module.m_strDevice = DeviceText(moduleType, major, minor);
    SetDeviceText(m_module.m_strDevice);
    return true;
}

bool CTR02UpdateDlg::WaitForNetworkModule(const std::string& abortQuestion, bool* answered) {
    if (answered) *answered = false;
    for (int i = 0; i < 100; ++i) {
        if (m_wnd.EscapePressed() && AskAbort(abortQuestion) == BoxAnswer::Yes) return false;
        m_wnd.Sleep(600);
        m_wnd.SetProgressPos(IDC_PROGRESS, i);
        if (i > 0 && i % 10 == 0) {
            std::string type;
            uint8_t revision = 0;
            if (IdentifyNetworkModule(type, revision, false)) {
                if (answered) *answered = true;
                break;
            }
        }
    }
    return true;
}

void CTR02UpdateDlg::RunNetworkUpdate(UpdateRun& run, int currentVersion, int selectedVersion) {
    const int selection = m_wnd.GetListSelection(IDC_VERSION);
    const std::string selectedText = selection >= 0 ? m_wnd.ListEntry(IDC_VERSION, selection) : std::string();

    BeginUpdateRun("switch to boot and programming");
    if (!AskVersionConflicts(currentVersion, selectedVersion)) {
        run.Record("flash", StepOutcome::Declined);
        EndUpdateRun(run, true);
        return;
    }
    StepMark mark = MarkStep(run);
    const bool goOn = ReadExtendedUpdateFile();
    if (const int code = BoxCodeSince(mark); code != 0) {
        // The extended update file could not be read: Yes stops the run, No
        // goes on without its steps, which then are not done.
        run.Record("extended file", goOn ? StepOutcome::NotStarted : StepOutcome::Declined, code);
    }
    if (!goOn) {
        EndUpdateRun(run, true);
        return;
    }
    auto report = [&] {
        ReportUpdateOutcome(run, false);
        EndUpdateRun(run, true);
    };

    m_module.m_szUpdateFile += " flash";
    mark = MarkStep(run);
    if (!TftpPutFile(m_module.m_szUpdateFile)) {
        run.Record("flash", StepOutcome::Failed, BoxCodeSince(mark));
        return report();
    }

    auto showWaitForReset = [&] {
        SetStatusText("waiting for controller reset...");
        m_wnd.SetProgressPos(IDC_PROGRESS, 0);
        RefreshControls();
        m_wnd.Repaint();
    };
    showWaitForReset();
    // Yes to this question goes to the report at once: the module's new
    // version was never seen.
    bool answered = false;
    if (!WaitForNetworkModule("Do you wish to abbort validate ?", &answered)) {
        run.Record("restart", StepOutcome::Aborted);
        return report();
    }

    // The device text holds the version the module answered with (or the
    // one it had before, when it did not answer).
    if (VersionNumber(m_module.m_strDevice) != VersionNumber(selectedText)) {
        run.Record("flash", StepOutcome::Failed);
        return report();
    }
    run.Record("flash", answered ? StepOutcome::Programmed : StepOutcome::Unverified);
    // Whether the module stayed silent through the last restart wait.
    bool silentAfterRestart = !answered;

    m_wnd.SetProgressRange(IDC_PROGRESS, 0, 100);
    m_wnd.SetProgressPos(IDC_PROGRESS, 0);
    SetStatusText("execute extended update file !");
    RefreshControls();
    ChangeToDecoderDirectory();

    for (const std::string& line : m_extendedLines) {
        int seconds = 0;
        switch (ClassifyExtendedLine(line, seconds)) {
        case ExtendedStep::Wait:
            if (seconds > 0) {
                m_wnd.SetProgressPos(IDC_PROGRESS, 0);
                SetStatusText("execute wait command ...");
                for (int step = 0; step < 100; ++step) {
                    m_wnd.Sleep(static_cast<unsigned>(seconds) * 10u);
                    m_wnd.SetProgressPos(IDC_PROGRESS, step);
                }
            }
            break;
        case ExtendedStep::WaitForRestart:
            showWaitForReset();
            // Yes ends this wait only; the next line follows either way (the
            // answer marks the run as interrupted).
            // An abandoned wait says nothing about the module: the run counts
            // as aborted.
            silentAfterRestart =
                WaitForNetworkModule("Do you wish to abbort waiting for controller reset ?", &answered) && !answered;
            break;
        case ExtendedStep::Transfer: {
            m_wnd.SetProgressPos(IDC_PROGRESS, 0);
            SetStatusText("cmd: " + line);
            RefreshControls();
            mark = MarkStep(run);
            // A line may only send a file of the decoder folder: one that
            // climbs out of it, or an absolute path, is refused as a missing file.
            std::array<std::string, 2> names;
            SplitCommand(line, names);
            const bool inside = StaysInsideFolder(names[0]);
            if (!inside) ShowError(TftpPutMessage(TFTP_FILE_NOT_FOUND, TftpMessageFileName(line), TftpErrorReply{}));
            const bool sent = inside && TftpPutFile(line);
            ChangeToDecoderDirectory();
            if (!sent) {
                SetStatusText("NOK: " + line);
                run.Record("extended file", StepOutcome::Failed, BoxCodeSince(mark));
                return report();
            }
            run.Record("extended file", StepOutcome::Programmed);
            SetStatusText("OK: " + line);
            break;
        }
        default:
            break;
        }
    }
    // A module that did not answer after its last restart is not known to run.
    if (silentAfterRestart) {
        run.Record("restart", StepOutcome::Failed);
    }
    report();
}
