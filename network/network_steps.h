#pragma once
// The steps of network mode: socket start-up, file transfer with its error
// boxes, the echo test, the identification, the wait for a restarted module,
// the network Connect and the network Update run. They reach the module at
// net.TargetAddress through net.TransferSocket and the window through ctx.ui;
// ctx.port is not used.
#include <cstdint>
#include <string>

#include "subdevices/image_step.h"
#include "workflows/step_context.h"
#include "workflows/verify.h"

// Opens net.TransferSocket; false after its error box.
bool StartNetwork(StepContext& ctx, NetworkTarget& net);

// Writes a file to the module, command "local_filename remote_filename", from
// a fresh net.TransferSocket; the byte counts and the progress go to the
// status line and the progress bar. Programmed, or Failed after the error box
// of the failure with that box's code.
StepResult TftpPutFile(StepContext& ctx, NetworkTarget& net, const std::string& command);

// The echo test to the address of the four octets, which becomes
// net.TargetAddress whether the module answers or not; false after its box.
bool CheckModuleReachable(StepContext& ctx, NetworkTarget& net);

// Asks the module at net.TargetAddress what it is; true for a TR49M, whose
// type and revision are handed back and whose version goes to the device
// text (module.m_strDevice and the field). With `report`, a failure shows its box.
bool IdentifyNetworkModule(StepContext& ctx, const NetworkTarget& net, ModuleTarget& module,
                           std::string& moduleType, uint8_t& hwRevision, bool report);

// Waits up to 100 steps of 600 ms for the module to answer again after a
// restart, asking `abortQuestion` when Escape is pressed. Programmed with the
// device text it answered with in `reported`; Unverified when it stayed
// silent through the wait; Aborted for Yes to the question.
StepResult WaitForNetworkModule(StepContext& ctx, const NetworkTarget& net, ModuleTarget& module,
                                const std::string& abortQuestion);

// The network part of Connect: socket, echo and identification; on success
// the module target names the TR49M and its update directory. False after
// the box of the first that failed.
bool ConnectNetworkModule(StepContext& ctx, NetworkTarget& net, ModuleTarget& module);

// The network module's folder of extended update files, relative to the
// update directory ("..\\MPEGDecoder\\TR49M_6_").
std::string NetworkDecoderDir(const ModuleTarget& module);

// Reads the extended update file of module.m_szUpdateFile (in the folder
// ctx.paths.m_szDecoderDir) into net.m_extendedLines: Programmed with the
// lines read. When it can't be opened, the question with code 2040: No goes on
// without its lines (NotStarted), Yes stops the run (Declined).
StepResult ReadExtendedUpdateFile(StepContext& ctx, NetworkTarget& net, const ModuleTarget& module);

// The network Update run after its version questions: the extended update
// file, the put of module.m_szUpdateFile as "flash", the restart wait, the
// version check against `selectedVersion` and the lines of the extended
// update file, each recorded in ctx.run. Stop: the run ends without report;
// Report: the caller shows the report.
// The module's version is compared with the file's after each restart wait
// of the extended file and after its last line ("verify" steps, their lines
// in ctx.run.evidence); `evidence` says whether, and whether a disagreement
// shows its box.
StepEnd RunNetworkUpdate(StepContext& ctx, NetworkTarget& net, ModuleTarget& module, int selectedVersion,
                         const EvidenceOptions& evidence = {});
