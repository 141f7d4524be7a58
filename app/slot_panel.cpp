// The slot panel's small handlers: the label colours that show each slot's
// state, and the choice of file in a slot's version list.
#include <optional>
#include <string>

#include "app/TR02UpdateDlg.h"
#include "app/resource.h"
#include "updatefiles/catalog.h"

std::optional<Rgb> CTR02UpdateDlg::ControlTextBackground(int id) const {
    for (size_t i = 0; i < 9; ++i) {
        if (kSlotTypeIds[i] != id) continue;
        switch (m_slotState[i]) {
        case SLOT_FAILED:
        case SLOT_ABORTED: return Rgb{255, 0, 0};
        case SLOT_UPDATED:
        case SLOT_UNVERIFIED: return Rgb{0, 255, 0};
        case SLOT_DECLINED:
        case SLOT_SKIPPED:
        case SLOT_IDLE: return Rgb{192, 192, 192};
        case SLOT_BUSY: return Rgb{0, 255, 255};
        default: return std::nullopt;  // SLOT_NOT_STARTED among them
        }
    }
    return std::nullopt;
}

void CTR02UpdateDlg::OnSelectSlotVersion(int index) {
    if (index < 0 || index > 8) return;
    const auto i = static_cast<size_t>(index);
    // The only way the chosen file reaches the slot update.
    const int selected = m_wnd.GetListSelection(kSlotVersionIds[i]);
    if (selected < 0) return;
    m_szSlotFile[i] = m_wnd.ListEntry(kSlotVersionIds[i], selected).substr(0, kMaxPathText);
}
