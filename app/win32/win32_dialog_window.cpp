// The project's headers come before windows.h, which defines some of their
// names as macros (IDOK, PARITY_NONE).
#include "app/TR02UpdateDlg.h"
#include "app/resource.h"
#include "serial/com_map.h"
#include "serial/port_diagnosis.h"
#include "serial/usb_adapter.h"
#include "app/win32/win32_dialog_window.h"

#include <string>
#include "common/win32_text.h"

#include <commctrl.h>

#include <cstdio>
#include <memory>

namespace {

// The font of the template: the dialog font of the system at 8 points.
constexpr WORD kFontPoints = 8;
constexpr const wchar_t* kFontName = L"MS Shell Dlg";

// An in-memory dialog template without controls: the controls are created
// from the layout once the dialog exists and knows its base units.
std::vector<WORD> EmptyTemplate(const char* caption, int widthDu, int heightDu, DWORD style) {
    std::vector<WORD> t;
    auto dword = [&t](DWORD v) {
        t.push_back(LOWORD(v));
        t.push_back(HIWORD(v));
    };
    auto text = [&t](const std::wstring& s) {
        for (wchar_t c : s) t.push_back(static_cast<WORD>(c));
        t.push_back(0);
    };
    dword(style | DS_SETFONT);
    dword(0);     // extended style
    t.push_back(0);  // no controls
    t.push_back(0);  // x
    t.push_back(0);  // y
    t.push_back(static_cast<WORD>(widthDu));
    t.push_back(static_cast<WORD>(heightDu));
    t.push_back(0);  // no menu
    t.push_back(0);  // the dialog class
    text(WideFromUtf8(caption));
    t.push_back(kFontPoints);
    text(kFontName);
    return t;
}

constexpr DWORD kDialogStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | DS_MODALFRAME | DS_CENTER;

HICON LoadAppIcon(HINSTANCE instance, int metricX, int metricY) {
    return static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(IDR_MAINFRAME), IMAGE_ICON,
                                         GetSystemMetrics(metricX), GetSystemMetrics(metricY), LR_DEFAULTCOLOR));
}

// The pixel rectangle of a layout row in `dialog`: each value converted on
// its own with the dialog's base units, as the dialog manager does.
RECT LayoutRect(HWND dialog, const ControlLayout& c) {
    RECT units = {0, 0, 4, 8};
    MapDialogRect(dialog, &units);
    return RECT{MulDiv(c.x, units.right, 4), MulDiv(c.y, units.bottom, 8), MulDiv(c.width, units.right, 4),
                MulDiv(c.height, units.bottom, 8)};  // left, top, width, height
}

// Creates the control of one layout row as a child of `dialog`.
HWND CreateLayoutControl(HINSTANCE instance, HWND dialog, const ControlLayout& c, HICON icon, bool firstOfGroup,
                         DWORD extraStyle = 0) {
    const RECT r = LayoutRect(dialog, c);
    DWORD style = extraStyle | WS_CHILD | (c.hidden ? 0 : WS_VISIBLE) | (c.disabled ? WS_DISABLED : 0);
    // Each control ends the radio group before it; radios after the first join it.
    if (firstOfGroup) style |= WS_GROUP;
    DWORD exStyle = 0;
    const wchar_t* cls = WC_STATICW;
    switch (c.kind) {
    case ControlKind::PushButton:
        cls = WC_BUTTONW;
        style |= ((c.style & STYLE_DEFAULT) || (extraStyle & BS_DEFPUSHBUTTON) ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON) |
                 WS_TABSTOP;
        break;
    case ControlKind::StaticText:
        // A box of two lines or more wraps its text; a one-line box keeps its
        // line whole even where the font runs a little wider. Texts are shown
        // as written ("&" is no mnemonic in a status line).
        // A one-line text too long for its box (a status naming a long path)
        // loses its middle, not its end ("... went away").
        style |= (c.height >= 16 ? SS_LEFT : SS_LEFTNOWORDWRAP | SS_PATHELLIPSIS) | SS_NOPREFIX;
        break;
    case ControlKind::Icon: style |= SS_ICON; break;
    case ControlKind::GroupBox: cls = WC_BUTTONW; style |= BS_GROUPBOX; break;
    case ControlKind::RadioButton:
        cls = WC_BUTTONW;
        // Not automatic: the dialog decides which port is checked (none, after
        // a failure). Each is a tab stop: with none checked and COM 1 absent
        // (disabled), a stop on the first alone would leave Tab no radio.
        style |= BS_RADIOBUTTON | WS_TABSTOP;
        break;
    case ControlKind::CheckBox: cls = WC_BUTTONW; style |= BS_AUTOCHECKBOX | WS_TABSTOP; break;
    case ControlKind::Edit:
        cls = WC_EDITW;
        exStyle |= WS_EX_CLIENTEDGE;
        style |= ES_AUTOHSCROLL | WS_TABSTOP;
        if (c.style & STYLE_READONLY) style |= ES_READONLY;
        if (c.style & STYLE_DIGITS) style |= ES_NUMBER;
        if (c.style & STYLE_CENTRED) style |= ES_CENTER;
        break;
    case ControlKind::DropDownList: cls = WC_COMBOBOXW; style |= CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP; break;
    case ControlKind::ProgressBar: cls = PROGRESS_CLASSW; break;
    }
    HWND h = CreateWindowExW(exStyle, cls, WideFromUtf8(c.text).c_str(), style, r.left, r.top, r.right, r.bottom, dialog,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(c.id)), instance, nullptr);
    if (!h) return nullptr;
    SendMessageW(h, WM_SETFONT, SendMessageW(dialog, WM_GETFONT, 0, 0), FALSE);
    switch (c.kind) {
    case ControlKind::Icon:
        // An icon control takes the icon's size.
        SendMessageW(h, STM_SETICON, reinterpret_cast<WPARAM>(icon), 0);
        break;
    case ControlKind::DropDownList:
        // The template's height includes the open list: that many rows open.
        SendMessageW(h, CB_SETMINVISIBLE, static_cast<WPARAM>(c.height > 20 ? (c.height - 12) / 8 : 1), 0);
        break;
    case ControlKind::ProgressBar:
        SendMessageW(h, PBM_SETRANGE32, 0, 100);
        SendMessageW(h, PBM_SETPOS, 0, 0);
        break;
    default: break;
    }
    return h;
}

