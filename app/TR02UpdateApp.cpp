#include "app/TR02UpdateApp.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "app/TR02UpdateDlg.h"

bool CTR02UpdateApp::InitInstance() {
    CTR02UpdateDlg dlg(m_window);
    dlg.SetProgramDirectoryOverride(m_programDirOverride);
    m_pMainWnd = &dlg;
    m_window.DoModal(dlg);
    m_pMainWnd = nullptr;
    return false;
}

bool CTR02UpdateApp::CheckProgramDirectory(const std::string& dir, std::string& error) {
    if (dir.empty()) {
        error = "--program-dir wants a directory";
        return false;
    }
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) {
        error = "--program-dir " + dir + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        error = "--program-dir " + dir + ": not a directory";
        return false;
    }
    return true;
}
