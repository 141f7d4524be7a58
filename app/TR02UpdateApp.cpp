/*
 * Runs the main dialog modally on the caller's window and vets a directory argument beforehand.
 */
#include "app/TR02UpdateApp.h"

#include <filesystem>

#include "app/TR02UpdateDlg.h"
#include "common/utf8_path.h"

bool CTR02UpdateApp::InitInstance() {
    CTR02UpdateDlg dlg(m_window);
    // Must precede DoModal, whose OnInitDialog resolves the program directory.
    dlg.SetProgramDirectoryOverride(m_programDirOverride);
    m_pMainWnd = &dlg;
    m_window.DoModal(dlg);
    // Cleared before the stack-allocated dialog is destroyed.
    m_pMainWnd = nullptr;
    return false;
}

bool CTR02UpdateApp::CheckProgramDirectory(const std::string& dir, std::string& error) {
    if (dir.empty()) {
        error = "--program-dir wants a directory";
        return false;
    }
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(PathFromUtf8(dir), ec);
    if (ec) {
        error = "--program-dir " + dir + ": " + ec.message();
        return false;
    }
    // Also rejects a missing path where status leaves ec clear.
    if (!std::filesystem::is_directory(status)) {
        error = "--program-dir " + dir + ": not a directory";
        return false;
    }
    return true;
}
