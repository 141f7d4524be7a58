#include "app/TR02UpdateDlg.h"
#include "updatefiles/paths.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "app/box_text.h"
#include "app/program_file.h"
#include "app/resource.h"
#include "common/utf8_path.h"
#include "serial/com_map.h"
#include "workflows/time_estimate.h"

namespace {

constexpr const char* kComPlaceholder = "SelectCom";

// The 36 controls of the slot panel.
template <typename F>
void ForEachSlotControl(F&& f) {
    for (int i = 0; i < 9; ++i) {
        f(kSlotTypeIds[i]);
        f(kSlotCheckIds[i]);
        f(kSlotVerLabelIds[i]);
        f(kSlotVersionIds[i]);
    }
}

}  // namespace

CTR02UpdateDlg::CTR02UpdateDlg(DialogWindow& window) : m_wnd(window) {
    m_port.m_nComIndex = -1;
    m_hIcon = IDR_MAINFRAME;
    SetUiHooks(&m_wnd);
}

CTR02UpdateDlg::~CTR02UpdateDlg() {
    m_port.m_hPort.reset();
    if (&CurrentUiHooks() == &m_wnd) SetUiHooks(nullptr);
}

void DialogWindow::DoModal(CTR02UpdateDlg& dlg) { dlg.OnInitDialog(); }

// ---- Start-up, exit ---------------------------------------------------------

bool CTR02UpdateDlg::OnInitDialog() {
    m_port.m_bComList = false;
    SetProgramDirectory();

    m_port.m_hPort.reset();
    m_wnd.AddListEntry(IDC_COM_PORT, kComPlaceholder);
    m_port.m_bComPlaceholder = true;
    m_wnd.SetCursor(CursorShape::Wait);
    RefreshControls();

    for (unsigned n : ComNumbersToProbe()) {
        if (OpenComPort(n, m_port.m_hPort)) {
            m_wnd.AddListEntry(IDC_COM_PORT, "Com " + std::to_string(n));
            if (n > 4) m_port.m_bComList = true;
        } else if (n <= 4) {
            m_wnd.EnableControl(IDC_COM1 + static_cast<int>(n) - 1, false);
        }
        m_port.m_hPort.reset();
    }

    if (m_port.m_bComList) {
        for (int id = IDC_COM1; id <= IDC_COM4; ++id) m_wnd.ShowControl(id, false);
        m_wnd.SetListSelection(IDC_COM_PORT, 0);
    } else {
        m_wnd.ShowControl(IDC_COM_PORT, false);
    }
    m_wnd.SetFocus(IDC_EXIT);

    m_unit.m_nSlotCount = 9;
    for (SlotRow& row : m_unit.rows) row.state = SLOT_IDLE;

    m_wnd.GetWindowSize(m_geometry.m_nFullWidth, m_geometry.m_nFullHeight);
    ShowSlotPanel(false);

    m_wnd.SetCursor(CursorShape::Arrow);
    return false;  // the focus has been set
}

void CTR02UpdateDlg::OnOK() {}

void CTR02UpdateDlg::AdoptPort(ComPortHandle port, int comIndex) {
    m_port.m_hPort = std::move(port);
    m_port.m_nComIndex = comIndex;
    m_port.m_nGonePort = 0;
    RefreshControls();
}

void CTR02UpdateDlg::OnCancel() {
    if (m_bBusy) {
        // A workflow is using the port; closing it now would pull it from under
        // the transfer. The user can end the program once the workflow is done.
        m_wnd.Beep();
        return;
    }
    ExitProgram();
}

void CTR02UpdateDlg::OnEndingSignal() {
    m_bEnding = true;
    MarkRunInterrupted();
    if (!m_bBusy) ExitProgram();
}

void CTR02UpdateDlg::ExitProgram() {
    m_port.m_hPort.reset();
    m_port.m_nComIndex = -1;
    m_wnd.EndDialog();
}

// ---- Message map ------------------------------------------------------------

void CTR02UpdateDlg::OnControlEvent(int id, ControlEvent event) {
    // Ending: nothing new starts; the workflow that ran when the end came has
    // returned once the outermost event is done, so the program ends then.
    if (m_bEnding) {
        if (!m_bBusy) ExitProgram();
        return;
    }
    DispatchControlEvent(id, event);
    if (m_bEnding && !m_bBusy) ExitProgram();
}

