#include "app/TR02UpdateApp.h"

#include "app/TR02UpdateDlg.h"

bool CTR02UpdateApp::InitInstance() {
    CTR02UpdateDlg dlg(m_window);
    dlg.SetProgramDirectoryOverride(m_programDirOverride);
    m_pMainWnd = &dlg;
    m_window.DoModal(dlg);
    m_pMainWnd = nullptr;
    return false;
}
