#pragma once
// The state a Connect leaves, set up directly on the dialog for tests that
// begin after it:
//
//     EditModule(dlg, [&](ModuleTarget& m) { m.m_szUpdateFile = "TR49M1.10"; });
#include "app/TR02UpdateDlg.h"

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
