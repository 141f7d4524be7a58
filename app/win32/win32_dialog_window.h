#pragma once
// The main dialog's window with native Win32 controls: a dialog made from an
// in-memory template of the layout's size and font, whose controls are created
// from the layout data at their places (dialog units converted with the
// dialog's own base units, as the dialog manager converts a template). It
// hands every click, selection, edit change and list focus to the dialog and
// carries out the dialog's control operations. It decides nothing.
//
// Keys and closing: Enter does nothing but reach OnOK (no button is the
// default). Escape is remembered for EscapePressed, which the waits of a
// running workflow poll; only when no workflow runs does it also ask the
// dialog to close (OnCancel). The close box always goes to OnCancel, which
// refuses with a beep while a workflow runs. F1 and the system menu's
// "About" command ask the dialog for the About box.
//
// Our headers come before windows.h: resource.h names IDOK and IDCANCEL
// itself, and the window interface has a member called MessageBox.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/dialog_layout.h"
#include "app/window.h"

#include <windows.h>
#undef MessageBox

class Win32DialogWindow : public DialogWindow {
public:
    explicit Win32DialogWindow(HINSTANCE instance);
    ~Win32DialogWindow() override;
    Win32DialogWindow(const Win32DialogWindow&) = delete;
    Win32DialogWindow& operator=(const Win32DialogWindow&) = delete;

    // False when the window could not be created (then nothing else works).
    bool Created() const { return m_hwnd != nullptr; }
    HWND Handle() const { return m_hwnd; }
    HWND ControlHandle(int id) const;

    // Events reach this dialog from now on (null: nobody).
    void Attach(CTR02UpdateDlg* dlg) { m_dlg = dlg; }
    // Attaches the dialog, initialises it, shows the window and runs the
    // message loop until EndDialog.
    void DoModal(CTR02UpdateDlg& dlg) override;

    // Posted to the window when the console's close, log-off or shut-down
    // event (or Ctrl-C, Ctrl-Break) asks the program to end.
    static constexpr UINT kEndingMessage = WM_APP + 1;
    // The program is asked to end: the dialog ends its run
    // (OnEndingSignal) and a box open now is closed.
    void EndBySignal();

    // Dialog units to pixels with the dialog's base units, one value at a
    // time as the dialog manager converts a template's control.
    int DuToPixelsX(int x) const { return MulDiv(x, m_baseUnitX, 4); }
    int DuToPixelsY(int y) const { return MulDiv(y, m_baseUnitY, 8); }

    // After the probe: the tooltips of the port controls say why a port is
    // not offered (a disabled radio; the list names the ports that exist but
    // failed).
    void ShowPortCauses();

    // Writes every child window as the window system sees it (for tests):
    // a line "dialog", then one line per child in creation order. False with
    // `error` set when the file cannot be written.
    bool DumpControls(const std::string& path, std::string& error) const;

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

private:
    struct Control {
        HWND hwnd;
        ControlKind kind;
        unsigned style;
    };

    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    static INT_PTR CALLBACK AboutProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void OnCommand(int id, int code);
    void BuildControls();
    void FitOneLineText(HWND h);
    // Handles the keys the dialog sees before the dialog manager does (Escape,
    // Enter, F1); true when the message is used up.
    bool PreTranslate(const MSG& msg);
    void Process(MSG& msg);
    void Deliver(int id, ControlEvent event);
    void OnEscapeKey();
    void RequestAbout();
    // Moves the keyboard focus on when `hwnd` holds it and is about to be
    // disabled or hidden (a dialog would otherwise keep it on a dead control).
    void MoveFocusFrom(HWND hwnd);
    // The tooltip over control `id` (empty: none). Kept on the dialog over the
    // control's place, so that it also shows over a disabled control.
    void SetToolTip(int id, const std::string& text);
    const Control* Find(int id) const;
    const Control* Find(int id, ControlKind kind) const;

    HINSTANCE m_instance;
    HWND m_hwnd = nullptr;
    HWND m_toolTips = nullptr;
    HICON m_bigIcon = nullptr;
    HICON m_smallIcon = nullptr;
    CTR02UpdateDlg* m_dlg = nullptr;
    std::map<int, Control> m_controls;
    std::map<int, Rgb> m_backgrounds;  // static texts whose letters have a colour
    int m_baseUnitX = 6;
    int m_baseUnitY = 13;
    bool m_waitCursor = false;
    bool m_escapePressed = false;
    bool m_ending = false;
    int m_pendingFocus = 0;
    DWORD m_lastPump = 0;
    bool m_pumped = false;
};

// UTF-8 inside the program, UTF-16 at the Win32 call.
