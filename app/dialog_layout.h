#pragma once
// The main dialog's template as data: every control with its number, kind,
// text, place in dialog units and state at creation. The windows build
// themselves from it; none of the dialog's logic reads it.
#include <span>

enum class ControlKind {
    PushButton,   // default push button
    StaticText,   // wraps its text like a dialog's static text
    Icon,         // the application icon
    GroupBox,
    RadioButton,
    CheckBox,
    Edit,
    DropDownList,
    ProgressBar,
};

enum ControlStyle : unsigned {
    STYLE_NONE = 0,
    STYLE_READONLY = 1u << 0,     // edit: read-only
    STYLE_HSCROLL = 1u << 1,      // edit: scrolls horizontally
    STYLE_DIGITS = 1u << 2,       // edit: digits only
    STYLE_CENTRED = 1u << 3,      // edit: centred text
    STYLE_GROUP_START = 1u << 4,  // first control of a radio group
    STYLE_DEFAULT = 1u << 5,      // push button: a default push button of the template
};

struct ControlLayout {
    int id;
    ControlKind kind;
    const char* text;
    int x, y, width, height;  // dialog units; a drop-down list's height includes its open list
    bool disabled;
    bool hidden;
    unsigned style;
};

inline constexpr int kMainDialogWidthDu = 310;
inline constexpr int kMainDialogHeightDu = 207;
inline constexpr const char* kMainDialogCaption = "Vexa TR/TQ Module Update";
// String 101: the extra command of the system menu.
inline constexpr const char* kAboutMenuText = "&About Modflash...";

// The About box (template 100): icon, version line, OK and the maker's lines.
inline constexpr int kAboutDialogWidthDu = 202;
inline constexpr int kAboutDialogHeightDu = 95;
inline constexpr const char* kAboutDialogCaption = "About VEXA TR/TQ Update";
inline constexpr const char* kAboutVersionText = "VEXA TR/TQ Update Version 3.22.0.10";
std::span<const ControlLayout> AboutDialogLayout();

// Every control of the main dialog, in template order (slot panel last).
std::span<const ControlLayout> MainDialogLayout();
// The row of `id`, or null.
const ControlLayout* FindControlLayout(int id);
