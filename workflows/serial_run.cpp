// The serial branch of an Update run: what it does is recorded step by step
// in ctx.run, from what each step returns.
#include "workflows/serial_run.h"

#include "protocol/identify.h"
#include "serial/serial_port.h"
#include "subdevices/image_step.h"
#include "workflows/adapter_notice.h"
#include "workflows/controller_steps.h"
#include "workflows/time_estimate.h"
#include "updatefiles/update_data_file.h"
#include "workflows/update_run.h"
#include "workflows/verdict.h"

bool AskVersionConflicts(StepContext& ctx, int currentVersion, int selectedVersion)
{
    if (selectedVersion == 0) {
        return true;
    }
    if (currentVersion > selectedVersion) {
        return ctx.ui.AskVersionConflict("The selected software version is older\nthan the one already programmed to "
                                         "the controller flash.\n Do you whish to overwrite the newer version ?") ==
               BoxAnswer::Yes;
    }
    if (currentVersion == selectedVersion) {
        return ctx.ui.AskVersionConflict("This software version is already\nprogrammed to the controller flash.\nDo "
                                         "you want to overwrite it ?") == BoxAnswer::Yes;
    }
    return true;
}

namespace {

// The look at the module after a run that went well so far.
void VerifyAfterRun(StepContext& ctx, ModuleTarget& module, unsigned identificationsAtStart,
                    const SerialRunOptions& options)
{
    UpdateRun::Verification v;
    StepResult r;
    if (module.identifications > identificationsAtStart) {
        // The run identified the module itself after the controller's restart
        // (before an FPGA or decoder step); after a decoder step the module
        // keeps passing the line to its decoder until it is powered off, so
        // that identification is the evidence there is.
        r = CompareModuleVersion(module.lastIdentifiedDevice, module.m_szUpdateFile);
        v.atRestart = true;
    } else {
        r = VerifyModule(ctx, module, VerifyOptions{module.m_szUpdateFile, options.verifyAttempts, options.verifyPauseMs});
    }
    v.outcome = r.outcome;
    v.code = r.code;
    v.device = r.reported;
    ctx.run.verification = v;
    if (options.verificationDecides) {
        if (r.outcome == StepOutcome::Aborted) {
            ctx.run.interrupted = true;
        } else if (r.outcome != StepOutcome::Programmed) {
            // The module's own word against the run: the person must see what it reports.
            ctx.ui.ShowError(VerificationText(r.outcome, r.code, r.reported, v.atRestart, module.m_szUpdateFile, false));
        }
        RecordStep(ctx.run, "verify", r);
    }
}

// A run that ends before the programming leaves the module where Connect
// put it, often at a raised speed; the end step sets the port back to 19200
// and the next Connect starts there, so the module is asked back to 19200
// first. A module that does not answer can only be reset by hand; a port
// that went away has nobody to ask (the status line names the cause).
void ReturnToBaseSpeed(StepContext& ctx)
{
    if (ctx.port == nullptr || ComPortGone(ctx.port)) {
        return;
    }
    if (!RestoreDefaultSpeed(ctx.port)) {
        ctx.ui.ShowError("The module does not answer at 19200 baud !\nPlease switch the module off and on again\n"
                         "before you press Connect.");
    }
}

}  // namespace

SerialRunEnd RunSerialUpdate(StepContext& ctx, ModuleTarget& module, int currentVersion, int selectedVersion,
                             const SerialRunOptions& options)
{
    UpdateRun& run = ctx.run;
    const unsigned identificationsAtStart = module.identifications;
    run.restartPending = selectedVersion;
    if (!AskVersionConflicts(ctx, currentVersion, selectedVersion)) {
        run.Record("controller", StepOutcome::Declined);
        ReturnToBaseSpeed(ctx);
        return SerialRunEnd::EndWithoutReport;
    }
    if (const StepResult header = ReadUpdateHeader(ctx, module); header.Stopped()) {
        RecordStep(run, "controller", header);
        ReturnToBaseSpeed(ctx);
        return SerialRunEnd::EndWithoutReport;
    }
    if (selectedVersion != 0) {
        // The whole file before the erase: a file the module cannot take as
        // it stands must not leave it erased or half programmed. A file of
        // version 0 programs no controller and may hold no records at all.
        if (const StepResult records = CheckDataRecords(ctx, module); records.Stopped()) {
            RecordStep(run, "controller", records);
            ReturnToBaseSpeed(ctx);
            return SerialRunEnd::EndWithoutReport;
        }
        // The estimate before the erase, at the rate Connect left the line at;
        // an image step after the controller waits for its restart first.
        run.timeInput.baud = ComBaudRate(ctx.port);
        run.timeInput.extended = module.g_extendedProtocol;
        run.timeInput.restartWaits = IsImageLine(run.line2) || IsImageLine(run.line3) ? 1 : 0;
        run.estimatedMs = EstimateRunMs(run.timeInput);
        // Each record waits for its reply, and with it for the adapter's timer.
        run.adapterLooked = true;
        NoticeAdapterLatency(ctx, static_cast<unsigned>(run.timeInput.records));
        const FlashProgramming programming = ProgramControllerFlash(ctx, module);
        RecordStep(run, "controller", programming.result);
        if (programming.eraseRefused || programming.aborted) {
            // A refused erase left the module in its application at the
            // raised speed; a cut one may have left it in its boot loader.
            if (programming.eraseRefused) ReturnToBaseSpeed(ctx);
            return SerialRunEnd::EndWithoutReport;
        }
    }
    // The data file is done with; a run without controller step closes it here.
    run.dataFile.Close();
    // Every stop of the image steps has shown its box and recorded what it ended.
    if (RunImageSteps(ctx, module) == StepEnd::Stop) {
        return SerialRunEnd::EndWithoutReport;
    }
    // A file of version 0 programs no controller: there is no version to compare.
    if (options.verify && selectedVersion != 0 && !run.interrupted && ComputeVerdict(run, RunMode::Serial).successBox) {
        VerifyAfterRun(ctx, module, identificationsAtStart, options);
    }
    return SerialRunEnd::Report;
}