std::wstring WindowText(HWND h) {
    const int length = GetWindowTextLengthW(h);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    const int got = GetWindowTextW(h, text.data(), length + 1);
    text.resize(static_cast<size_t>(got > 0 ? got : 0));
    return text;
}

// What a child window is, by its class and style, in the layout's words.
std::string KindOf(HWND h) {
    wchar_t cls[64] = {};
    GetClassNameW(h, cls, 64);
    const LONG_PTR style = GetWindowLongPtrW(h, GWL_STYLE);
    if (lstrcmpiW(cls, WC_BUTTONW) == 0) {
        switch (style & BS_TYPEMASK) {
        case BS_PUSHBUTTON: return "button";
        case BS_DEFPUSHBUTTON: return "default button";
        case BS_GROUPBOX: return "group";
        case BS_RADIOBUTTON:
        case BS_AUTORADIOBUTTON: return "radio";
        case BS_CHECKBOX:
        case BS_AUTOCHECKBOX: return "check";
        default: return "button?";
        }
    }
    if (lstrcmpiW(cls, WC_STATICW) == 0) return (style & SS_TYPEMASK) == SS_ICON ? "icon" : "label";
    if (lstrcmpiW(cls, WC_EDITW) == 0) return "edit";
    if (lstrcmpiW(cls, WC_COMBOBOXW) == 0) return (style & 3) == CBS_DROPDOWNLIST ? "list" : "combo?";
    if (lstrcmpiW(cls, PROGRESS_CLASSW) == 0) return "progress";
    return "other:" + Utf8FromWide(cls);
}

// Tabs and line ends inside a text would break the dump's columns.
std::string DumpText(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\t') out += "\\t";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\\') out += "\\\\";
        else out += c;
    }
    return out;
}

}  // namespace

// ---- Creation -----------------------------------------------------------------------

Win32DialogWindow::Win32DialogWindow(HINSTANCE instance) : m_instance(instance) {
    INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS | ICC_WIN95_CLASSES};
    InitCommonControlsEx(&icc);
    m_bigIcon = LoadAppIcon(instance, SM_CXICON, SM_CYICON);
    m_smallIcon = LoadAppIcon(instance, SM_CXSMICON, SM_CYSMICON);
    const std::vector<WORD> t = EmptyTemplate(kMainDialogCaption, kMainDialogWidthDu, kMainDialogHeightDu, kDialogStyle);
    // Not visible until DoModal: the dialog initialises its controls first.
    CreateDialogIndirectParamW(instance, reinterpret_cast<LPCDLGTEMPLATEW>(t.data()), nullptr, DialogProc,
                               reinterpret_cast<LPARAM>(this));
}

Win32DialogWindow::~Win32DialogWindow() {
    if (m_hwnd) DestroyWindow(m_hwnd);
    if (m_bigIcon) DestroyIcon(m_bigIcon);
    if (m_smallIcon) DestroyIcon(m_smallIcon);
}

