/*
 * Keeps the window's state in memory, so that a dialog under test reads back what it wrote. Calls
 * from the dialog go through Mutable and Control, which look a control up by id and fail the
 * running test when the id is unknown. The user actions at the end first check that the control is
 * usable, then change its state and last pass an event to the attached dialog, whose handlers may
 * call back into this window before the action returns. Without Attach the state still changes,
 * but no event is delivered.
 */
#include "tests/support/fake_window.h"

#include <gtest/gtest.h>

#include "app/TR02UpdateDlg.h"
#include "app/dialog_layout.h"
#include "app/resource.h"

FakeWindow::FakeWindow() {
    for (const ControlLayout& c : MainDialogLayout()) {
        FakeControl& control = m_controls[c.id];
        control.enabled = !c.disabled;
        control.visible = !c.hidden;
        control.text = c.text;
    }
}

const FakeControl& FakeWindow::Control(int id) const {
    // Static because the function returns a reference, which must outlive the call.
    static const FakeControl kMissing;
    auto it = m_controls.find(id);
    if (it == m_controls.end()) {
        ADD_FAILURE() << "the main dialog has no control " << id;
        return kMissing;
    }
    return it->second;
}

FakeControl& FakeWindow::Mutable(int id) {
    auto it = m_controls.find(id);
    if (it == m_controls.end()) {
        ADD_FAILURE() << "the dialog used control " << id << ", which the main dialog lacks";
        // operator[] inserts a default control here, so a second use of the same id finds it and
        // the failure is reported once per id.
        return m_controls[id];
    }
    return it->second;
}

void FakeWindow::EnableControl(int id, bool enable) { Mutable(id).enabled = enable; }
bool FakeWindow::IsControlEnabled(int id) const { return Control(id).enabled; }
void FakeWindow::ShowControl(int id, bool show) { Mutable(id).visible = show; }
bool FakeWindow::IsControlVisible(int id) const { return Control(id).visible; }
void FakeWindow::SetCheck(int id, bool checked) { Mutable(id).checked = checked; }
bool FakeWindow::GetCheck(int id) const { return Control(id).checked; }

void FakeWindow::SetText(int id, const std::string& text) {
    FakeControl& c = Mutable(id);
    // Returning here also skips the history and EditChanged, so a handler that sets the same text
    // again does not recurse.
    if (c.text == text) return;  // an unchanged text is not set again
    c.text = text;
    c.textHistory.push_back(text);
    // An editable field reports every change of its text, also one the program made.
    const ControlLayout* layout = FindControlLayout(id);
    if (layout && layout->kind == ControlKind::Edit && !(layout->style & STYLE_READONLY))
        Deliver(id, ControlEvent::EditChanged);
}

std::string FakeWindow::GetText(int id) const { return Control(id).text; }

void FakeWindow::ResetList(int id) {
    FakeControl& c = Mutable(id);
    c.entries.clear();
    c.selection = -1;
}

int FakeWindow::AddListEntry(int id, const std::string& text) {
    FakeControl& c = Mutable(id);
    c.entries.push_back(text);
    return static_cast<int>(c.entries.size()) - 1;
}

void FakeWindow::DeleteListEntry(int id, int index) {
    FakeControl& c = Mutable(id);
    if (index < 0 || index >= static_cast<int>(c.entries.size())) {
        ADD_FAILURE() << "deleted entry " << index << " of list " << id << " with " << c.entries.size()
                      << " entries";
        return;
    }
    c.entries.erase(c.entries.begin() + index);
    // Like a drop-down list: deleting the selected entry leaves none selected.
    if (c.selection == index) c.selection = -1;
    else if (c.selection > index) --c.selection;
}

int FakeWindow::ListCount(int id) const { return static_cast<int>(Control(id).entries.size()); }

std::string FakeWindow::ListEntry(int id, int index) const {
    const FakeControl& c = Control(id);
    if (index < 0 || index >= static_cast<int>(c.entries.size())) return {};
    return c.entries[static_cast<size_t>(index)];
}

void FakeWindow::SetListSelection(int id, int index) {
    FakeControl& c = Mutable(id);
    // An index out of range clears the selection. No SelectionChanged goes out from here, unlike
    // in ChooseListEntry.
    c.selection = (index >= 0 && index < static_cast<int>(c.entries.size())) ? index : -1;
}

int FakeWindow::GetListSelection(int id) const { return Control(id).selection; }

void FakeWindow::SetProgressRange(int id, int lower, int upper) {
    FakeControl& c = Mutable(id);
    c.progressLower = lower;
    c.progressUpper = upper;
}

void FakeWindow::SetProgressPos(int id, int pos) {
    Mutable(id).progressPos = pos;
    Mutable(id).progressHistory.push_back(pos);
}
void FakeWindow::SetProgressText(int id, const std::string& text) {
    FakeControl& c = Mutable(id);
    if (c.progressText != text) c.progressTextHistory.push_back(text);
    c.progressText = text;
}
int FakeWindow::GetProgressPos(int id) const { return Control(id).progressPos; }
void FakeWindow::SetTextBackground(int id, std::optional<Rgb> colour) { Mutable(id).background = colour; }

void FakeWindow::SetFocus(int id) {
    // Called only for its check that the control exists.
    Mutable(id);
    focus = id;
}

