#include "cli/terminal_window.h"

#include <cstring>
#include <istream>
#include <ostream>

#include "app/TR02UpdateDlg.h"
#include "app/dialog_layout.h"
#include "app/resource.h"
#include "cli/console.h"
#include "cli/render.h"
#include "cli/report.h"

namespace {

// Outer size of the 310 x 207 dialog-unit window at the usual 8 pt font.
constexpr int kWindowWidth = 477;
constexpr int kWindowHeight = 367;

}  // namespace

TerminalWindow::TerminalWindow(TerminalIo io, std::optional<BoxAnswer> presetAnswer)
    : m_io(std::move(io)), m_preset(presetAnswer), m_width(kWindowWidth), m_height(kWindowHeight) {
    for (const ControlLayout& c : MainDialogLayout()) {
        Control& control = m_controls[c.id];
        control.enabled = !c.disabled;
        control.visible = !c.hidden;
        control.text = c.text;
    }
}

const TerminalWindow::Control* TerminalWindow::Find(int id) const {
    auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : &it->second;
}

void TerminalWindow::EnableControl(int id, bool enable) { At(id).enabled = enable; }

bool TerminalWindow::IsControlEnabled(int id) const {
    const Control* c = Find(id);
    return c ? c->enabled : true;
}

void TerminalWindow::ShowControl(int id, bool show) {
    At(id).visible = show;
    if (id == IDC_STATUS) StatusChanged();
    if (id == IDC_STATUS && m_io.changed) m_io.changed();
}

bool TerminalWindow::IsControlVisible(int id) const {
    const Control* c = Find(id);
    return c ? c->visible : true;
}

void TerminalWindow::SetCheck(int id, bool checked) { At(id).checked = checked; }

bool TerminalWindow::GetCheck(int id) const {
    const Control* c = Find(id);
    return c && c->checked;
}

void TerminalWindow::SetText(int id, const std::string& text) {
    Control& c = At(id);
    if (c.text == text) return;
    c.text = text;
    if (id == IDC_STATUS) StatusChanged();
    if ((id == IDC_STATUS || id == IDC_DEVICE) && m_io.changed) m_io.changed();
    // An editable field reports every change of its text, also one the program made.
    const ControlLayout* layout = FindControlLayout(id);
    if (layout && layout->kind == ControlKind::Edit && !(layout->style & STYLE_READONLY))
        Deliver(id, ControlEvent::EditChanged);
}

std::string TerminalWindow::GetText(int id) const {
    const Control* c = Find(id);
    return c ? c->text : std::string();
}

void TerminalWindow::ResetList(int id) {
    Control& c = At(id);
    c.entries.clear();
    c.selection = -1;
}

int TerminalWindow::AddListEntry(int id, const std::string& text) {
    Control& c = At(id);
    c.entries.push_back(text);
    return static_cast<int>(c.entries.size()) - 1;
}

void TerminalWindow::DeleteListEntry(int id, int index) {
    Control& c = At(id);
    if (index < 0 || index >= static_cast<int>(c.entries.size())) return;
    c.entries.erase(c.entries.begin() + index);
    // A list keeps its selection on the same entry; the deleted one leaves none.
    if (c.selection == index) {
        c.selection = -1;
    } else if (c.selection > index) {
        --c.selection;
    }
}

int TerminalWindow::ListCount(int id) const {
    const Control* c = Find(id);
    return c ? static_cast<int>(c->entries.size()) : 0;
}

std::string TerminalWindow::ListEntry(int id, int index) const {
    const Control* c = Find(id);
    if (!c || index < 0 || index >= static_cast<int>(c->entries.size())) return {};
    return c->entries[static_cast<size_t>(index)];
}

void TerminalWindow::SetListSelection(int id, int index) {
    Control& c = At(id);
    c.selection = (index >= 0 && index < static_cast<int>(c.entries.size())) ? index : -1;
}

int TerminalWindow::GetListSelection(int id) const {
    const Control* c = Find(id);
    return c ? c->selection : -1;
}

void TerminalWindow::SetProgressRange(int id, int lower, int upper) {
    Control& c = At(id);
    c.lower = lower;
    c.upper = upper;
    if (id == IDC_PROGRESS) StatusChanged();
    if (id == IDC_PROGRESS && m_io.changed) m_io.changed();
}

void TerminalWindow::SetProgressPos(int id, int pos) {
    At(id).pos = pos;
    if (id == IDC_PROGRESS) StatusChanged();
    if (id == IDC_PROGRESS && m_io.changed) m_io.changed();
}

void TerminalWindow::SetProgressText(int id, const std::string& text) {
    if (id != IDC_PROGRESS || text == m_progressText) return;
    m_progressText = text;
    StatusChanged();
}

