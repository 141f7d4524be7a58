#pragma once
// The main dialog's window in Qt 6 Widgets: builds every control of the
// dialog template at its place (dialog units converted with the font's
// metrics), hands every click, selection, edit change and focus to the dialog
// and carries out the dialog's control operations. It decides nothing.
//
// Keys and closing: Enter does nothing (OnOK). Escape is remembered for
// EscapePressed, which the waits of a running workflow poll; only when no
// workflow runs does it also ask the dialog to close (OnCancel). The close
// box always goes to OnCancel, which refuses with a beep while a workflow
// runs, so the port is never closed under a transfer. The About command of
// the system menu is on the window's context menu and on F1.
#include <QDialog>
#include <QElapsedTimer>
#include <QIcon>
#include <QString>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/window.h"

class QLabel;
class QStyle;
class QContextMenuEvent;

class QtDialogWindow : public QDialog, public DialogWindow {
    Q_OBJECT
public:
    explicit QtDialogWindow(QWidget* parent = nullptr);
    ~QtDialogWindow() override;

    // Events reach this dialog from now on (null: nobody).
    void Attach(CTR02UpdateDlg* dlg) { m_dlg = dlg; }
    // Attaches the dialog, initialises it, shows the window and runs its event
    // loop until EndDialog.
    void DoModal(CTR02UpdateDlg& dlg) override;

    // An ending signal or the end of the session: the dialog ends its run
    // (OnEndingSignal) and a box open now is closed, since nobody answers it.
    void EndBySignal();

    // The widget of a control number, or null.
    QWidget* ControlWidget(int id) const;
    // After the probe: the tooltips of the port controls say why a port is
    // not offered (a disabled radio; the list names the ports that exist or
    // are mapped but failed).
    void ShowPortCauses();
    // Dialog units to pixels with this window's font, as a dialog does.
    int DuToPixelsX(int x) const { return (x * m_baseUnitX + 2) / 4; }
    int DuToPixelsY(int y) const { return (y * m_baseUnitY + 4) / 8; }
    int BaseUnitX() const { return m_baseUnitX; }
    int BaseUnitY() const { return m_baseUnitY; }
    CursorShape CurrentCursor() const { return m_waitCursor ? CursorShape::Wait : CursorShape::Arrow; }
    static QIcon AppIcon();

    // ---- DialogWindow ----
    void EnableControl(int id, bool enable) override;
    bool IsControlEnabled(int id) const override;
    void ShowControl(int id, bool show) override;
    bool IsControlVisible(int id) const override;
    void SetCheck(int id, bool checked) override;
    bool GetCheck(int id) const override;
    void SetText(int id, const std::string& text) override;
    std::string GetText(int id) const override;
    void ResetList(int id) override;
    int AddListEntry(int id, const std::string& text) override;
    void DeleteListEntry(int id, int index) override;
    int ListCount(int id) const override;
    std::string ListEntry(int id, int index) const override;
    void SetListSelection(int id, int index) override;
    int GetListSelection(int id) const override;
    void SetProgressRange(int id, int lower, int upper) override;
    void SetProgressPos(int id, int pos) override;
    void SetProgressText(int id, const std::string& text) override;
    int GetProgressPos(int id) const override;
    void SetTextBackground(int id, std::optional<Rgb> colour) override;
    void SetFocus(int id) override;
    void GetWindowSize(int& width, int& height) const override;
    void SetWindowSize(int width, int height) override;
    BoxAnswer MessageBox(const std::string& text, const std::string& caption, BoxIcon icon,
                         BoxButtons buttons) override;
    void SetCursor(CursorShape shape) override;
    void Repaint() override;
    void Beep() override;
    void ShowAboutBox() override;
    void EndDialog() override;

    // ---- UiHooks ----
    void DispatchPendingMessages() override;
    bool EscapePressed() override;

public slots:
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildControls();
    void Deliver(int id, ControlEvent event);
    void OnEscapeKey();
    void RequestAbout();
    void ShowLabelText(int id);
    // What a label shows of `text` (a one-line label too short for it: the
    // middle elided) and its tooltip.
    QString ShownLabelText(QLabel* label, const std::string& text) const;
    template <typename W>
    W* As(int id) const;

    CTR02UpdateDlg* m_dlg = nullptr;
    std::map<int, QWidget*> m_controls;
    // Static texts keep their plain text; the background is drawn behind the letters only.
    struct LabelText {
        std::string text;
        std::optional<Rgb> background;
    };
    std::map<int, LabelText> m_labels;
    int m_baseUnitX = 6;
    int m_baseUnitY = 13;
    bool m_waitCursor = false;
    bool m_escapePressed = false;
    bool m_ending = false;
    int m_pendingFocus = 0;
    QElapsedTimer m_sincePump;
    // The style of the lists and tick boxes (see qt_dialog_window.cpp).
    std::unique_ptr<QStyle> m_templateStyle;
};
