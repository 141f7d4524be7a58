// The dialog's side of the catalog: the version list and the current directory.
#include <string>

#include "app/TR02UpdateDlg.h"
#include "updatefiles/catalog.h"

UpdateListResult CTR02UpdateDlg::ListUpdateVersions() {
    const UpdateVersions versions = ::ListUpdateVersions(m_module.m_szUpdateDir);
    if (versions.result == UpdateListResult::Unavailable) return versions.result;
    m_wnd.ResetList(IDC_VERSION);
    if (versions.result == UpdateListResult::Empty) return versions.result;
    for (const std::string& name : versions.names) m_wnd.AddListEntry(IDC_VERSION, name);
    m_wnd.SetListSelection(IDC_VERSION, 0);
    m_module.m_szUpdateFile = m_wnd.ListEntry(IDC_VERSION, 0).substr(0, kMaxPathText);
    return UpdateListResult::Listed;
}

void CTR02UpdateDlg::ResetUpdateCatalog() {
    ChangeToProgramDirectory();
    m_wnd.EnableControl(IDC_UPDATE, false);
    m_wnd.ResetList(IDC_VERSION);
    m_module.m_strDevice.clear();
    SetDeviceText(m_module.m_strDevice);
}

void CTR02UpdateDlg::OnSelectUpdateVersion() {
    // The only way the chosen version reaches the Update workflow.
    const int selected = m_wnd.GetListSelection(IDC_VERSION);
    if (selected < 0) return;
    m_module.m_szUpdateFile = m_wnd.ListEntry(IDC_VERSION, selected).substr(0, kMaxPathText);
}
