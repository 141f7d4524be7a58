#pragma once
// The window with the update history: it sees every box it shows and hands
// the dialog it runs the recorder, which writes one line per Update run.
#include <string>

#include "app/TR02UpdateDlg.h"
#include "app/qt/qt_dialog_window.h"
#include "app/update_history.h"

class HistoryWindow : public QtDialogWindow {
public:
    // Null: no history is kept.
    explicit HistoryWindow(UpdateHistoryRecorder* recorder) : m_recorder(recorder) {}

    BoxAnswer MessageBox(const std::string& text, const std::string& caption, BoxIcon icon,
                         BoxButtons buttons) override {
        if (m_recorder) m_recorder->BoxShown(text, caption, icon);
        return QtDialogWindow::MessageBox(text, caption, icon, buttons);
    }
    void DoModal(CTR02UpdateDlg& dlg) override {
        Install(dlg);
        QtDialogWindow::DoModal(dlg);
    }
    // What DoModal does first (tests that drive the dialog themselves call it).
    void Install(CTR02UpdateDlg& dlg) {
        if (m_recorder) dlg.SetUpdateRunObserver(m_recorder);
    }

private:
    UpdateHistoryRecorder* m_recorder;
};
