// The dialog's side of the catalog: the version list and the current directory.
#include <string>
#include <vector>

#include "app/TR02UpdateDlg.h"
#include "common/utf8_path.h"
#include "updatefiles/catalog.h"
#include "updatefiles/paths.h"

UpdateListResult CTR02UpdateDlg::ListUpdateVersions() {
    // The update directory is named as the rules build it; on disk its letter
    // case may differ (trees copied from Windows).
    const std::string dir = ResolvePath(m_module.m_szUpdateDir);
    std::vector<std::string> names;
    if (!ListPlainFiles(dir, names)) return UpdateListResult::Unavailable;
    if (!ChangeDirectory(dir)) return UpdateListResult::Unavailable;

    m_wnd.ResetList(IDC_VERSION);
    if (names.empty()) return UpdateListResult::Empty;
    SortVersionsDescending(names);
    for (const std::string& name : names) m_wnd.AddListEntry(IDC_VERSION, name);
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
