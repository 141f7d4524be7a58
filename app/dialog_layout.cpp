/*
 * Assembles the main dialog's control table at compile time from a fixed list and nine computed
 * slot rows, and holds the About box's table beside it. Both tables are constants with static
 * storage, so the spans and pointers handed out stay valid for the whole run and callers need not
 * copy them. Lookup by number searches the main dialog's table only.
 */
#include "app/dialog_layout.h"

#include <array>

#include "app/resource.h"

namespace {

using K = ControlKind;

// After the size come two flags, disabled and then hidden. Some controls share a place: the
// address group has the same rectangle as the serial port group (10, 8, 129, 29) and starts hidden
// with its four fields. OnTftpCheck shows one group and hides the other, so a change of place has
// to be made to both.
constexpr ControlLayout kFixedControls[] = {
    {IDC_CONNECT, K::PushButton, "&Connect", 89, 64, 50, 14, true, false, STYLE_DEFAULT},
    {IDC_COM_LABEL, K::StaticText, "Select COM Port:", 15, 16, 33, 19, false, false, STYLE_NONE},
    {IDC_APP_ICON, K::Icon, "", 103, 40, 20, 20, false, false, STYLE_NONE},
    {IDC_HINT1, K::StaticText, "Connect the Tx Module", 10, 41, 76, 8, false, true, STYLE_NONE},
    {IDC_HINT2, K::StaticText, "to your PC and press", 10, 49, 66, 8, false, true, STYLE_NONE},
    {IDC_HINT3, K::StaticText, "the Connect buttom", 10, 57, 63, 8, false, true, STYLE_NONE},
    {IDC_PORT_GROUP, K::GroupBox, "Serial &Port:", 10, 8, 129, 29, false, false, STYLE_NONE},
    {IDC_COM1, K::RadioButton, "COM &1", 55, 15, 38, 10, false, false, STYLE_GROUP_START},
    {IDC_COM2, K::RadioButton, "COM &2", 55, 25, 38, 10, false, false, STYLE_NONE},
    {IDC_COM3, K::RadioButton, "COM &3", 95, 15, 38, 10, false, false, STYLE_NONE},
    {IDC_COM4, K::RadioButton, "COM &4", 95, 25, 38, 10, false, false, STYLE_NONE},
    {IDC_DEVICE_GROUP, K::GroupBox, "Connected Device:", 10, 93, 129, 30, false, false, STYLE_NONE},
    {IDC_DEVICE, K::Edit, "", 18, 104, 115, 14, false, false, STYLE_READONLY | STYLE_HSCROLL},
    {IDC_VERSION_LABEL, K::StaticText, "Select Update Version:", 13, 126, 74, 8, false, true, STYLE_NONE},
    {IDC_VERSION, K::DropDownList, "", 89, 124, 50, 50, true, false, STYLE_NONE},
    {IDC_PROGRESS_GROUP, K::GroupBox, "Programming Progress:", 10, 140, 129, 45, false, false, STYLE_NONE},
    {IDC_PROGRESS, K::ProgressBar, "", 15, 155, 120, 10, false, false, STYLE_NONE},
    {IDC_UPDATE, K::PushButton, "&Update", 89, 188, 50, 14, true, false, STYLE_DEFAULT},
    {IDC_EXIT, K::PushButton, "&Exit", 10, 188, 50, 14, false, false, STYLE_DEFAULT},
    {IDC_STATUS, K::StaticText, "programming controller flash...         ", 20, 170, 112, 8, false, true,
     STYLE_NONE},
    {IDC_LOWSPEED, K::CheckBox, "LowSpeed", 90, 82, 47, 8, false, false, STYLE_NONE},
    {IDC_BASE_UNIT, K::CheckBox, "Update TQ4x/7x", 13, 81, 69, 8, false, false, STYLE_NONE},
    {IDC_SLOT_GROUP, K::GroupBox, "TQ4x Update Only", 146, 7, 154, 196, true, false, STYLE_NONE},
    {IDC_COM_PORT, K::DropDownList, "", 71, 19, 50, 50, false, false, STYLE_NONE},
    {IDC_TFTP, K::CheckBox, "Update via TFTP", 13, 68, 73, 10, false, false, STYLE_NONE},
    {IDC_IP_GROUP, K::GroupBox, "Destination-IP-Addr.:", 10, 8, 129, 29, false, true, STYLE_NONE},
    {IDC_IP1, K::Edit, "", 13, 17, 29, 14, false, true, STYLE_DIGITS | STYLE_CENTRED},
    {IDC_IP2, K::Edit, "", 45, 17, 29, 14, false, true, STYLE_DIGITS | STYLE_CENTRED},
    {IDC_IP3, K::Edit, "", 77, 17, 29, 14, false, true, STYLE_DIGITS | STYLE_CENTRED},
    {IDC_IP4, K::Edit, "", 107, 17, 29, 14, false, true, STYLE_DIGITS | STYLE_CENTRED},
};

// Taken from the table itself, so a control added there enlarges the array below without another
// edit.
constexpr size_t kFixedCount = std::size(kFixedControls);

// Row k (1 to 9) of the slot panel lies at y = 20 k.
constexpr std::array<ControlLayout, kFixedCount + 36> BuildLayout() {
    // The 36 is nine rows of four controls and must match what the loop adds: with too few places
    // the write past the end stops compilation, with too many the spare entries stay zeroed, with
    // id 0 and a null text.
    std::array<ControlLayout, kFixedCount + 36> all{};
    size_t n = 0;
    for (const ControlLayout& c : kFixedControls) all[n++] = c;
    for (int i = 0; i < 9; ++i) {
        // Row 1 (i = 0) starts at y = 20, row 9 (i = 8) at 180. The tick box begins 3 units lower,
        // and its 8 units end level with the 11 of the texts, at 31 in row 1.
        const int y = 20 * (i + 1);
        all[n++] = {kSlotTypeIds[i], K::StaticText, "TQ xx", 149, y, 32, 11, true, false, STYLE_NONE};
        all[n++] = {kSlotCheckIds[i], K::CheckBox, "", 184, y + 3, 8, 8, true, false, STYLE_NONE};
        all[n++] = {kSlotVerLabelIds[i], K::StaticText, "Ver.:", 196, y, 42, 11, true, false, STYLE_NONE};
        // The height covers the opened list, so in row 9 it runs from 179 to 229, past the
        // dialog's height of 207.
        all[n++] = {kSlotVersionIds[i], K::DropDownList, "", 244, y - 1, 50, 50, true, false, STYLE_NONE};
    }
    return all;
}

constexpr auto kLayout = BuildLayout();

// Static texts without a number of their own carry 0.
constexpr ControlLayout kAboutControls[] = {
    {IDR_MAINFRAME, K::Icon, "", 14, 39, 20, 20, false, false, STYLE_NONE},
    {0, K::StaticText, kAboutVersionText, 44, 10, 134, 8, false, false, STYLE_NONE},
    {IDOK, K::PushButton, "OK", 137, 28, 50, 14, false, false, STYLE_GROUP_START},
    // The first two lines end left of the OK button.
    {0, K::StaticText, "Firmware loader for", 45, 20, 88, 8, false, false, STYLE_NONE},
    {0, K::StaticText, "cable-TV head-ends:", 45, 40, 88, 8, false, false, STYLE_NONE},
    {0, K::StaticText, "TR, TQ, PN and PS modules on a serial port,", 45, 50, 150, 8, false, false, STYLE_NONE},
    {0, K::StaticText, "TQ modules in a TQ13A or TQ13B base unit,", 45, 60, 150, 8, false, false, STYLE_NONE},
    {0, K::StaticText, "the TR49M over the network by TFTP.", 45, 70, 150, 8, false, false, STYLE_NONE},
    {0, K::StaticText, "Made by VEXA for its service technicians.", 45, 80, 150, 8, false, false, STYLE_NONE},
};

}  // namespace

std::span<const ControlLayout> MainDialogLayout() { return kLayout; }

// Several texts here share id 0, so a number does not single them out.
std::span<const ControlLayout> AboutDialogLayout() { return kAboutControls; }

const ControlLayout* FindControlLayout(int id) {
    // Searches in template order; should a number occur twice, the earlier entry wins.
    for (const ControlLayout& c : kLayout)
        if (c.id == id) return &c;
    return nullptr;
}
