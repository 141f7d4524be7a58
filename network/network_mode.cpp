// The check box that switches between serial and network mode.
#include <string>

#include "app/TR02UpdateDlg.h"

void CTR02UpdateDlg::OnTftpCheck() {
    m_wnd.SetCursor(CursorShape::Wait);
    RefreshControls();
    if (m_wnd.GetCheck(IDC_TFTP)) {
        m_wnd.SetCheck(IDC_BASE_UNIT, false);
        ShowSlotPanel(false);
        EnableSlotControls(false);
        m_wnd.SetCheck(IDC_LOWSPEED, false);
        for (int i = 0; i < BaseUnit().m_nSlotCount && i < 9; ++i) {
            m_unit.rows[static_cast<std::size_t>(i)].state = SLOT_IDLE;
            ClearSlotRow(i);
        }
        for (int id : {static_cast<int>(IDC_PORT_GROUP), static_cast<int>(IDC_COM_LABEL), static_cast<int>(IDC_COM1),
                       static_cast<int>(IDC_COM2), static_cast<int>(IDC_COM3), static_cast<int>(IDC_COM4),
                       static_cast<int>(IDC_COM_PORT)})
            m_wnd.ShowControl(id, false);
        m_wnd.EnableControl(IDC_LOWSPEED, false);
        m_wnd.EnableControl(IDC_BASE_UNIT, false);
        for (int id : {IDC_IP_GROUP, IDC_IP4, IDC_IP3, IDC_IP2, IDC_IP1}) m_wnd.ShowControl(id, true);
    } else {
        for (int id : {IDC_IP4, IDC_IP3, IDC_IP2, IDC_IP1, IDC_IP_GROUP}) m_wnd.ShowControl(id, false);
        m_wnd.ShowControl(IDC_PORT_GROUP, true);
        m_wnd.ShowControl(IDC_COM_LABEL, true);
        m_wnd.EnableControl(IDC_LOWSPEED, true);
        m_wnd.EnableControl(IDC_BASE_UNIT, true);
        if (m_bComList) {
            m_wnd.ShowControl(IDC_COM_PORT, true);
            // Only while the placeholder is still in the list.
            for (int i = 0; i < m_wnd.ListCount(IDC_COM_PORT); ++i) {
                if (m_wnd.ListEntry(IDC_COM_PORT, i).rfind("SelectCom", 0) == 0) {
                    m_wnd.SetListSelection(IDC_COM_PORT, i);
                    break;
                }
            }
        } else {
            for (int id = IDC_COM1; id <= IDC_COM4; ++id) m_wnd.ShowControl(id, true);
        }
    }
    m_wnd.SetCursor(CursorShape::Arrow);
    RefreshControls();
}
