// Clearing and repainting one row of the slot panel.
#include "app/TR02UpdateDlg.h"
#include "app/resource.h"

void CTR02UpdateDlg::ResetSlotRow(int index, bool clear) {
    if (index < 0 || index > 8) return;
    const size_t i = static_cast<size_t>(index);
    const std::string remembered = m_strSlotType[i];
    m_strSlotType[i].clear();
    RefreshControls();
    if (clear) {
        m_wnd.EnableControl(kSlotCheckIds[i], false);
        m_wnd.EnableControl(kSlotVerLabelIds[i], false);
        m_wnd.EnableControl(kSlotVersionIds[i], false);
        m_wnd.SetCheck(kSlotCheckIds[i], false);
        m_strSlotVersion[i].clear();
        m_wnd.ResetList(kSlotVersionIds[i]);
        ChangeToProgramDirectory();
        RefreshControls();
    } else {
        // Setting the text again redraws the label in the colour of its state.
        m_strSlotType[i] = remembered;
        RefreshControls();
    }
}