void CTR02UpdateDlg::DispatchControlEvent(int id, ControlEvent event) {
    // Selecting a port re-opens it, which would pull it from under a running
    // workflow; Exit is refused then by OnCancel.
    const bool portSelection = (id >= IDC_COM1 && id <= IDC_COM4 && event == ControlEvent::Clicked) ||
                               (id == IDC_COM_PORT && event == ControlEvent::SelectionChanged);
    if (portSelection && m_bBusy) {
        m_wnd.Beep();
        // The window already shows the refused choice; it must show the port
        // that stays open.
        ShowOpenComPort();
        return;
    }
    // A mode switch in the middle of a run would send the rest of it down
    // another branch (a slot run ending as a network run); the window has
    // already toggled the box, so it is put back.
    const bool modeSwitch = (id == IDC_TFTP || id == IDC_BASE_UNIT) && event == ControlEvent::Clicked;
    if (modeSwitch && m_bBusy) {
        m_wnd.Beep();
        m_wnd.SetCheck(id, !m_wnd.GetCheck(id));
        return;
    }
    switch (id) {
    case IDC_COM1:
    case IDC_COM2:
    case IDC_COM3:
    case IDC_COM4:
        if (event == ControlEvent::Clicked) SelectComPort(static_cast<unsigned>(id - IDC_COM1 + 1));
        break;
    case IDC_COM_PORT:
        if (event == ControlEvent::SelectionChanged) OnComListSelChange();
        if (event == ControlEvent::FocusGained) OnComListFocus();
        break;
    case IDC_CONNECT:
        if (event == ControlEvent::Clicked) OnConnect();
        break;
    case IDC_VERSION:
        if (event == ControlEvent::SelectionChanged) OnSelectUpdateVersion();
        break;
    case IDC_EXIT:
    case IDCANCEL:
        if (event == ControlEvent::Clicked) OnCancel();
        break;
    case IDOK:
        if (event == ControlEvent::Clicked) OnOK();
        break;
    case IDC_UPDATE:
        if (event == ControlEvent::Clicked) OnUpdate();
        break;
    case IDC_TFTP:
        if (event == ControlEvent::Clicked) OnTftpCheck();
        break;
    case IDC_BASE_UNIT:
        if (event == ControlEvent::Clicked) OnBaseUnitCheck();
        break;
    case IDC_IP1:
    case IDC_IP2:
    case IDC_IP3:
    case IDC_IP4:
        if (event == ControlEvent::EditChanged) OnIpOctetChange(id - IDC_IP1);
        break;
    default:
        // Every slot's version list, the ninth included, records the choice;
        // a window may report the change as a selection or as an edit.
        for (int i = 0; i < 9; ++i) {
            // A run uses the files chosen before it began.
            if (id == kSlotVersionIds[i] && !IsBusy() &&
                (event == ControlEvent::SelectionChanged || event == ControlEvent::EditChanged))
                OnSelectSlotVersion(i);
        }
        break;
    }
}

void CTR02UpdateDlg::OnSysCommand(unsigned commandId) {
    if ((commandId & 0xFFF0u) == IDM_ABOUTBOX) m_wnd.ShowAboutBox();
}

// ---- Window operations ------------------------------------------------------

void CTR02UpdateDlg::ShowError(const std::string& text) {
    // A failure because the device went away reads like any timeout; the
    // status line beside the box tells the cause.
    if (ComPortGone(m_port.m_hPort.get())) SetStatusText(PortGoneText());
    m_wnd.SetCursor(CursorShape::Arrow);
    if (m_bEnding) return;  // nobody is there to close it
    m_wnd.MessageBox(text, "Error message", BoxIcon::Error, BoxButtons::Ok);
}

BoxAnswer CTR02UpdateDlg::Ask(const std::string& text, const char* caption, BoxIcon icon) {
    m_wnd.SetCursor(CursorShape::Arrow);
    const BoxAnswer safe = SafeAnswerIsYes(text) ? BoxAnswer::Yes : BoxAnswer::No;
    if (m_bEnding) return safe;
    const BoxAnswer answer = m_wnd.MessageBox(text, caption, icon, BoxButtons::YesNo);
    // The end came while the box was open (the window closed it).
    return m_bEnding ? safe : answer;
}

BoxAnswer CTR02UpdateDlg::AskQuestion(const std::string& text) { return Ask(text, "Question", BoxIcon::Question); }