void Win32DialogWindow::BuildControls() {
    RECT units = {0, 0, 4, 8};
    MapDialogRect(m_hwnd, &units);
    m_baseUnitX = units.right;
    m_baseUnitY = units.bottom;
    std::vector<HWND> groups;
    for (const ControlLayout& c : MainDialogLayout()) {
        const bool joinsRadioGroup = c.kind == ControlKind::RadioButton && !(c.style & STYLE_GROUP_START);
        HWND h = CreateLayoutControl(m_instance, m_hwnd, c, m_bigIcon, !joinsRadioGroup);
        if (!h) continue;
        m_controls[c.id] = Control{h, c.kind, c.style};
        if (c.kind == ControlKind::GroupBox) groups.push_back(h);
        if (c.kind == ControlKind::StaticText && c.height < 16) FitOneLineText(h);
    }
    // Group boxes lie beneath the controls they frame (the tab order keeps
    // its place: a group box takes no focus).
    for (HWND g : groups) SetWindowPos(g, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);

    m_toolTips = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX,
                                 CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, m_hwnd, nullptr,
                                 m_instance, nullptr);
    if (m_toolTips) SendMessageW(m_toolTips, TTM_SETMAXTIPWIDTH, 0, 600);  // lines break at "\n"
    // A port is shown to the user with its device and the USB serial adapter
    // behind it, where the system tells its driver and latency timer.
    for (unsigned n = 1; n <= 4; ++n) SetToolTip(IDC_COM1 + static_cast<int>(n) - 1, DescribePortDevice(ComDevicePath(n)));

    // The About command of the system menu, above "Close" as a dialog has it.
    if (HMENU menu = GetSystemMenu(m_hwnd, FALSE)) {
        AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        AppendMenuW(menu, MF_STRING, IDM_ABOUTBOX, WideFromUtf8(kAboutMenuText).c_str());
    }
    SendMessageW(m_hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_bigIcon));
    SendMessageW(m_hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_smallIcon));
}

// The template's boxes were measured in the font of its maker; where the
// font here runs wider (wine's), a one-line text would lose its last letters
// ("the Connect butto"): its box grows to the right, where the template
// leaves room beside every such text.
void Win32DialogWindow::FitOneLineText(HWND h) {
    std::wstring text = WindowText(h);
    while (!text.empty() && text.back() == L' ') text.pop_back();
    if (text.empty()) return;
    HDC dc = GetDC(h);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(h, WM_GETFONT, 0, 0)));
    SIZE extent{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
    SelectObject(dc, old);
    ReleaseDC(h, dc);
    RECT r{};
    GetClientRect(h, &r);
    if (extent.cx <= r.right) return;
    SetWindowPos(h, nullptr, 0, 0, extent.cx + 1, r.bottom, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

HWND Win32DialogWindow::ControlHandle(int id) const {
    const Control* c = Find(id);
    return c ? c->hwnd : nullptr;
}

const Win32DialogWindow::Control* Win32DialogWindow::Find(int id) const {
    auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : &it->second;
}

const Win32DialogWindow::Control* Win32DialogWindow::Find(int id, ControlKind kind) const {
    const Control* c = Find(id);
    return c && c->kind == kind ? c : nullptr;
}

// ---- Messages -----------------------------------------------------------------------

INT_PTR CALLBACK Win32DialogWindow::DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        auto* self = reinterpret_cast<Win32DialogWindow*>(lParam);
        SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
        self->m_hwnd = hwnd;
        self->BuildControls();
        return FALSE;  // the dialog sets the focus itself
    }
    auto* self = reinterpret_cast<Win32DialogWindow*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    return self ? self->OnMessage(message, wParam, lParam) : FALSE;
}

INT_PTR Win32DialogWindow::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_COMMAND:
        OnCommand(LOWORD(wParam), HIWORD(wParam));
        return TRUE;
    case WM_SYSCOMMAND:
        if ((wParam & 0xFFF0) == IDM_ABOUTBOX) {
            RequestAbout();
            SetWindowLongPtrW(m_hwnd, DWLP_MSGRESULT, 0);
            return TRUE;
        }
        return FALSE;
    case WM_CLOSE:
        // The close box: refused while a workflow runs, otherwise ends the dialog.
        if (m_dlg && !m_ending) m_dlg->OnCancel();
        return TRUE;
    case WM_QUERYENDSESSION:
        // Log-off or shut-down: a running workflow ends as an aborted one and
        // the session waits for it (the port released, the history line
        // written); an idle window ends at once.
        EndBySignal();
        SetWindowLongPtrW(m_hwnd, DWLP_MSGRESULT, m_dlg && m_dlg->IsBusy() ? FALSE : TRUE);
        return TRUE;
    case WM_ENDSESSION:
        if (wParam) EndBySignal();
        return TRUE;
    case kEndingMessage:
        EndBySignal();
        return TRUE;
    case WM_CTLCOLORSTATIC: {
        auto it = m_backgrounds.find(GetDlgCtrlID(reinterpret_cast<HWND>(lParam)));
        if (it == m_backgrounds.end()) return FALSE;
        // The colour goes behind the letters only; the rest of the box keeps
        // the dialog's background.
        HDC dc = reinterpret_cast<HDC>(wParam);
        SetBkMode(dc, OPAQUE);
        SetBkColor(dc, RGB(it->second.r, it->second.g, it->second.b));
        SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
        return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_BTNFACE));
    }
    case WM_SETCURSOR:
        if (!m_waitCursor) return FALSE;
        ::SetCursor(LoadCursorW(nullptr, MAKEINTRESOURCEW(32514)));  // IDC_WAIT
        SetWindowLongPtrW(m_hwnd, DWLP_MSGRESULT, TRUE);
        return TRUE;
    default: return FALSE;
    }
}

