// Controller flash programming: erase, one record after another, then the
// closing exchange of the protocol variant.
#include <cstdio>
#include <string>
#include <vector>

#include "protocol/flash_commands.h"
#include "protocol/records.h"
#include "protocol/transact.h"
#include "serial/serial_port.h"
#include "workflows/controller_steps.h"
#include "workflows/record_split.h"
#include "workflows/result_letters.h"
#include "workflows/time_estimate.h"
#include "workflows/update_run.h"

namespace {

// The records of the open data file up to its end record, which is handed
// back; Programmed, or Failed with the code of the box shown.
StepResult SendRecords(StepContext& ctx, const ModuleTarget& module, std::string& endRecord)
{
    UpdateRun& run = ctx.run;
    std::string line;
    // The time left beside the bar, counted down as the records go out.
    uint64_t charsSent = 0;
    int shownSeconds = -1;
    auto showTimeLeft = [&] {
        if (!run.estimatedMs) {
            return;
        }
        const int seconds = SecondsUp(TimeLeftMs(run.timeInput, charsSent));
        if (seconds != shownSeconds) {
            shownSeconds = seconds;
            ctx.ui.SetTimeLeft(seconds);
        }
    };
    showTimeLeft();
    for (;;) {
        if (!run.dataFile.ReadLine(kRecordLineBuffer, line)) {
            char text[400];
            std::snprintf(text, sizeof text, "Unexpected end of data file %s !\nError Code: 41",
                          module.m_szUpdateFile.c_str());
            ctx.ui.ShowError(text);
            return StepResult::Of(StepOutcome::Failed, 41);
        }
        ctx.ui.SetProgress(static_cast<int>(run.dataFile.Position() / run.progressDivisor));
        if (IsSkippedRecord(line)) {
            continue;
        }
        if (IsEndRecord(line)) {
            endRecord = line;
            return StepResult::Of(StepOutcome::Programmed);
        }
        // One record goes out as one or two parts; each part waits for its own result.
        std::vector<std::string> parts;
        if (module.g_extendedProtocol) {
            parts = SplitAtPage(line);
        } else {
            parts.push_back(line);
        }
        int reply = '.';
        for (const std::string& part : parts) {
            reply = SendFirmwareRecord(ctx.port, part);
            if (reply != '.') {
                break;
            }
        }
        if (reply == RECORD_TIMEOUT && TransactEndedByEscape()) {
            ctx.ui.ShowError(AbortedFlashText("Time out while controller flash programming !"));
            return StepResult::Of(StepOutcome::Aborted);
        }
        if (reply == RECORD_TIMEOUT) {
            ctx.ui.ShowError("Time out while controller flash programming !\nError Code: 61");
            return StepResult::Of(StepOutcome::Failed, 61);
        }
        if (reply != '.') {
            return StepResult::Of(StepOutcome::Failed, ReportProgrammingError(ctx.ui, static_cast<char>(reply)));
        }
        charsSent += line.size();
        showTimeLeft();
    }
}

// The closing exchange: checksum and reset (extended), or the end record.
// Every request is tried and the line purged after it; the code is that of
// the first box.
StepResult CloseProgramming(StepContext& ctx, const ModuleTarget& module, const std::string& endRecord)
{
    ComPort* port = ctx.port;
    StepResult result = StepResult::Of(StepOutcome::Programmed);
    auto fail = [&](const char* text) {
        ctx.ui.ShowError(text);
        if (result.outcome == StepOutcome::Programmed) {
            result = StepResult::Of(StepOutcome::Failed, 60);
        }
    };
    if (module.g_extendedProtocol) {
        if (!WriteApplChecksum(port)) {
            fail("Could not send WriteApplChecksum to controller !\nError Code: 60");
        }
        PurgeComInput(port);
        if (!ResetController(port)) {
            fail("Could not send Reset to controller !\nError Code: 60");
        }
        PurgeComInput(port);
    } else {
        if (!SendEndRecord(port, endRecord)) {
            fail("Could not send EOF to controller !\nError Code: 60");
        }
        PurgeComInput(port);
    }
    return result;
}

}  // namespace

FlashProgramming ProgramControllerFlash(StepContext& ctx, const ModuleTarget& module)
{
    FlashProgramming done;
    if (const StepResult erase = EraseControllerFlash(ctx, module); erase.outcome == StepOutcome::Aborted) {
        ctx.ui.ShowError(AbortedFlashText("Could not erase flash !"));
        ctx.run.dataFile.Close();
        done.result = erase;
        done.aborted = true;
        return done;
    } else if (erase.outcome != StepOutcome::Programmed) {
        ctx.ui.ShowError("Could not erase flash !\nError Code: 50");
        ctx.run.dataFile.Close();
        // The step carries the code of its first box: the erase result's
        // when the module answered the erase, else the 50 of this one.
        done.result = StepResult::Of(StepOutcome::Failed, erase.code != 0 ? erase.code : 50);
        done.eraseRefused = true;
        return done;
    }

    ctx.ui.SetStatusText("wait for programming flash...");
    ctx.ui.Sleep(250);
    ctx.ui.SetStatusText("programming controller flash...");

    std::string endRecord;
    done.result = SendRecords(ctx, module, endRecord);
    done.aborted = done.result.outcome == StepOutcome::Aborted;
    if (done.result.outcome == StepOutcome::Programmed) {
        done.result = CloseProgramming(ctx, module, endRecord);
    }

    ctx.run.dataFile.Close();
    ctx.ui.SetProgress(0);
    ctx.ui.SetTimeLeft(-1);
    return done;
}
