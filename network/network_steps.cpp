// The network steps: socket start-up, file transfer with its error boxes, the
// echo test, the identification, the restart wait, the network Connect and
// the network mode of the Update run.
#include "network/network_steps.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <string>

#include "network/tftp_client.h"
#include "network/udp_command.h"
#include "updatefiles/catalog.h"
#include "updatefiles/paths.h"
#include "updatefiles/update_data_file.h"
#include "workflows/identify_module.h"
#include "workflows/verify.h"

namespace {

// The put shows its byte counts and progress straight in the status line and
// the progress bar. The window gets a repaint now and then, since no events
// are handled while the put blocks.
class StatusLineDisplay : public TransferDisplay {
public:
    explicit StatusLineDisplay(StepWindow& ui) : m_ui(ui) {}
    void ShowTransferStatus(const std::string& text) override {
        m_ui.ShowTransferStatus(text);
        RepaintNowAndThen();
    }
    void SetTransferProgress(int position) override {
        m_ui.SetProgress(position);
        RepaintNowAndThen();
    }

private:
    void RepaintNowAndThen() {
        const auto now = std::chrono::steady_clock::now();
        if (now - m_lastRepaint < std::chrono::milliseconds(100)) return;
        m_lastRepaint = now;
        m_ui.Repaint();
    }
    StepWindow& m_ui;
    std::chrono::steady_clock::time_point m_lastRepaint{};
};

void ShowWaitForReset(StepContext& ctx) {
    ctx.ui.SetStatusText("waiting for controller reset...");
    ctx.ui.SetProgress(0);
    ctx.ui.Repaint();
}

}  // namespace

bool StartNetwork(StepContext& ctx, NetworkTarget& net) {
    // Bound at once: a put's transfer identifier is the port of this socket.
    const int result = net.TransferSocket.Open(true);
    if (result == NET_OK) return true;
    ctx.ui.ShowError(StartNetworkMessage(result));
    RecordStep(ctx.run, "connect", StepResult::Of(StepOutcome::Failed, StartNetworkCode(result)));
    return false;
}

StepResult TftpPutFile(StepContext& ctx, NetworkTarget& net, const std::string& command) {
    const std::string fileName = TftpMessageFileName(command);
    StatusLineDisplay display(ctx.ui);
    TftpErrorReply reply;
    const int result = TftpPutFrom(net.TransferSocket, net.TargetAddress, command, reply, display);
    if (result == NET_OK) return StepResult::Of(StepOutcome::Programmed);
    ctx.ui.ShowError(TftpPutMessage(result, fileName, reply));
    return StepResult::Of(StepOutcome::Failed, TftpPutCode(result));
}

bool CheckModuleReachable(StepContext& ctx, NetworkTarget& net) {
    std::string address = net.m_strIp[0] + "." + net.m_strIp[1] + "." + net.m_strIp[2] + "." + net.m_strIp[3];
    if (address.size() > 255) address.resize(255);
    // The address is the module's from now on, whether it answers or not.
    net.TargetAddress = address;
    const int result = EchoModule(net.TargetAddress);
    if (result == NET_OK) return true;
    ctx.ui.ShowError(PingModuleMessage(result, address));
    RecordStep(ctx.run, "connect", StepResult::Of(StepOutcome::Failed, PingModuleCode(result)));
    return false;
}

bool IdentifyNetworkModule(StepContext& ctx, const NetworkTarget& net, ModuleTarget& module,
                           std::string& moduleType, uint8_t& hwRevision, bool report) {
    std::string command = "7777 0x20";
    const int result = SendUdpCommandTo(net.TargetAddress, command, 256);
    if (result != NET_OK) {
        if (report) {
            ctx.ui.ShowError(UdpCommandMessage(result));
            RecordStep(ctx.run, "connect", StepResult::Of(StepOutcome::Failed, UdpCommandCode(result)));
        }
        return false;
    }
    int major = 0;
    int minor = 0;
    if (!ParseIdentificationReply(command, major, minor)) {
        if (report) {
            ctx.ui.ShowError("Could not connect to module !\nTFTP-Error Code: 20");
            RecordStep(ctx.run, "connect", StepResult::Of(StepOutcome::Failed, 20));
        }
        return false;
    }
    moduleType = "TR49M";
    hwRevision = 6;
    module.m_strDevice = DeviceText(moduleType, static_cast<unsigned>(major), static_cast<unsigned>(minor));
    ctx.ui.SetDeviceText(module.m_strDevice);
    return true;
}

