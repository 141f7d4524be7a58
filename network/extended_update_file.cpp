// The extended update file of a network update: the lines the run carries
// out after the module came back with its new software.
#include <cstdio>
#include <string>

#include "network/network_steps.h"
#include "updatefiles/update_data_file.h"

StepResult ReadExtendedUpdateFile(StepContext& ctx, NetworkTarget& net, const ModuleTarget& module) {
    const std::string name = ExtendedUpdateFileName(ctx.paths.m_szDecoderDir, module.m_szUpdateFile);
    if (ReadExtendedLines(name, net.m_extendedLines)) return StepResult::Of(StepOutcome::Programmed);
    char question[600];
    std::snprintf(question, sizeof question,
                  "Could not open extended update file %s !\nError Code: 2040\nDo you wish to abbort updating?",
                  name.c_str());
    const bool stop = ctx.ui.AskQuestion(question) == BoxAnswer::Yes;
    return StepResult::Of(stop ? StepOutcome::Declined : StepOutcome::NotStarted, 2040);
}