BoxAnswer CTR02UpdateDlg::AskVersionConflict(const std::string& text) {
    return Ask(text, "Version conflict", BoxIcon::Warning);
}

void CTR02UpdateDlg::ShowAttention(const std::string& text) {
    m_wnd.SetCursor(CursorShape::Arrow);
    if (m_bEnding) return;
    m_wnd.MessageBox(text, "Attention", BoxIcon::Information, BoxButtons::Ok);
}

void CTR02UpdateDlg::ShowInformation(const std::string& text, const std::string& caption) {
    m_wnd.SetCursor(CursorShape::Arrow);
    if (m_bEnding) return;
    m_wnd.MessageBox(text, caption, BoxIcon::Information, BoxButtons::Ok);
}

void CTR02UpdateDlg::ShowNotice(const std::string& topic, const std::string& text) {
    if (m_bEnding || text.empty() || !m_noticesShown.insert(topic).second) return;
    m_wnd.SetCursor(CursorShape::Arrow);
    m_wnd.ShowNotice(text);
}

void CTR02UpdateDlg::RefreshControls() {
    // The radio group: index 0 to 3 checks that radio; -1 or a port above 4 none.
    for (int i = 0; i < 4; ++i) m_wnd.SetCheck(IDC_COM1 + i, m_port.m_nComIndex == i);
    for (int i = 0; i < 4; ++i) m_wnd.SetText(IDC_IP1 + i, m_network.m_strIp[static_cast<size_t>(i)]);
    m_wnd.SetText(IDC_DEVICE, m_strDeviceShown);
    m_wnd.SetText(IDC_STATUS, m_strStatus);
    for (size_t i = 0; i < 9; ++i) {
        m_wnd.SetText(kSlotVerLabelIds[i], m_unit.rows[i].m_strSlotVersion);
        m_wnd.SetText(kSlotTypeIds[i], m_unit.rows[i].m_strSlotType);
        // The label is drawn again, so in the colour of its slot's state now.
        m_wnd.SetTextBackground(kSlotTypeIds[i], ControlTextBackground(kSlotTypeIds[i]));
    }
}

void CTR02UpdateDlg::SetStatusText(const std::string& text) {
    // The time left belonged to the step before.
    if (text != m_strStatus) SetTimeLeft(-1, false);
    m_strStatus = text;
    m_wnd.ShowControl(IDC_STATUS, true);
    RefreshControls();
}

void CTR02UpdateDlg::ShowTransferStatus(const std::string& text) { m_wnd.SetText(IDC_STATUS, text); }

void CTR02UpdateDlg::SetDeviceText(const std::string& text) {
    m_strDeviceShown = text;
    RefreshControls();
}

void CTR02UpdateDlg::SetProgressRange(int lower, int upper) { m_wnd.SetProgressRange(IDC_PROGRESS, lower, upper); }

void CTR02UpdateDlg::SetProgress(int position) { m_wnd.SetProgressPos(IDC_PROGRESS, position); }

void CTR02UpdateDlg::Repaint() { m_wnd.Repaint(); }

void CTR02UpdateDlg::SetWaitCursor(bool wait) { m_wnd.SetCursor(wait ? CursorShape::Wait : CursorShape::Arrow); }

void CTR02UpdateDlg::ShowSlotRow(int index, const SlotRow& row) {
    if (index < 0 || index > 8) return;
    SlotRow& shown = m_unit.rows[static_cast<size_t>(index)];
    // A step over a unit of its own (a test's) paints through the panel's rows.
    if (&row != &shown) {
        shown.m_strSlotType = row.m_strSlotType;
        shown.m_strSlotVersion = row.m_strSlotVersion;
        shown.state = row.state;
    }
    RefreshControls();
}

void CTR02UpdateDlg::Sleep(unsigned ms) { m_wnd.Sleep(ms); }

bool CTR02UpdateDlg::EscapePressed() {
    if (m_bEnding) {
        MarkRunInterrupted();
        return true;
    }
    return m_wnd.EscapePressed();
}

void CTR02UpdateDlg::SetTimeLeft(int seconds, bool atMost) {
    m_wnd.SetProgressText(IDC_PROGRESS, TimeLeftText(seconds, atMost));
}

void CTR02UpdateDlg::ShowLowSpeed(bool lowSpeed) { m_wnd.SetCheck(IDC_LOWSPEED, lowSpeed); }

void CTR02UpdateDlg::Beep() { m_wnd.Beep(); }

