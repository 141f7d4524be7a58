#pragma once
// The application object: creates the main dialog, runs it modally on the
// window it is given and destroys it; the process then ends.
#include <string>

class CTR02UpdateDlg;
class DialogWindow;

class CTR02UpdateApp {
public:
    explicit CTR02UpdateApp(DialogWindow& window) : m_window(window) {}

    // Points the program directory elsewhere than the executable's directory
    // (installed copies); empty keeps the executable's directory.
    void SetProgramDirectoryOverride(const std::string& dir) { m_programDirOverride = dir; }

    // Checks the directory a front end was given for the update trees, before
    // anything is opened: it must exist and be a directory. False with
    // `error` set (a line for the user, without the program's name).
    static bool CheckProgramDirectory(const std::string& dir, std::string& error);

    // Runs the dialog to its end. Returns false: the application enters no
    // message loop of its own afterwards.
    bool InitInstance();

    // The dialog while it runs, null otherwise.
    CTR02UpdateDlg* m_pMainWnd = nullptr;

private:
    DialogWindow& m_window;
    std::string m_programDirOverride;
};
