#pragma once
// A window for tests: records every control's state and every message box,
// answers questions from a script, runs workflow pauses in virtual time and
// scripts the Escape key. It starts with the controls of the main dialog's
// template in their initial state.
//
//     FakeWindow wnd;
//     CTR02UpdateDlg dlg(wnd);
//     wnd.Attach(dlg);              // clicks and keys reach the dialog
//     dlg.OnInitDialog();
//     wnd.Click(IDC_COM2);
//     EXPECT_TRUE(wnd.Enabled(IDC_CONNECT));
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/window.h"

class CTR02UpdateDlg;

struct FakeControl {
    bool enabled = true;
    bool visible = true;
    bool checked = false;
    std::string text;
    std::vector<std::string> textHistory;  // every text set that changed it, in order
    std::vector<std::string> entries;      // drop-down list entries
    int selection = -1;
    int progressLower = 0;
    int progressUpper = 100;
    int progressPos = 0;
    std::vector<int> progressHistory;      // every position set, in order
    std::string progressText;              // the words beside the bar
    std::vector<std::string> progressTextHistory;  // every one that changed them, in order
    std::optional<Rgb> background;
};

struct FakeBox {
    std::string text;
    std::string caption;
    BoxIcon icon;
    BoxButtons buttons;
    BoxAnswer answer;
    CursorShape cursor;     // the cursor when the box appeared
    bool unscripted;        // a Yes/No box found the answer script empty and got No
};

class FakeWindow : public DialogWindow {
public:
    FakeWindow();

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
    void Repaint() override { ++repaints; }
    void Beep() override { ++beeps; }
    void ShowAboutBox() override { ++aboutBoxes; }
    void EndDialog() override { ended = true; }

    // ---- UiHooks ----
    void DispatchPendingMessages() override;
    bool EscapePressed() override;
    void Sleep(unsigned ms) override;  // virtual time: records, never waits

    // ---- Inspection ----
    // The control's state; a control the template lacks fails the test.
    const FakeControl& Control(int id) const;
    bool Enabled(int id) const { return Control(id).enabled; }
    bool Visible(int id) const { return Control(id).visible; }
    bool Checked(int id) const { return Control(id).checked; }
    const std::string& Text(int id) const { return Control(id).text; }
    const std::vector<std::string>& Entries(int id) const { return Control(id).entries; }
    int Selection(int id) const { return Control(id).selection; }

    std::vector<FakeBox> boxes;  // every box, in order
    int focus = 0;               // control with the keyboard focus (0: none)
    int width = 620;             // window size in pixels
    int height = 450;
    CursorShape cursor = CursorShape::Arrow;
    std::vector<CursorShape> cursorHistory;
    int repaints = 0;
    int beeps = 0;
    int aboutBoxes = 0;
    bool ended = false;
    std::vector<unsigned> sleeps;  // every pause, in order
    unsigned long long sleptMs = 0;
    int dispatches = 0;
    int escapeQueries = 0;

    // Drops every record kept so far (boxes, pauses, cursor, text and
    // progress histories), so that a long session's records don't grow.
    void ForgetHistory();

    // ---- Script ----
    // Answers of Yes/No boxes, taken in order; when empty the answer is No
    // (the safe one) and the box is marked unscripted.
    std::deque<BoxAnswer> answers;
    bool AnswersRanDry() const;
    // Escape: pressed once after that many queries of EscapePressed...
    std::optional<int> escapeAfterQueries;
    // ...or decided by a callback (query number from 1); it wins when set.
    std::function<bool(int query)> escapeScript;
    // Runs inside DispatchPendingMessages (not re-entered): a test clicks here
    // while a workflow waits.
    std::function<void()> onDispatch;
    // Runs while a box is up, before it is answered (the box is already in `boxes`).
    std::function<void(const FakeBox&)> onBox;

    // ---- The user ----
    void Attach(CTR02UpdateDlg& dlg) { m_dlg = &dlg; }
    // Clicks an enabled, visible control: check boxes toggle and radios check
    // before the dialog hears of it. False when the click could not happen.
    bool Click(int id);
    // Selects entry `index` of a drop-down list as the user does.
    bool ChooseListEntry(int id, int index);
    // Moves the keyboard focus to a control.
    bool Focus(int id);
    // Replaces an edit's text as typing does.
    bool Type(int id, const std::string& text);
    void PressEnter();
    // Escape is remembered for EscapePressed; when no workflow runs it also
    // asks the dialog to close.
    void PressEscape();
    void PressCloseBox();

private:
    FakeControl& Mutable(int id);
    bool Usable(int id) const;
    void Deliver(int id, ControlEvent event);

    std::map<int, FakeControl> m_controls;
    CTR02UpdateDlg* m_dlg = nullptr;
    bool m_escapePending = false;
    bool m_inDispatch = false;
};