void CTR02UpdateDlg::ShowConnectHint(bool show) {
    m_wnd.ShowControl(IDC_HINT1, show);
    m_wnd.ShowControl(IDC_HINT2, show);
    m_wnd.ShowControl(IDC_HINT3, show);
    m_wnd.EnableControl(IDC_CONNECT, show);
}

void CTR02UpdateDlg::EnableSlotControls(bool enable) {
    m_wnd.EnableControl(IDC_SLOT_GROUP, enable);
    for (int id : kSlotTypeIds) m_wnd.EnableControl(id, enable);
}

void CTR02UpdateDlg::ShowSlotPanel(bool show) {
    m_wnd.SetWindowSize(show ? m_geometry.m_nFullWidth : m_geometry.m_nFullWidth / 2, m_geometry.m_nFullHeight);
    m_wnd.ShowControl(IDC_SLOT_GROUP, show);
    ForEachSlotControl([&](int id) { m_wnd.ShowControl(id, show); });
}

void CTR02UpdateDlg::ShowNinthSlot(bool show) {
    m_wnd.ShowControl(kSlotTypeIds[8], show);
    m_wnd.ShowControl(kSlotCheckIds[8], show);
    m_wnd.ShowControl(kSlotVerLabelIds[8], show);
    m_wnd.ShowControl(kSlotVersionIds[8], show);
}

namespace {

// Where the system's paths take '\' as a separator too (Windows), it counts
// as one; elsewhere it is a character of a name.
constexpr bool kBackslashSeparates = std::filesystem::path::preferred_separator == '\\';

bool IsSeparator(char c) { return c == '/' || (kBackslashSeparates && c == '\\'); }

}  // namespace

std::string CTR02UpdateDlg::ProgramDirectoryOf(const std::string& programFile) {
    const size_t slash = programFile.find_last_of(kBackslashSeparates ? "/\\" : "/");
    if (slash == std::string::npos) return ".";
    if (slash == 0) return programFile.substr(0, 1);  // a program in the root directory
    // "C:\trtqupdate.exe": the root of drive C is "C:\" ("C:" alone is the
    // current directory on that drive).
    if (kBackslashSeparates && slash == 2 && programFile[1] == ':') return programFile.substr(0, 3);
    return programFile.substr(0, slash);
}

void CTR02UpdateDlg::SetProgramDirectory() {
    if (!m_programDirOverride.empty()) {
        // The workflows change the current directory: a relative directory is
        // taken against the current one now, once.
        std::error_code ec;
        const std::filesystem::path absolute = std::filesystem::absolute(PathFromUtf8(m_programDirOverride), ec);
        if (!ec) {
            m_programDirOverride = Utf8FromPath(absolute);
            // "." and "dir/." end in "/." once absolute.
            while (m_programDirOverride.size() > 2 && m_programDirOverride.back() == '.' &&
                   IsSeparator(m_programDirOverride[m_programDirOverride.size() - 2]))
                m_programDirOverride.resize(m_programDirOverride.size() - 2);
        }
        m_paths.m_szProgramDir = m_programDirOverride;
        // Without trailing separator, like the directory of a program file
        // (a root keeps its own: "/", "C:\").
        while (m_paths.m_szProgramDir.size() > 1 && IsSeparator(m_paths.m_szProgramDir.back()) &&
               !(kBackslashSeparates && m_paths.m_szProgramDir.size() == 3 && m_paths.m_szProgramDir[1] == ':'))
            m_paths.m_szProgramDir.pop_back();
        return;
    }
    const std::string path = ProgramFilePath();
    const char* home = std::getenv("HOME");
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    const std::string installed = path.empty() ? "" : InstalledTreeFolder(path, home ? home : "", dataHome ? dataHome : "");
    m_paths.m_szProgramDir = path.empty() ? "." : installed.empty() ? ProgramDirectoryOf(path) : installed;
}

std::string CTR02UpdateDlg::SoughtUpdateDirectory() const {
    std::string dir = m_module.m_szUpdateDir;
    if (dir.rfind(".\\", 0) == 0) dir.erase(0, 2);
    std::string base = m_paths.m_szProgramDir;
    if (base.empty() || !IsSeparator(base.back())) base += kBackslashSeparates ? '\\' : '/';
    return ResolvePath(base + dir);
}

bool CTR02UpdateDlg::ChangeToProgramDirectory() { return ChangeDirectory(m_paths.m_szProgramDir); }