void Win32DialogWindow::OnCommand(int id, int code) {
    if (id == IDOK && code == BN_CLICKED && !Find(IDOK)) {
        if (m_dlg) m_dlg->OnOK();
        return;
    }
    if (id == IDCANCEL && code == BN_CLICKED && !Find(IDCANCEL)) {
        OnEscapeKey();
        return;
    }
    const Control* c = Find(id);
    if (!c) return;
    switch (c->kind) {
    case ControlKind::PushButton:
    case ControlKind::CheckBox:
        if (code == BN_CLICKED) Deliver(id, ControlEvent::Clicked);
        break;
    case ControlKind::RadioButton:
        if (code == BN_CLICKED) {
            for (int other = IDC_COM1; other <= IDC_COM4; ++other)
                if (HWND h = ControlHandle(other))
                    SendMessageW(h, BM_SETCHECK, other == id ? BST_CHECKED : BST_UNCHECKED, 0);
            Deliver(id, ControlEvent::Clicked);
        }
        break;
    case ControlKind::Edit:
        if (code == EN_CHANGE && !(c->style & STYLE_READONLY)) Deliver(id, ControlEvent::EditChanged);
        break;
    case ControlKind::DropDownList:
        if (code == CBN_SELCHANGE) Deliver(id, ControlEvent::SelectionChanged);
        else if (code == CBN_SETFOCUS) Deliver(id, ControlEvent::FocusGained);
        break;
    default: break;
    }
}

void Win32DialogWindow::Deliver(int id, ControlEvent event) {
    if (m_dlg) m_dlg->OnControlEvent(id, event);
}

bool Win32DialogWindow::PreTranslate(const MSG& msg) {
    if (!m_hwnd || (msg.message != WM_KEYDOWN && msg.message != WM_CHAR)) return false;
    if (msg.hwnd != m_hwnd && !IsChild(m_hwnd, msg.hwnd)) return false;
    if (msg.message == WM_CHAR) {
        // A digits-only field refuses a typed dot itself; an address field
        // takes it as the step to the next field, which the dialog makes of
        // the changed text.
        if (msg.wParam != L'.') return false;
        const Control* c = Find(GetDlgCtrlID(msg.hwnd), ControlKind::Edit);
        if (!c || c->hwnd != msg.hwnd || !(c->style & STYLE_DIGITS) || (c->style & STYLE_READONLY)) return false;
        SendMessageW(msg.hwnd, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(L"."));
        return true;
    }
    // An open drop-down list takes Enter and Escape itself (choose, close).
    HWND focus = GetFocus();
    const bool listOpen = focus && SendMessageW(focus, CB_GETDROPPEDSTATE, 0, 0) != 0 &&
                          KindOf(focus) == "list";
    switch (msg.wParam) {
    case VK_ESCAPE:
        if (listOpen) return false;
        OnEscapeKey();
        return true;
    case VK_RETURN:
        if (listOpen) return false;
        // A focused push button takes Enter: it is pressed. Elsewhere Enter
        // is the dialog's OK, which does nothing.
        if (focus && IsWindowEnabled(focus) && (KindOf(focus) == "button" || KindOf(focus) == "default button")) {
            SendMessageW(focus, BM_CLICK, 0, 0);
            return true;
        }
        if (m_dlg) m_dlg->OnOK();
        return true;
    case VK_F1:
        RequestAbout();
        return true;
    default: return false;
    }
}

void Win32DialogWindow::Process(MSG& msg) {
    if (PreTranslate(msg)) return;
    if (m_hwnd && IsDialogMessageW(m_hwnd, &msg)) return;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
}

void Win32DialogWindow::EndBySignal() {
    if (!m_dlg) {
        EndDialog();
        return;
    }
    m_dlg->OnEndingSignal();
    // A box open now waits for nobody: closed with the answer that stops
    // (the dialog gives its own answer once the box returns).
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND box, LPARAM owner) -> BOOL {
            wchar_t cls[16] = {};
            if (GetWindow(box, GW_OWNER) == reinterpret_cast<HWND>(owner) && GetClassNameW(box, cls, 16) &&
                std::wstring(cls) == L"#32770" && IsWindowVisible(box)) {
                // A message box ends on any of its answers, the About box on Cancel.
                PostMessageW(box, WM_COMMAND, IDNO, 0);
                PostMessageW(box, WM_COMMAND, IDCANCEL, 0);
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(m_hwnd));
}

void Win32DialogWindow::OnEscapeKey() {
    m_escapePressed = true;
    if (m_dlg && !m_dlg->IsBusy() && !m_ending) m_dlg->OnCancel();
}

void Win32DialogWindow::RequestAbout() {
    if (m_dlg) m_dlg->OnSysCommand(IDM_ABOUTBOX);
}

