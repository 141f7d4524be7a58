#pragma once
// The only way the dialog reaches a window: control operations keyed by the
// control identifiers of resource.h, message boxes, cursor and the hooks of
// UiHooks (pump, Escape, pause). The Qt window, the terminal front end and the
// tests' fake window implement it; none of them decides anything.
#include <optional>
#include <string>

#include "serial/ui_hooks.h"
#include "workflows/step_context.h"

class CTR02UpdateDlg;

// Caption of the plain application message boxes.
inline constexpr const char* kAppName = "TRTQUpdate";

enum class BoxIcon { None, Error, Warning, Question, Information };
enum class BoxButtons { Ok, YesNo };
enum class CursorShape { Arrow, Wait };

// Events a window delivers to the dialog (its message map).
enum class ControlEvent {
    Clicked,          // button, radio or check box clicked
    SelectionChanged, // drop-down list selection changed
    EditChanged,      // edit text changed (IP octets, slot list 9)
    FocusGained,      // control received the keyboard focus
};

struct Rgb {
    unsigned char r, g, b;
    bool operator==(const Rgb&) const = default;
};

class DialogWindow : public UiHooks {
public:
    ~DialogWindow() override = default;

    virtual void EnableControl(int id, bool enable) = 0;
    virtual bool IsControlEnabled(int id) const = 0;
    virtual void ShowControl(int id, bool show) = 0;
    virtual bool IsControlVisible(int id) const = 0;
    virtual void SetCheck(int id, bool checked) = 0;  // check boxes and radios
    virtual bool GetCheck(int id) const = 0;
    virtual void SetText(int id, const std::string& text) = 0;
    virtual std::string GetText(int id) const = 0;

    // Drop-down lists. Indexes from 0; -1 is "no selection".
    virtual void ResetList(int id) = 0;
    virtual int AddListEntry(int id, const std::string& text) = 0;  // appended; returns its index
    virtual void DeleteListEntry(int id, int index) = 0;
    virtual int ListCount(int id) const = 0;
    virtual std::string ListEntry(int id, int index) const = 0;
    virtual void SetListSelection(int id, int index) = 0;
    virtual int GetListSelection(int id) const = 0;

    virtual void SetProgressRange(int id, int lower, int upper) = 0;
    virtual void SetProgressPos(int id, int pos) = 0;
    virtual int GetProgressPos(int id) const = 0;
    // Words shown with the bar (the time left); empty: none. A window that
    // has no room for them may leave them out.
    virtual void SetProgressText(int id, const std::string& text) { (void)id, (void)text; }

    // Background of a static text's letters; nullopt: the dialog's normal background.
    virtual void SetTextBackground(int id, std::optional<Rgb> colour) = 0;

    virtual void SetFocus(int id) = 0;
    // Window size in pixels, as the window measures itself; the dialog only
    // stores it, halves its width and restores it.
    virtual void GetWindowSize(int& width, int& height) const = 0;
    virtual void SetWindowSize(int width, int height) = 0;

    // Modal box; returns when the user answers.
    virtual BoxAnswer MessageBox(const std::string& text, const std::string& caption, BoxIcon icon,
                                 BoxButtons buttons) = 0;
    // A notice that asks for nothing: a box the person confirms, so that it
    // is seen before the run goes on (a terminal prints one line instead).
    virtual void ShowNotice(const std::string& text) {
        MessageBox(text, "Attention", BoxIcon::Information, BoxButtons::Ok);
    }
    virtual void SetCursor(CursorShape shape) = 0;
    virtual void Repaint() = 0;  // paint now, without waiting for the event loop
    virtual void Beep() = 0;
    virtual void ShowAboutBox() = 0;
    // Ends the dialog: the program ends when control returns to the event loop.
    virtual void EndDialog() = 0;

    void ShowWaitCursor() override { SetCursor(CursorShape::Wait); }
    void ShowPlainMessage(const std::string& text) override {
        MessageBox(text, kAppName, BoxIcon::None, BoxButtons::Ok);
    }
    void ShowErrorMessage(const std::string& text) override {
        SetCursor(CursorShape::Arrow);
        MessageBox(text, "Error message", BoxIcon::Error, BoxButtons::Ok);
    }

    // Runs the dialog modally: OnInitDialog, then the window's own event loop
    // until EndDialog. The default has no loop: it only initialises the dialog
    // (tests drive it afterwards).
    virtual void DoModal(CTR02UpdateDlg& dlg);
};