void TerminalWindow::GetProgressRange(int id, int& lower, int& upper) const {
    const Control* c = Find(id);
    lower = c ? c->lower : 0;
    upper = c ? c->upper : 100;
}

int TerminalWindow::GetProgressPos(int id) const {
    const Control* c = Find(id);
    return c ? c->pos : 0;
}

void TerminalWindow::SetTextBackground(int id, std::optional<Rgb> colour) { At(id).background = colour; }

std::optional<Rgb> TerminalWindow::TextBackground(int id) const {
    const Control* c = Find(id);
    return c ? c->background : std::nullopt;
}

void TerminalWindow::SetFocus(int id) { m_focus = id; }

void TerminalWindow::GetWindowSize(int& width, int& height) const {
    width = m_width;
    height = m_height;
}

void TerminalWindow::SetWindowSize(int width, int height) {
    m_width = width;
    m_height = height;
}

void TerminalWindow::SetCursor(CursorShape) {}
void TerminalWindow::Repaint() {}

void TerminalWindow::Beep() {
    if (m_io.errIsTerminal) m_io.err << '\a' << std::flush;
}

void TerminalWindow::ShowAboutBox() {}

void TerminalWindow::EndDialog() { m_ended = true; }

void TerminalWindow::Sleep(unsigned ms) {
    if (m_io.pause) {
        m_io.pause(ms);
        return;
    }
    DialogWindow::Sleep(ms);
}

bool TerminalWindow::EscapePressed() {
    const bool ending = EndingSignal() != 0;
    const bool pressed = ending || (m_io.escape && m_io.escape());
    // Ctrl-C counts as Escape does in the window: the question it brings up
    // (or the step it cut) decides. An ending signal ends the run whatever
    // is answered.
    if (ending) {
        m_interrupted = true;
        if (m_dlg) m_dlg->MarkRunInterrupted();
    }
    return pressed;
}

// On a terminal the status and the bar share one redrawn line; elsewhere
// (logs, pipes) each new status text becomes a line of its own, and while it
// stays a moving bar adds a line with its percentage at most once a second,
// so a long transfer, wait or slot scan shows that it goes on.
void TerminalWindow::StatusChanged() {
    const Control& status = At(IDC_STATUS);
    const Control& progress = At(IDC_PROGRESS);
    const std::string text = status.visible ? TrimStatus(status.text) : std::string();
    if (!m_io.errIsTerminal) {
        if (!status.visible) {
            m_lastStatus.clear();
            return;
        }
        const int percent = ProgressPercent(progress.lower, progress.upper, progress.pos);
        if (text != m_lastStatus) {
            m_lastStatus = text;
            m_statusSince = Now();
            if (!text.empty()) WriteStatusLine(ShowableText(text, false), percent);
            return;
        }
        // A bar set back to its start says nothing new.
        if (percent == m_shownPercent || percent == 0) return;
        if (Now() - m_lastLineAt < std::chrono::seconds(1)) return;
        WriteStatusLine(FormatProgressLine(text, progress.lower, progress.upper, progress.pos) + TimeLeftSuffix(),
                        percent);
        return;
    }
    // Nothing to show yet (a status about to get its text, a bar at its start).
    if (text.empty() && progress.pos == progress.lower) {
        FinishStatusLine();
        return;
    }
    const std::string line = FormatProgressLine(text, progress.lower, progress.upper, progress.pos) + TimeLeftSuffix();
    if (m_lineOpen && line == m_lastLine) return;
    m_io.err << '\r' << line << "\x1b[K" << std::flush;
    m_lastLine = line;
    m_lineOpen = true;
}

std::string TerminalWindow::TimeLeftSuffix() const {
    return m_progressText.empty() ? std::string() : "  " + m_progressText;
}

void TerminalWindow::WriteStatusLine(const std::string& line, int percent) {
    m_io.err << line << '\n' << std::flush;
    m_shownPercent = percent;
    m_lastLineAt = Now();
}

std::chrono::steady_clock::time_point TerminalWindow::Now() const {
    return m_io.now ? m_io.now() : std::chrono::steady_clock::now();
}

void TerminalWindow::DispatchPendingMessages() {
    if (m_io.errIsTerminal || m_lastStatus.empty()) return;  // empty also while the status is hidden
    const auto now = Now();
    if (now - m_lastLineAt < std::chrono::seconds(10)) return;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - m_statusSince).count();
    WriteStatusLine(ShowableText(m_lastStatus, false) + " (" + std::to_string(seconds) + " s)", m_shownPercent);
}

