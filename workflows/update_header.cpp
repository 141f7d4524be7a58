// The header checks of the update data file.
#include <cstdio>
#include <string>

#include "updatefiles/update_data_file.h"
#include "workflows/controller_steps.h"
#include "workflows/update_run.h"

namespace {

// strncmp-like equality over the first n characters.
bool SameStart(const std::string& a, const std::string& b, size_t n)
{
    return a.substr(0, n) == b.substr(0, n);
}

std::string Format(const char* format, const std::string& text)
{
    char buffer[600];
    std::snprintf(buffer, sizeof buffer, format, text.c_str());
    return buffer;
}

}  // namespace

StepResult ReadUpdateHeader(StepContext& ctx, const ModuleTarget& module)
{
    UpdateRun& run = ctx.run;
    run.line2.clear();
    run.line3.clear();
    if (!run.dataFile.Open(module.m_szUpdateFile)) {
        ctx.ui.ShowError(Format("Could not open data file %s !\nError Code: 40", module.m_szUpdateFile));
        return StepResult::Of(StepOutcome::NotStarted, 40);
    }
    run.progressDivisor = run.dataFile.Length() / 100;
    if (run.progressDivisor == 0) {
        run.progressDivisor = 1;
    }

    auto fail = [&ctx, &run](const std::string& message, int code) {
        run.dataFile.Close();
        ctx.ui.ShowError(message);
        return StepResult::Of(StepOutcome::NotStarted, code);
    };
    const std::string unexpectedEnd = Format("Unexpected end of data file %s !\nError Code: 41", module.m_szUpdateFile);

    std::string line1;
    if (!run.dataFile.ReadLine(kTypeLineBuffer, line1)) {
        return fail(unexpectedEnd, 41);
    }
    if (!SameStart(line1, module.m_strModuleType, 5)) {
        return fail("Data file not for this module type !\nError Code: 42", 42);
    }
    if (!run.dataFile.ReadLine(kPathLineBuffer, run.line2)) {
        return fail(unexpectedEnd, 41);
    }
    if (module.m_strDevice.rfind("TR02", 0) == 0) {
        const char revision = module.m_strHwRevision.empty() ? '\0' : module.m_strHwRevision[0];
        if (revision != run.line2[0]) {
            return fail(Format("Data file %s is not for this hardware revision !\nError Code: 43", module.m_szUpdateFile),
                        43);
        }
    }
    if (!run.dataFile.ReadLine(kPathLineBuffer, run.line3)) {
        return fail(unexpectedEnd, 41);
    }
    run.firstRecordLine = NextLineNumber(NextLineNumber(NextLineNumber(1, line1), run.line2), run.line3);
    return StepResult::Of(StepOutcome::Programmed);
}

std::string RecordFaultText(const std::string& fileName, const RecordCheck& check)
{
    std::string text = Format("Unexpected end of data file %s !\nError Code: 41", fileName);
    // A file that just stops short is what the box says; any other fault is
    // named, or the person would look for a missing line in a file that has
    // too many.
    const bool justShort = !check.ended && check.faults.size() == 1;
    if (!check.faults.empty() && !justShort) {
        text += "\nLine " + std::to_string(check.faults.front().line) + ": " + check.faults.front().text;
    }
    return text;
}

StepResult CheckDataRecords(StepContext& ctx, const ModuleTarget& module)
{
    UpdateRun& run = ctx.run;
    const RecordCheck check = CheckRecordLines(run.dataFile, run.firstRecordLine);
    // What goes on the line: type 05 records are passed over.
    run.timeInput.records = 0;
    run.timeInput.recordChars = 0;
    for (const RecordLine& record : check.records) {
        if (!IsSkippedRecord(record.text)) {
            ++run.timeInput.records;
            run.timeInput.recordChars += record.text.size();
        }
    }
    if (check.faults.empty()) {
        return StepResult::Of(StepOutcome::Programmed);
    }
    run.dataFile.Close();
    ctx.ui.ShowError(RecordFaultText(module.m_szUpdateFile, check));
    return StepResult::Of(StepOutcome::NotStarted, 41);
}