void Win32DialogWindow::DoModal(CTR02UpdateDlg& dlg) {
    if (!m_hwnd) return;
    Attach(&dlg);
    dlg.OnInitDialog();
    ShowPortCauses();
    if (!m_ending) {
        ShowWindow(m_hwnd, SW_SHOW);
        UpdateWindow(m_hwnd);
        SetForegroundWindow(m_hwnd);
        if (m_pendingFocus) {
            const int id = m_pendingFocus;
            m_pendingFocus = 0;
            SetFocus(id);
        } else {
            SendMessageW(m_hwnd, WM_NEXTDLGCTL, 0, FALSE);
        }
    }
    MSG msg;
    while (!m_ending) {
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0 || got == -1) break;  // WM_QUIT, or no more queue
        Process(msg);
    }
    ShowWindow(m_hwnd, SW_HIDE);
    Attach(nullptr);
}

void Win32DialogWindow::EndDialog() {
    // Leaves the message loop once the handler that asked has returned.
    m_ending = true;
    if (m_hwnd) PostMessageW(m_hwnd, WM_NULL, 0, 0);
}

// ---- Hooks ----------------------------------------------------------------------------

void Win32DialogWindow::DispatchPendingMessages() {
    m_lastPump = GetTickCount();
    m_pumped = true;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            // For the loop that owns it.
            PostQuitMessage(static_cast<int>(msg.wParam));
            return;
        }
        Process(msg);
    }
}

bool Win32DialogWindow::EscapePressed() {
    if (m_dlg && m_dlg->IsEnding()) return true;
    // A key press is seen only once its message has been dispatched; a wait
    // that samples Escape without pumping would never see it. Pump then, at
    // most every 100 ms (the running handler is busy, so nothing can close
    // the port).
    if (!m_escapePressed && (!m_pumped || GetTickCount() - m_lastPump >= 100)) DispatchPendingMessages();
    // Held down now, while this window has the keyboard.
    const bool down = m_hwnd && GetForegroundWindow() == m_hwnd && (GetAsyncKeyState(VK_ESCAPE) & 0x8000) != 0;
    const bool pressed = m_escapePressed || down;
    m_escapePressed = false;
    return pressed;
}

// ---- Port tooltips -----------------------------------------------------------------

void Win32DialogWindow::SetToolTip(int id, const std::string& text) {
    HWND h = ControlHandle(id);
    if (!m_toolTips || !h) return;
    // Two tools with the same text: the control itself while it is enabled,
    // and its place on the dialog, which gets the mouse while it is disabled.
    TTTOOLINFOW own{};
    own.cbSize = sizeof(own);
    own.hwnd = m_hwnd;
    own.uFlags = TTF_IDISHWND;
    own.uId = reinterpret_cast<UINT_PTR>(h);
    TTTOOLINFOW place{};
    place.cbSize = sizeof(place);
    place.hwnd = m_hwnd;
    place.uId = static_cast<UINT_PTR>(id);
    SendMessageW(m_toolTips, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&own));
    SendMessageW(m_toolTips, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&place));
    if (text.empty()) return;
    std::wstring wide = WideFromUtf8(text);
    own.uFlags |= TTF_SUBCLASS;
    own.lpszText = wide.data();
    SendMessageW(m_toolTips, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&own));
    place.uFlags = TTF_SUBCLASS;
    place.lpszText = wide.data();
    GetWindowRect(h, &place.rect);
    MapWindowPoints(nullptr, m_hwnd, reinterpret_cast<POINT*>(&place.rect), 2);
    SendMessageW(m_toolTips, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&place));
}

void Win32DialogWindow::ShowPortCauses() {
    auto cause = [](unsigned n) {
        const ComPortDiagnosis d = DiagnoseComPort(n);
        return d.condition == ComPortCondition::Free ? std::string("could not be opened or configured") : d.text;
    };
    for (unsigned n = 1; n <= 4; ++n) {
        const int id = IDC_COM1 + static_cast<int>(n) - 1;
        std::string tip = DescribePortDevice(ComDevicePath(n));
        if (!IsControlEnabled(id)) tip += (tip.empty() ? "" : ": ") + cause(n);
        SetToolTip(id, tip);
    }
    const int entries = ListCount(IDC_COM_PORT);
    std::string tip;
    for (unsigned n : ComNumbersToProbe()) {
        bool offered = false;
        for (int i = 0; i < entries && !offered; ++i) offered = ListEntry(IDC_COM_PORT, i) == "Com " + std::to_string(n);
        if (offered) continue;
        const ComPortDiagnosis d = DiagnoseComPort(n);
        // Absent ports are the normal case and would bury the rest.
        if (d.condition == ComPortCondition::Missing || d.condition == ComPortCondition::NotMapped) continue;
        tip += (tip.empty() ? "Not offered:\n" : "\n") + ("COM " + std::to_string(n) + " (" + d.path + "): ") +
               cause(n);
    }
    SetToolTip(IDC_COM_PORT, tip);
}

// ---- Control operations -----------------------------------------------------------

