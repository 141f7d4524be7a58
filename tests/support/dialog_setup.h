#pragma once
// The state a Connect leaves, set up directly on the dialog for tests that
// begin after it:
//
//     EditModule(dlg, [&](ModuleTarget& m) { m.m_szUpdateFile = "TR49M1.10"; });
#include "app/TR02UpdateDlg.h"
#include "workflows/identify_module.h"

template <typename F>
void EditModule(CTR02UpdateDlg& dlg, F&& edit)
{
    ModuleTarget module = dlg.Module();
    edit(module);
    dlg.SetModule(module);
}

template <typename F>
void EditPaths(CTR02UpdateDlg& dlg, F&& edit)
{
    ProgramPaths paths = dlg.Paths();
    edit(paths);
    dlg.SetPaths(paths);
}

// The identification of the module on the dialog's port, into the dialog's
// module (as Connect makes it after the type query).
inline bool IdentifyAgain(CTR02UpdateDlg& dlg)
{
    UpdateRun scratch;
    StepContext ctx = dlg.Context(scratch);
    ModuleTarget module = dlg.Module();
    const bool identified = IdentifyModule(ctx, module);
    dlg.SetModule(module);
    return identified;
}