bool CTR02UpdateDlg::ChangeToDecoderDirectory() { return ::ChangeToDecoderDirectory(m_paths.m_szProgramDir); }

// ---- Serial port selection ----------------------------------------------------

bool CTR02UpdateDlg::SelectComPort(unsigned portNumber) {
    m_wnd.SetCursor(CursorShape::Wait);
    m_port.m_nGonePort = 0;
    bool ok = OpenComPort(portNumber, m_port.m_hPort);
    if (ok) {
        m_port.m_nComIndex = static_cast<int>(portNumber) - 1;
        ShowConnectHint(true);
        // A port is open again: the status line's "went away" is past.
        if (m_port.m_bGoneShown) {
            m_port.m_bGoneShown = false;
            m_strStatus.clear();
            m_wnd.ShowControl(IDC_STATUS, false);
        }
    } else {
        // A port that opened but could not be configured is of no use either.
        m_port.m_hPort.reset();
        char text[96];
        std::snprintf(text, sizeof text, "Could not open serial port COM %u\nError Code: %u", portNumber,
                      portNumber + 10);
        m_strError = text;
        ShowError(m_strError);
        m_connectRecord = UpdateRun();
        m_connectRecord.Record("open port", StepOutcome::Failed, static_cast<int>(portNumber) + 10);
        m_port.m_nComIndex = -1;
        ShowConnectHint(false);
    }
    m_wnd.SetCursor(CursorShape::Arrow);
    RefreshControls();
    return ok;
}

std::string CTR02UpdateDlg::PortGoneText() const {
    const unsigned port = static_cast<unsigned>(m_port.m_nComIndex + 1);
    return "COM " + std::to_string(port) + " (" + ComDevicePath(port) + ") went away";
}

bool CTR02UpdateDlg::ReleaseGonePort() {
    if (!ComPortGone(m_port.m_hPort.get())) return false;
    const std::string text = PortGoneText();
    m_port.m_nGonePort = static_cast<unsigned>(m_port.m_nComIndex + 1);
    m_port.m_hPort.reset();
    m_port.m_nComIndex = -1;
    // The ports the start-up probe offered (the COM list holds them all, also
    // while the radios stand for it) can be chosen again.
    for (int i = 0; i < 4; ++i) {
        const std::string entry = "Com " + std::to_string(i + 1);
        for (int k = 0; k < m_wnd.ListCount(IDC_COM_PORT); ++k) {
            if (m_wnd.ListEntry(IDC_COM_PORT, k) == entry) m_wnd.EnableControl(IDC_COM1 + i, true);
        }
    }
    ShowOpenComPort();
    ShowConnectHint(true);
    SetStatusText(text);
    m_port.m_bGoneShown = true;
    return true;
}

void CTR02UpdateDlg::ShowOpenComPort() {
    RefreshControls();  // the radios follow m_port.m_nComIndex
    int shown = -1;
    if (m_port.m_nComIndex >= 0) {
        const std::string entry = "Com " + std::to_string(m_port.m_nComIndex + 1);
        for (int i = 0; i < m_wnd.ListCount(IDC_COM_PORT); ++i) {
            if (m_wnd.ListEntry(IDC_COM_PORT, i) == entry) shown = i;
        }
    } else if (m_port.m_bComPlaceholder) {
        shown = 0;
    }
    m_wnd.SetListSelection(IDC_COM_PORT, shown);
}

void CTR02UpdateDlg::OnComListFocus() {
    if (!m_port.m_bComPlaceholder) return;
    m_wnd.DeleteListEntry(IDC_COM_PORT, 0);
    m_port.m_bComPlaceholder = false;
}

void CTR02UpdateDlg::OnComListSelChange() {
    const int sel = m_wnd.GetListSelection(IDC_COM_PORT);
    if (sel < 0) return;
    const std::string entry = m_wnd.ListEntry(IDC_COM_PORT, sel);
    constexpr std::string_view prefix = "Com ";
    if (entry.compare(0, prefix.size(), prefix) != 0) return;
    unsigned port = 0;
    for (size_t i = prefix.size(); i < entry.size() && entry[i] >= '0' && entry[i] <= '9'; ++i) {
        port = port * 10 + static_cast<unsigned>(entry[i] - '0');
        if (port > 99) return;
    }
    if (port >= 1 && port <= 99) SelectComPort(port);
}
