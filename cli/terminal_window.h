#pragma once
// The dialog's window for a terminal: every control lives in memory with the
// state the dialog gave it, boxes go to stderr, questions are asked on the
// terminal. Like the Qt window it decides nothing; the front end "clicks" it
// only where a technician could click (enabled, visible controls).
#include <chrono>
#include <functional>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/window.h"
#include "cli/result.h"

class CTR02UpdateDlg;

struct TerminalIo {
    std::ostream& err;           // boxes, status line, prompts
    std::istream* in = nullptr;  // answers to questions
    bool errIsTerminal = false;  // draw status and progress on one line
    bool inIsTerminal = false;   // questions can be asked
    // Escape for the workflows (Ctrl-C on a terminal); may be empty.
    std::function<bool()> escape;
    // The signal that ends the run (SIGTERM, SIGHUP, a second SIGINT), 0 while
    // none came; may be empty. From then on every wait is aborted like with
    // Escape, and every question gets the answer that stops changing the module.
    std::function<int()> ending;
    // Told after the status text, the progress bar or the device field changed;
    // may be empty.
    std::function<void()> changed = {};
    // The clock that spaces progress lines off a terminal; empty: the steady clock.
    std::function<std::chrono::steady_clock::time_point()> now = {};
    // Takes the workflows' pauses instead of sleeping them; may be empty (the
    // test build of the program runs them in virtual time).
    std::function<void(unsigned ms)> pause = {};
};

class TerminalWindow : public DialogWindow {
public:
    TerminalWindow(TerminalIo io, std::optional<BoxAnswer> presetAnswer);

    // ---- DialogWindow ------------------------------------------------------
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
    // The time left, printed after the bar's percentage.
    void SetProgressText(int id, const std::string& text) override;
    int GetProgressPos(int id) const override;
    void SetTextBackground(int id, std::optional<Rgb> colour) override;
    void SetFocus(int id) override;
    void GetWindowSize(int& width, int& height) const override;
    void SetWindowSize(int width, int height) override;
    BoxAnswer MessageBox(const std::string& text, const std::string& caption, BoxIcon icon,
                         BoxButtons buttons) override;
    // One line on stderr: it asks for nothing, so it does not wait for Enter.
    void ShowNotice(const std::string& text) override;
    void SetCursor(CursorShape shape) override;
    void Repaint() override;
    void Beep() override;
    void ShowAboutBox() override;
    void EndDialog() override;

    // ---- UiHooks -------------------------------------------------------------
    bool EscapePressed() override;
    // Called while a request waits for its answer: off a terminal a step that
    // moves no bar (a slot probe) says every ten seconds that it goes on.
    void DispatchPendingMessages() override;
    void Sleep(unsigned ms) override;

    // ---- The technician: what a mouse and keyboard can do ---------------------
    // Events reach `dlg` from now on.
    void Attach(CTR02UpdateDlg& dlg) { m_dlg = &dlg; }
    // Each refuses (false) a control that is disabled or hidden, as a window does.
    bool Click(int id);                                     // check boxes toggle, radios check
    bool Focus(int id);                                     // FocusGained when the focus moves
    bool ChooseListEntry(int id, const std::string& text);  // focus, select, SelectionChanged
    bool Type(int id, const std::string& text);             // focus, text (an edit reports the change)

    // ---- For the front end -----------------------------------------------------
    const std::vector<ShownBox>& Boxes() const { return m_boxes; }
    // The slot (1 to 9) whose label showed the busy colour while box `index`
    // was up; 0 when none did.
    int BoxSlot(size_t index) const { return index < m_boxSlots.size() ? m_boxSlots[index] : 0; }
    bool Ended() const { return m_ended; }
    // The signal ending the run, 0 when none came.
    int EndingSignal() const { return m_io.ending ? m_io.ending() : 0; }
    // A signal came to end the run: such a run never counts as done. (Ctrl-C
    // alone is the Escape key: its question, or the step it cut, decides.)
    bool Interrupted() const { return m_interrupted || EndingSignal() != 0; }
    int Focus() const { return m_focus; }
    std::optional<Rgb> TextBackground(int id) const;
    void GetProgressRange(int id, int& lower, int& upper) const;
    // Ends the one-line status display (before the front end prints its own lines).
    void FinishStatusLine();

private:
    struct Control {
        bool enabled = true;
        bool visible = true;
        bool checked = false;
        std::string text;
        std::vector<std::string> entries;
        int selection = -1;
        int lower = 0;
        int upper = 100;
        int pos = 0;
        std::optional<Rgb> background;
    };
    Control& At(int id) { return m_controls[id]; }
    const Control* Find(int id) const;
    bool Usable(int id) const;
    void Deliver(int id, ControlEvent event);
    void StatusChanged();
    void WriteStatusLine(const std::string& line, int percent);
    std::string TimeLeftSuffix() const;
    std::chrono::steady_clock::time_point Now() const;
    void WriteBox(const std::string& caption, const std::string& text);
    BoxAnswer Ask(const std::string& question);
    void WaitForEnter();

    TerminalIo m_io;
    CTR02UpdateDlg* m_dlg = nullptr;
    std::optional<BoxAnswer> m_preset;
    std::map<int, Control> m_controls;
    std::vector<ShownBox> m_boxes;
    std::vector<int> m_boxSlots;
    bool m_ended = false;
    bool m_interrupted = false;  // a workflow saw the signal that is ending the run
    int m_focus = 0;
    int m_width = 0;
    int m_height = 0;
    // The status display: what was last written, and whether a terminal line is open.
    // Off a terminal also the percentage last written and when the last line was.
    std::string m_lastStatus;
    int m_shownPercent = 0;
    std::chrono::steady_clock::time_point m_lastLineAt{};
    std::chrono::steady_clock::time_point m_statusSince{};
    std::string m_lastLine;
    std::string m_progressText;  // the time left beside the bar; empty: none
    bool m_lineOpen = false;
};