void Win32DialogWindow::MoveFocusFrom(HWND hwnd) {
    if (m_hwnd && GetFocus() == hwnd) SendMessageW(m_hwnd, WM_NEXTDLGCTL, 0, FALSE);
}

void Win32DialogWindow::EnableControl(int id, bool enable) {
    HWND h = ControlHandle(id);
    if (!h) return;
    if (!enable) MoveFocusFrom(h);
    EnableWindow(h, enable ? TRUE : FALSE);
}

bool Win32DialogWindow::IsControlEnabled(int id) const {
    HWND h = ControlHandle(id);
    return h && IsWindowEnabled(h);
}

void Win32DialogWindow::ShowControl(int id, bool show) {
    HWND h = ControlHandle(id);
    if (!h) return;
    if (!show) MoveFocusFrom(h);
    ShowWindow(h, show ? SW_SHOWNA : SW_HIDE);
}

bool Win32DialogWindow::IsControlVisible(int id) const {
    // The control's own state, also while the window itself is not shown.
    HWND h = ControlHandle(id);
    return h && (GetWindowLongPtrW(h, GWL_STYLE) & WS_VISIBLE) != 0;
}

void Win32DialogWindow::SetCheck(int id, bool checked) {
    const Control* c = Find(id);
    if (c && (c->kind == ControlKind::CheckBox || c->kind == ControlKind::RadioButton))
        SendMessageW(c->hwnd, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

bool Win32DialogWindow::GetCheck(int id) const {
    const Control* c = Find(id);
    return c && (c->kind == ControlKind::CheckBox || c->kind == ControlKind::RadioButton) &&
           SendMessageW(c->hwnd, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void Win32DialogWindow::SetText(int id, const std::string& text) {
    const Control* c = Find(id);
    if (!c || c->kind == ControlKind::DropDownList || c->kind == ControlKind::ProgressBar ||
        c->kind == ControlKind::Icon)
        return;
    const std::wstring wide = WideFromUtf8(text);
    // An unchanged edit text is not set again (that would report a change).
    if (c->kind == ControlKind::Edit && WindowText(c->hwnd) == wide) return;
    SetWindowTextW(c->hwnd, wide.c_str());
}

std::string Win32DialogWindow::GetText(int id) const {
    const Control* c = Find(id);
    if (!c) return {};
    if (c->kind == ControlKind::DropDownList) return ListEntry(id, GetListSelection(id));
    if (c->kind == ControlKind::ProgressBar || c->kind == ControlKind::Icon) return {};
    return Utf8FromWide(WindowText(c->hwnd));
}

void Win32DialogWindow::ResetList(int id) {
    if (const Control* c = Find(id, ControlKind::DropDownList)) SendMessageW(c->hwnd, CB_RESETCONTENT, 0, 0);
}

int Win32DialogWindow::AddListEntry(int id, const std::string& text) {
    const Control* c = Find(id, ControlKind::DropDownList);
    if (!c) return -1;
    // Appended (the list is not sorted); adding an entry selects nothing.
    const std::wstring wide = WideFromUtf8(text);
    const LRESULT index = SendMessageW(c->hwnd, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide.c_str()));
    return index < 0 ? -1 : static_cast<int>(index);
}

void Win32DialogWindow::DeleteListEntry(int id, int index) {
    const Control* c = Find(id, ControlKind::DropDownList);
    if (!c || index < 0 || index >= ListCount(id)) return;
    const int selected = GetListSelection(id);
    SendMessageW(c->hwnd, CB_DELETESTRING, static_cast<WPARAM>(index), 0);
    // Deleting the selected entry leaves none selected; a selection below it moves up.
    const int now = selected == index ? -1 : selected > index ? selected - 1 : selected;
    SendMessageW(c->hwnd, CB_SETCURSEL, static_cast<WPARAM>(now), 0);
}

int Win32DialogWindow::ListCount(int id) const {
    const Control* c = Find(id, ControlKind::DropDownList);
    if (!c) return 0;
    const LRESULT n = SendMessageW(c->hwnd, CB_GETCOUNT, 0, 0);
    return n < 0 ? 0 : static_cast<int>(n);
}

std::string Win32DialogWindow::ListEntry(int id, int index) const {
    const Control* c = Find(id, ControlKind::DropDownList);
    if (!c || index < 0 || index >= ListCount(id)) return {};
    const LRESULT length = SendMessageW(c->hwnd, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
    if (length <= 0) return {};
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    const LRESULT got =
        SendMessageW(c->hwnd, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<size_t>(got > 0 ? got : 0));
    return Utf8FromWide(text);
}

void Win32DialogWindow::SetListSelection(int id, int index) {
    const Control* c = Find(id, ControlKind::DropDownList);
    if (!c) return;
    const int chosen = index >= 0 && index < ListCount(id) ? index : -1;
    SendMessageW(c->hwnd, CB_SETCURSEL, static_cast<WPARAM>(chosen), 0);
}

int Win32DialogWindow::GetListSelection(int id) const {
    const Control* c = Find(id, ControlKind::DropDownList);
    if (!c) return -1;
    const LRESULT selected = SendMessageW(c->hwnd, CB_GETCURSEL, 0, 0);
    return selected == CB_ERR ? -1 : static_cast<int>(selected);
}

void Win32DialogWindow::SetProgressRange(int id, int lower, int upper) {
    if (const Control* c = Find(id, ControlKind::ProgressBar))
        SendMessageW(c->hwnd, PBM_SETRANGE32, static_cast<WPARAM>(lower), static_cast<LPARAM>(upper));
}

void Win32DialogWindow::SetProgressPos(int id, int pos) {
    if (const Control* c = Find(id, ControlKind::ProgressBar))
        SendMessageW(c->hwnd, PBM_SETPOS, static_cast<WPARAM>(pos), 0);
}

int Win32DialogWindow::GetProgressPos(int id) const {
    const Control* c = Find(id, ControlKind::ProgressBar);
    return c ? static_cast<int>(SendMessageW(c->hwnd, PBM_GETPOS, 0, 0)) : 0;
}

void Win32DialogWindow::SetTextBackground(int id, std::optional<Rgb> colour) {
    const Control* c = Find(id, ControlKind::StaticText);
    if (!c) return;
    if (colour) m_backgrounds[id] = *colour;
    else m_backgrounds.erase(id);
    InvalidateRect(c->hwnd, nullptr, TRUE);
}

void Win32DialogWindow::SetFocus(int id) {
    HWND h = ControlHandle(id);
    if (!h) return;
    if (IsWindowVisible(m_hwnd)) SendMessageW(m_hwnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(h), TRUE);
    else m_pendingFocus = id;  // given when the window appears
}

void Win32DialogWindow::GetWindowSize(int& width, int& height) const {
    RECT r{};
    GetWindowRect(m_hwnd, &r);
    width = r.right - r.left;
    height = r.bottom - r.top;
}

void Win32DialogWindow::SetWindowSize(int width, int height) {
    SetWindowPos(m_hwnd, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

BoxAnswer Win32DialogWindow::MessageBox(const std::string& text, const std::string& caption, BoxIcon icon,
                                        BoxButtons buttons) {
    // The program ends: nobody is there to close a box.
    if (m_dlg && m_dlg->IsEnding()) return buttons == BoxButtons::Ok ? BoxAnswer::Ok : BoxAnswer::No;
    UINT flags = buttons == BoxButtons::YesNo ? MB_YESNO | MB_DEFBUTTON1 : MB_OK;
    switch (icon) {
    case BoxIcon::None: break;
    case BoxIcon::Error: flags |= MB_ICONERROR; break;
    case BoxIcon::Warning: flags |= MB_ICONWARNING; break;
    case BoxIcon::Question: flags |= MB_ICONQUESTION; break;
    case BoxIcon::Information: flags |= MB_ICONINFORMATION; break;
    }
    // Before the window appears (while the dialog initialises) the box has no
    // visible owner; it still keeps the hidden dialog from taking input.
    HWND owner = m_hwnd && IsWindowVisible(m_hwnd) ? m_hwnd : nullptr;
    if (!owner) flags |= MB_TASKMODAL | MB_SETFOREGROUND;
    const int answer = MessageBoxW(owner, WideFromUtf8(text).c_str(), WideFromUtf8(caption).c_str(), flags);
    if (buttons == BoxButtons::Ok) return BoxAnswer::Ok;
    return answer == IDYES ? BoxAnswer::Yes : BoxAnswer::No;
}

void Win32DialogWindow::SetCursor(CursorShape shape) {
    m_waitCursor = shape == CursorShape::Wait;
    // IDC_WAIT and IDC_ARROW; the window keeps it through WM_SETCURSOR.
    ::SetCursor(LoadCursorW(nullptr, MAKEINTRESOURCEW(m_waitCursor ? 32514 : 32512)));
}

void Win32DialogWindow::Repaint() {
    if (m_hwnd) RedrawWindow(m_hwnd, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
}

void Win32DialogWindow::Beep() { MessageBeep(MB_OK); }

INT_PTR CALLBACK Win32DialogWindow::AboutProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG: {
        auto* self = reinterpret_cast<Win32DialogWindow*>(lParam);
        HWND ok = nullptr;
        for (const ControlLayout& c : AboutDialogLayout()) {
            // OK is the default button; the texts are shown as written, one line each.
            const bool isOk = c.kind == ControlKind::PushButton;
            HWND h = CreateLayoutControl(self->m_instance, hwnd, c, self->m_bigIcon, true, isOk ? BS_DEFPUSHBUTTON : 0);
            if (isOk) ok = h;
        }
        if (ok) ::SetFocus(ok);
        return FALSE;
    }
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
            ::EndDialog(hwnd, LOWORD(wParam));
            return TRUE;
        }
        return FALSE;
    case WM_CLOSE:
        ::EndDialog(hwnd, IDCANCEL);
        return TRUE;
    default: return FALSE;
    }
}

void Win32DialogWindow::ShowAboutBox() {
    // Built from its template like the main dialog; OK, Enter or Escape close it.
    const std::vector<WORD> t =
        EmptyTemplate(kAboutDialogCaption, kAboutDialogWidthDu, kAboutDialogHeightDu,
                      WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER);
    DialogBoxIndirectParamW(m_instance, reinterpret_cast<LPCDLGTEMPLATEW>(t.data()), m_hwnd, AboutProc,
                            reinterpret_cast<LPARAM>(this));
}

// ---- Dump for tests ----------------------------------------------------------------

bool Win32DialogWindow::DumpControls(const std::string& path, std::string& error) const {
    if (!m_hwnd) {
        error = "the window does not exist";
        return false;
    }
    std::unique_ptr<FILE, int (*)(FILE*)> out(_wfopen(WideFromUtf8(path).c_str(), L"wb"), &fclose);
    if (!out) {
        error = "cannot write " + path;
        return false;
    }
    RECT client{};
    GetClientRect(m_hwnd, &client);
    // dialog <tab> base units x y <tab> client width height <tab> caption
    std::fprintf(out.get(), "dialog\t%d\t%d\t%ld\t%ld\t%s\n", m_baseUnitX, m_baseUnitY, client.right, client.bottom,
                 DumpText(Utf8FromWide(WindowText(m_hwnd))).c_str());
    // One line per child, top of the z-order first:
    // id kind enabled visible x y w h | layout x y w h | text
    // A drop-down list is measured closed (the template's height includes the open list).
    std::vector<HWND> children;
    for (HWND h = GetWindow(m_hwnd, GW_CHILD); h; h = GetWindow(h, GW_HWNDNEXT)) children.push_back(h);
    for (HWND h : children) {
        const int id = GetDlgCtrlID(h);
        const std::string kind = KindOf(h);
        RECT r{};
        GetWindowRect(h, &r);
        MapWindowPoints(nullptr, m_hwnd, reinterpret_cast<POINT*>(&r), 2);
        RECT expected{-1, -1, -1, -1};
        if (const ControlLayout* c = FindControlLayout(id)) {
            expected = RECT{DuToPixelsX(c->x), DuToPixelsY(c->y), DuToPixelsX(c->width), DuToPixelsY(c->height)};
            if (c->kind == ControlKind::Icon) {
                expected.right = GetSystemMetrics(SM_CXICON);
                expected.bottom = GetSystemMetrics(SM_CYICON);
            }
        }
        const LONG_PTR style = GetWindowLongPtrW(h, GWL_STYLE);
        std::fprintf(out.get(), "%d\t%s\t%d\t%d\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%s\n", id, kind.c_str(),
                     (style & WS_DISABLED) ? 0 : 1, (style & WS_VISIBLE) ? 1 : 0, r.left, r.top, r.right - r.left,
                     r.bottom - r.top, expected.left, expected.top, expected.right, expected.bottom,
                     DumpText(Utf8FromWide(WindowText(h))).c_str());
    }
    // The keyboard's way through the dialog, the frame's boxes, and how wide
    // each text is drawn in its control's font against the control's width.
    for (HWND h : children) {
        const LONG_PTR style = GetWindowLongPtrW(h, GWL_STYLE);
        if (style & WS_TABSTOP) std::fprintf(out.get(), "tabstop\t%d\n", GetDlgCtrlID(h));
        std::wstring text = WindowText(h);
        // Spaces at the end take room but show nothing.
        while (!text.empty() && text.back() == L' ') text.pop_back();
        if (text.empty()) continue;
        HDC dc = GetDC(h);
        HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(h, WM_GETFONT, 0, 0)));
        SIZE extent{};
        GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
        SelectObject(dc, old);
        ReleaseDC(h, dc);
        RECT r{};
        GetClientRect(h, &r);
        std::fprintf(out.get(), "extent\t%d\t%ld\t%ld\n", GetDlgCtrlID(h), extent.cx, r.right);
    }
    const LONG_PTR frame = GetWindowLongPtrW(m_hwnd, GWL_STYLE);
    std::fprintf(out.get(), "frame\t%d\t%d\n", (frame & WS_MINIMIZEBOX) ? 1 : 0, (frame & WS_MAXIMIZEBOX) ? 1 : 0);
    // The rows of the system menu, for the About command.
    if (HMENU menu = GetSystemMenu(m_hwnd, FALSE)) {
        const int n = GetMenuItemCount(menu);
        for (int i = 0; i < n; ++i) {
            wchar_t text[128] = {};
            GetMenuStringW(menu, static_cast<UINT>(i), text, 128, MF_BYPOSITION);
            const UINT id = GetMenuItemID(menu, i);
            if (text[0]) std::fprintf(out.get(), "sysmenu\t%u\t%s\n", id, DumpText(Utf8FromWide(text)).c_str());
        }
    }
    if (std::fflush(out.get()) != 0 || std::ferror(out.get())) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}
