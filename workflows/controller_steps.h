#pragma once
// The controller steps of a serial Update: the version questions, the header
// of the update data file, the erase and the programming of the controller
// flash.
#include <string>

#include "updatefiles/update_data_file.h"
#include "workflows/step_context.h"

// The version conflict questions; false when the person declined.
bool AskVersionConflicts(StepContext& ctx, int currentVersion, int selectedVersion);

// Opens module.m_szUpdateFile into ctx.run and checks its three header lines.
// Programmed (read) with the file left open at the first record
// (ctx.run.dataFile) and lines 2 and 3 kept in the run; otherwise NotStarted
// with the code of the error box (40 to 43), the file closed.
StepResult ReadUpdateHeader(StepContext& ctx, const ModuleTarget& module);

// Reads the records of ctx.run's open data file whole (the file keeps its
// place) before anything is sent: records after the end record, none before
// it, no data record, a bad checksum, an unknown type or a line that is no
// record refuse the file. Programmed when the records are sound; otherwise
// NotStarted with 41, the box shown and the file closed.
StepResult CheckDataRecords(StepContext& ctx, const ModuleTarget& module);
// The box of a refused file of records: the text of error 41, and the line
// and fault that refused it unless the file simply ends before its end record.
std::string RecordFaultText(const std::string& fileName, const RecordCheck& check);

// Erases the controller flash of the directly attached module by the request
// of its family (read from the start of module.m_strDevice). Programmed when
// erased; Failed with the code of the result box (101 to 104), or with 0 when
// no request could go out and no box is due; Aborted without a box when the
// Escape key (an ending signal) cut the request.
StepResult EraseControllerFlash(StepContext& ctx, const ModuleTarget& module);

// The box of an erase or a programming cut by Escape: the message of the
// step's failure (`firstLine`, without its code: nothing failed), and what
// became of the module.
std::string AbortedFlashText(const std::string& firstLine);

struct FlashProgramming {
    // Programmed, or Failed with the code of the box that ended it (50 for a
    // refused erase, 41, 60, 61, or the result letter's 201 to 204).
    StepResult result;
    // The failure was a refused erase: the run stops without report.
    bool eraseRefused = false;
    // Escape cut the erase or a record (result Aborted): the run stops
    // without report, its box said so.
    bool aborted = false;
};

// Erases, sends every record of ctx.run's open data file and closes the
// programming by the module's protocol variant (module.g_extendedProtocol).
// The data file is closed afterwards.
FlashProgramming ProgramControllerFlash(StepContext& ctx, const ModuleTarget& module);