StepResult WaitForNetworkModule(StepContext& ctx, const NetworkTarget& net, ModuleTarget& module,
                                const std::string& abortQuestion) {
    for (int i = 0; i < 100; ++i) {
        if (EscapeAndAbort(ctx, abortQuestion)) return StepResult::Of(StepOutcome::Aborted);
        ctx.ui.Sleep(600);
        ctx.ui.SetProgress(i);
        if (i > 0 && i % 10 == 0) {
            std::string type;
            uint8_t revision = 0;
            if (IdentifyNetworkModule(ctx, net, module, type, revision, false)) {
                StepResult answered = StepResult::Of(StepOutcome::Programmed);
                answered.reported = module.m_strDevice;
                return answered;
            }
        }
    }
    // No answer within the wait is no failure by itself; the caller decides.
    return StepResult::Of(StepOutcome::Unverified);
}

bool ConnectNetworkModule(StepContext& ctx, NetworkTarget& net, ModuleTarget& module) {
    std::string type;
    uint8_t revision = 0;
    if (!StartNetwork(ctx, net) || !CheckModuleReachable(ctx, net) ||
        !IdentifyNetworkModule(ctx, net, module, type, revision, true))
        return false;

    char digits[8];
    std::snprintf(digits, sizeof digits, "%x", static_cast<unsigned>(revision));
    module.m_szUpdateDir = ".\\" + type + "_" + digits;
    module.m_strModuleType = type;
    module.m_strHwRevision = digits;
    return true;
}

std::string NetworkDecoderDir(const ModuleTarget& module) {
    return "..\\MPEGDecoder\\" + module.m_strModuleType + "_" + module.m_strHwRevision + "_";
}

namespace {

// The module's version after a restart against the file's: a "verify" step
// of the run and its line. A disagreement shows its box (options.showBoxes).
bool CompareAfterRestart(StepContext& ctx, const std::string& device, const std::string& fileName,
                         const EvidenceOptions& options) {
    UpdateRun::Evidence evidence;
    if (VersionsAgree(device, fileName)) {
        evidence.outcome = StepOutcome::Programmed;
        evidence.text = "the module reported " + device + " after its restart, the version of " + fileName;
    } else {
        evidence.code = kReadBackMismatchCode;
        evidence.text = "the module reported " + device + " after its last restart, not the version of " + fileName +
                        "\nError Code: " + std::to_string(kReadBackMismatchCode);
        if (options.showBoxes) ctx.ui.ShowError(evidence.text);
    }
    RecordStep(ctx.run, "verify", StepResult::Of(evidence.outcome, evidence.code));
    ctx.run.evidence.push_back(evidence);
    return evidence.outcome == StepOutcome::Programmed;
}

// After the last line of the extended file, when no restart wait followed
// its last transfer: the module identified at once, or, when it does not
// answer (it may restart after what it took), after a restart wait of its own.
void LookAfterLastLine(StepContext& ctx, const NetworkTarget& net, ModuleTarget& module,
                       const EvidenceOptions& options) {
    std::string type;
    uint8_t revision = 0;
    if (IdentifyNetworkModule(ctx, net, module, type, revision, false)) {
        CompareAfterRestart(ctx, module.m_strDevice, module.m_szUpdateFile, options);
        return;
    }
    ShowWaitForReset(ctx);
    const StepResult waited =
        WaitForNetworkModule(ctx, net, module, "Do you wish to abbort waiting for controller reset ?");
    if (waited.outcome == StepOutcome::Programmed) {
        CompareAfterRestart(ctx, waited.reported, module.m_szUpdateFile, options);
        return;
    }
    if (waited.outcome == StepOutcome::Aborted) {
        RecordStep(ctx.run, "verify", waited);
        return;
    }
    UpdateRun::Evidence evidence;
    evidence.code = kReadBackSilentCode;
    evidence.text = "the module could not be identified after the update\nError Code: " +
                    std::to_string(kReadBackSilentCode);
    if (options.showBoxes) ctx.ui.ShowError(evidence.text);
    RecordStep(ctx.run, "verify", StepResult::Of(evidence.outcome, evidence.code));
    ctx.run.evidence.push_back(evidence);
}

}  // namespace