void FakeWindow::GetWindowSize(int& w, int& h) const {
    w = width;
    h = height;
}

void FakeWindow::SetWindowSize(int w, int h) {
    width = w;
    height = h;
}

BoxAnswer FakeWindow::MessageBox(const std::string& text, const std::string& caption, BoxIcon icon,
                                 BoxButtons buttons) {
    FakeBox box{text, caption, icon, buttons, BoxAnswer::Ok, cursor, false};
    if (buttons == BoxButtons::YesNo) {
        if (answers.empty()) {
            box.answer = BoxAnswer::No;
            box.unscripted = true;
        } else {
            box.answer = answers.front();
            answers.pop_front();
        }
    }
    // The answer is settled before onBox runs, so answers queued by the callback serve later
    // boxes. The callback gets the local box, which stays valid even if it opens another box and
    // the vector reallocates.
    boxes.push_back(box);
    if (onBox) onBox(box);
    return box.answer;
}

bool FakeWindow::AnswersRanDry() const {
    for (const FakeBox& b : boxes)
        if (b.unscripted) return true;
    return false;
}

void FakeWindow::SetCursor(CursorShape shape) {
    cursor = shape;
    cursorHistory.push_back(shape);
}

void FakeWindow::DispatchPendingMessages() {
    ++dispatches;
    // Nested calls are counted but return here; otherwise a callback that starts work which
    // dispatches again would recurse.
    if (!onDispatch || m_inDispatch) return;
    m_inDispatch = true;
    onDispatch();
    m_inDispatch = false;
}

void FakeWindow::ForgetHistory() {
    boxes.clear();
    // clear() alone keeps the capacity; this asks for the memory back. Counters such as sleptMs
    // and escapeQueries keep their values, while AnswersRanDry, which scans boxes, starts afresh.
    boxes.shrink_to_fit();
    sleeps.clear();
    sleeps.shrink_to_fit();
    cursorHistory.clear();
    cursorHistory.shrink_to_fit();
    for (auto& [id, control] : m_controls) {
        control.textHistory.clear();
        control.textHistory.shrink_to_fit();
        control.progressHistory.clear();
        control.progressHistory.shrink_to_fit();
        control.progressTextHistory.clear();
        control.progressTextHistory.shrink_to_fit();
    }
}

bool FakeWindow::EscapePressed() {
    ++escapeQueries;
    bool pressed = m_escapePending;
    // A pending key is used up by one query, whatever the script says.
    m_escapePending = false;
    // The script stands first in the condition so that it is called for every query, even when a
    // key was pending.
    if (escapeScript) pressed = escapeScript(escapeQueries) || pressed;
    else if (escapeAfterQueries && escapeQueries == *escapeAfterQueries + 1) pressed = true;
    return pressed;
}

void FakeWindow::Sleep(unsigned ms) {
    sleeps.push_back(ms);
    sleptMs += ms;
}

// ---- The user ---------------------------------------------------------------

bool FakeWindow::Usable(int id) const {
    const FakeControl& c = Control(id);
    return c.enabled && c.visible;
}

void FakeWindow::Deliver(int id, ControlEvent event) {
    if (m_dlg) m_dlg->OnControlEvent(id, event);
}

bool FakeWindow::Click(int id) {
    if (!Usable(id)) return false;
    const ControlLayout* layout = FindControlLayout(id);
    if (layout && layout->kind == ControlKind::CheckBox) {
        Mutable(id).checked = !Mutable(id).checked;
    } else if (layout && layout->kind == ControlKind::RadioButton) {
        // Relies on the ids from IDC_COM1 to IDC_COM4 being consecutive; checking one clears the
        // others.
        for (int r = IDC_COM1; r <= IDC_COM4; ++r) Mutable(r).checked = (r == id);
    }
    // Set directly, so a click delivers Clicked without a FocusGained before it.
    focus = id;
    Deliver(id, ControlEvent::Clicked);
    return true;
}

bool FakeWindow::ChooseListEntry(int id, int index) {
    if (!Usable(id)) return false;
    if (focus != id && !Focus(id)) return false;
    // Checked after Focus, because the dialog's FocusGained handler may have changed the list.
    if (index < 0 || index >= ListCount(id)) return false;
    Mutable(id).selection = index;
    Deliver(id, ControlEvent::SelectionChanged);
    return true;
}

bool FakeWindow::Focus(int id) {
    if (!Usable(id)) return false;
    if (focus == id) return true;
    focus = id;
    Deliver(id, ControlEvent::FocusGained);
    return true;
}

bool FakeWindow::Type(int id, const std::string& text) {
    if (!Usable(id)) return false;
    Focus(id);
    // SetText delivers EditChanged; typing the text already there delivers none, yet Type returns
    // true.
    SetText(id, text);
    return true;
}

void FakeWindow::PressEnter() {
    if (m_dlg) m_dlg->OnOK();
}

void FakeWindow::PressEscape() {
    m_escapePending = true;
    if (m_dlg && !m_dlg->IsBusy()) m_dlg->OnCancel();
}

void FakeWindow::PressCloseBox() {
    // Unlike PressEscape, this reaches OnCancel during a running workflow too and leaves no key
    // pending.
    if (m_dlg) m_dlg->OnCancel();
}