void TerminalWindow::FinishStatusLine() {
    if (m_lineOpen) {
        m_io.err << '\n' << std::flush;
        m_lineOpen = false;
        m_lastLine.clear();
    }
}

void TerminalWindow::ShowNotice(const std::string& text) {
    FinishStatusLine();
    std::string line = text;
    for (char& c : line) {
        if (c == '\n') c = ' ';
    }
    m_io.err << line << '\n' << std::flush;
}

void TerminalWindow::WriteBox(const std::string& caption, const std::string& text) {
    FinishStatusLine();
    m_io.err << FormatBox(caption, text) << std::flush;
}

BoxAnswer TerminalWindow::Ask(const std::string& question) {
    const BoxAnswer safe = SafeAnswerIsYes(question) ? BoxAnswer::Yes : BoxAnswer::No;
    auto say = [&](BoxAnswer answer, const std::string& why) {
        m_io.err << (answer == BoxAnswer::Yes ? "  -> Yes" : "  -> No") << why << '\n' << std::flush;
        return answer;
    };
    if (const int signal = EndingSignal()) {
        // Ending: whatever the question, the answer that stops changing the module.
        return say(safe, std::string(" (ending on SIG") + SignalName(signal) + ")");
    }
    if (m_preset) return say(*m_preset, "");
    if (!m_io.inIsTerminal || !m_io.in) return say(safe, " (no terminal to ask)");
    std::string line;
    while (true) {
        m_io.err << "  Yes or No? [y/n] " << std::flush;
        if (!std::getline(*m_io.in, line)) {
            // End of input, or Ctrl-C while asking: nobody answered. A later
            // question may ask again.
            m_io.in->clear();
            m_io.err << '\n';
            return say(safe, " (no answer)");
        }
        const int yes = ParseYesNo(line);
        if (yes >= 0) return yes ? BoxAnswer::Yes : BoxAnswer::No;
    }
}

// A modal box holds the workflow until it is closed; on an interactive
// terminal so does this one (the speed-raise box asks for a module reset first).
void TerminalWindow::WaitForEnter() {
    if (m_preset || !m_io.inIsTerminal || !m_io.in || EndingSignal() != 0) return;
    m_io.err << "  [press Enter] " << std::flush;
    std::string line;
    std::getline(*m_io.in, line);
}

BoxAnswer TerminalWindow::MessageBox(const std::string& text, const std::string& caption, BoxIcon icon,
                                     BoxButtons buttons) {
    WriteBox(caption, text);
    ShownBox box{caption, text, icon, buttons, BoxAnswer::Ok};
    if (buttons == BoxButtons::YesNo) {
        box.answer = Ask(text);
    } else {
        WaitForEnter();
    }
    m_boxes.push_back(box);
    // A slot update colours its row's label cyan while it runs.
    int busySlot = 0;
    for (int i = 0; i < 9; ++i)
        if (TextBackground(kSlotTypeIds[i]) == Rgb{0, 255, 255}) busySlot = i + 1;
    m_boxSlots.push_back(busySlot);
    return box.answer;
}

// ---- The technician -----------------------------------------------------------

bool TerminalWindow::Usable(int id) const { return IsControlEnabled(id) && IsControlVisible(id); }

void TerminalWindow::Deliver(int id, ControlEvent event) {
    if (m_dlg) m_dlg->OnControlEvent(id, event);
}

bool TerminalWindow::Click(int id) {
    if (!Usable(id)) return false;
    const ControlLayout* layout = FindControlLayout(id);
    if (layout && layout->kind == ControlKind::CheckBox) {
        At(id).checked = !At(id).checked;
    } else if (layout && layout->kind == ControlKind::RadioButton) {
        for (int r = IDC_COM1; r <= IDC_COM4; ++r) At(r).checked = (r == id);
    }
    m_focus = id;
    Deliver(id, ControlEvent::Clicked);
    return true;
}

bool TerminalWindow::Focus(int id) {
    if (!Usable(id)) return false;
    if (m_focus == id) return true;
    m_focus = id;
    Deliver(id, ControlEvent::FocusGained);
    return true;
}

bool TerminalWindow::ChooseListEntry(int id, const std::string& text) {
    if (!Focus(id)) return false;
    // Focus events may have changed the list (the COM list drops its placeholder).
    for (int i = 0; i < ListCount(id); ++i) {
        if (ListEntry(id, i) == text) {
            At(id).selection = i;
            Deliver(id, ControlEvent::SelectionChanged);
            return true;
        }
    }
    return false;
}

bool TerminalWindow::Type(int id, const std::string& text) {
    if (!Focus(id)) return false;
    SetText(id, text);
    return true;
}