StepEnd RunNetworkUpdate(StepContext& ctx, NetworkTarget& net, ModuleTarget& module, int selectedVersion,
                         const EvidenceOptions& evidence) {
    const StepResult file = ReadExtendedUpdateFile(ctx, net, module);
    // The extended update file could not be read: Yes stops the run, No goes
    // on without its steps, which then are not done.
    if (file.outcome != StepOutcome::Programmed) RecordStep(ctx.run, "extended file", file);
    if (file.outcome == StepOutcome::Declined) return StepEnd::Stop;

    const StepResult put = TftpPutFile(ctx, net, module.m_szUpdateFile + " flash");
    if (put.outcome != StepOutcome::Programmed) {
        RecordStep(ctx.run, "flash", put);
        return StepEnd::Report;
    }

    ShowWaitForReset(ctx);
    // Yes to this question goes to the report at once: the module's new
    // version was never seen.
    const StepResult restart = WaitForNetworkModule(ctx, net, module, "Do you wish to abbort validate ?");
    if (restart.outcome == StepOutcome::Aborted) {
        RecordStep(ctx.run, "restart", restart);
        return StepEnd::Report;
    }
    const bool answered = restart.outcome == StepOutcome::Programmed;
    // The version the module answered with, or the one it had before when it
    // did not answer.
    const std::string& seen = answered ? restart.reported : module.m_strDevice;
    (void)selectedVersion;
    if (!VersionsAgree(seen, module.m_szUpdateFile)) {
        ctx.run.Record("flash", StepOutcome::Failed);
        return StepEnd::Report;
    }
    ctx.run.Record("flash", answered ? StepOutcome::Programmed : StepOutcome::Unverified);
    // Whether the module stayed silent through the last restart wait.
    bool silentAfterRestart = !answered;
    // Whether a transfer came after the last restart wait that found the
    // module: its version then is still to be seen.
    bool sentSinceLastLook = false;

    ctx.ui.SetProgressRange(0, 100);
    ctx.ui.SetProgress(0);
    ctx.ui.SetStatusText("execute extended update file !");
    ChangeToDecoderDirectory(ctx.paths.m_szProgramDir);

    for (const std::string& line : net.m_extendedLines) {
        int seconds = 0;
        switch (ClassifyExtendedLine(line, seconds)) {
        case ExtendedStep::Wait:
            if (seconds > 0) {
                ctx.ui.SetProgress(0);
                ctx.ui.SetStatusText("execute wait command ...");
                for (int step = 0; step < 100; ++step) {
                    ctx.ui.Sleep(static_cast<unsigned>(seconds) * 10u);
                    ctx.ui.SetProgress(step);
                }
            }
            break;
        case ExtendedStep::WaitForRestart:
            ShowWaitForReset(ctx);
            // Yes ends this wait only; the next line follows either way (the
            // answer marks the run as interrupted). An abandoned wait says
            // nothing about the module: the run counts as aborted.
            {
                const StepResult waited = WaitForNetworkModule(ctx, net, module,
                                                               "Do you wish to abbort waiting for controller reset ?");
                silentAfterRestart = waited.outcome == StepOutcome::Unverified;
                sentSinceLastLook = false;
                // The module's word against the run: it goes no further.
                if (waited.outcome == StepOutcome::Programmed && evidence.verify &&
                    !CompareAfterRestart(ctx, waited.reported, module.m_szUpdateFile, evidence)) {
                    return StepEnd::Report;
                }
            }
            break;
        case ExtendedStep::Transfer: {
            ctx.ui.SetProgress(0);
            ctx.ui.SetStatusText("cmd: " + line);
            // A line may only send a file of the decoder folder: one that
            // climbs out of it, or an absolute path, is refused as a missing file.
            std::array<std::string, 2> names;
            SplitCommand(line, names);
            StepResult sent = StepResult::Of(StepOutcome::Failed, TftpPutCode(TFTP_FILE_NOT_FOUND));
            if (StaysInsideFolder(names[0])) {
                sent = TftpPutFile(ctx, net, line);
            } else {
                ctx.ui.ShowError(TftpPutMessage(TFTP_FILE_NOT_FOUND, TftpMessageFileName(line), TftpErrorReply{}));
            }
            ChangeToDecoderDirectory(ctx.paths.m_szProgramDir);
            if (sent.outcome != StepOutcome::Programmed) {
                ctx.ui.SetStatusText("NOK: " + line);
                RecordStep(ctx.run, "extended file", sent);
                return StepEnd::Report;
            }
            RecordStep(ctx.run, "extended file", sent);
            sentSinceLastLook = true;
            ctx.ui.SetStatusText("OK: " + line);
            break;
        }
        default:
            break;
        }
    }
    // A module that did not answer after its last restart is not known to run.
    if (silentAfterRestart) {
        ctx.run.Record("restart", StepOutcome::Failed);
        return StepEnd::Report;
    }
    if (!evidence.verify) {
        // --no-verify: the module's version is not compared.
        RecordStep(ctx.run, "verify", StepResult::Of(StepOutcome::Unverified));
        return StepEnd::Report;
    }
    if (ctx.run.interrupted) return StepEnd::Report;
    if (sentSinceLastLook) {
        LookAfterLastLine(ctx, net, module, evidence);
    } else if (!std::any_of(ctx.run.evidence.begin(), ctx.run.evidence.end(),
                            [](const UpdateRun::Evidence& e) { return e.outcome == StepOutcome::Programmed; })) {
        // No transfer after the flash's restart: that restart is the evidence.
        CompareAfterRestart(ctx, module.m_strDevice, module.m_szUpdateFile, evidence);
    }
    return StepEnd::Report;
}
