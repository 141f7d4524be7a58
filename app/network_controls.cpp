// The controls of network mode: the check box that switches between serial
// and network mode, the four address fields (each keeps a decimal octet), and
// the network branch of Connect around its core step.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/TR02UpdateDlg.h"
#include "network/network_steps.h"
#include "workflows/update_run.h"

namespace {
// The octet a field's text stands for: its leading number the way atol reads
// it, saturated instead of overflowing (the same octet after the limits), then
// limited to 0..255. `limited` tells whether the limits changed the number.
unsigned OctetOf(const std::string& text, bool& limited) {
    const long typed = std::strtol(text.c_str(), nullptr, 10);
    const long octet = typed > 255 ? 255 : (typed < 0 ? 0 : typed);
    limited = typed != octet;
    return static_cast<unsigned>(octet);
}
}  // namespace

void CTR02UpdateDlg::OnIpOctetChange(int octet) {
    if (octet < 0 || octet > 3) return;
    std::string text = m_wnd.GetText(IDC_IP1 + octet);
    if (text.size() > 254) text.resize(254);
    if (text.find('.') != std::string::npos) {
        SpreadDottedAddress(octet, text);
        return;
    }
    bool limited = false;
    m_network.m_strIp[static_cast<std::size_t>(octet)] = std::to_string(OctetOf(text, limited));
    if (limited) RefreshControls();  // the field shows the limited value
    EnableConnectWhenAddressComplete();
}

// A dot typed into a field ends it and goes on to the next field, as the
// address control of Windows does; a whole dotted address pasted into a field
// fills it and the fields after it. The dots themselves are never kept. An
// empty part (the dot typed at the end of a field) leaves its field as it is.
void CTR02UpdateDlg::SpreadDottedAddress(int first, const std::string& text) {
    std::vector<std::string> parts(1);
    for (char ch : text) {
        if (ch == '.') parts.emplace_back();
        else parts.back() += ch;
    }
    bool limited = false;
    int last = first;
    for (std::size_t i = 0; i < parts.size() && first + static_cast<int>(i) <= 3; ++i) {
        const int field = first + static_cast<int>(i);
        last = field;
        if (i > 0 && parts[i].empty()) continue;
        bool partLimited = false;
        const unsigned value = OctetOf(parts[i], partLimited);
        limited = limited || partLimited;
        m_network.m_strIp[static_cast<std::size_t>(field)] = std::to_string(value);
        // The field shows its part as typed (leading zeros too) without the
        // dot; this change comes back here without a dot and keeps the octet.
        m_wnd.SetText(IDC_IP1 + field, partLimited ? std::to_string(value) : parts[i]);
    }
    if (limited) RefreshControls();
    // After the dot the next field takes the typing: the one the last part
    // went to (a dot in the fourth field only disappears).
    if (last != first) m_wnd.SetFocus(IDC_IP1 + last);
    EnableConnectWhenAddressComplete();
}

void CTR02UpdateDlg::EnableConnectWhenAddressComplete() {
    bool allEntered = true;
    for (const std::string& ip : m_network.m_strIp) allEntered = allEntered && !ip.empty();
    if (allEntered) m_wnd.EnableControl(IDC_CONNECT, true);
}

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
        // The hint tells to press Connect for the serial module; Connect
        // itself keeps its state.
        for (int id : {IDC_HINT1, IDC_HINT2, IDC_HINT3}) m_wnd.ShowControl(id, false);
    } else {
        for (int id : {IDC_IP4, IDC_IP3, IDC_IP2, IDC_IP1, IDC_IP_GROUP}) m_wnd.ShowControl(id, false);
        m_wnd.ShowControl(IDC_PORT_GROUP, true);
        m_wnd.ShowControl(IDC_COM_LABEL, true);
        m_wnd.EnableControl(IDC_LOWSPEED, true);
        m_wnd.EnableControl(IDC_BASE_UNIT, true);
        // Back to the open port: its hint as before network mode.
        const bool hint = m_port.m_hPort != nullptr && m_wnd.IsControlEnabled(IDC_CONNECT);
        for (int id : {IDC_HINT1, IDC_HINT2, IDC_HINT3}) m_wnd.ShowControl(id, hint);
        if (m_port.m_bComList) {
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

void CTR02UpdateDlg::ConnectNetworkModule() {
    StepContext ctx = Context(m_connectRecord);
    if (!::ConnectNetworkModule(ctx, m_network, m_module)) return;
    m_paths.m_szDecoderDir = NetworkDecoderDir(m_module);

    if (!OfferUpdateVersions()) return;

    m_wnd.ShowControl(IDC_VERSION_LABEL, true);
    m_wnd.EnableControl(IDC_VERSION, true);
    m_wnd.EnableControl(IDC_UPDATE, true);
    m_wnd.SetFocus(IDC_UPDATE);
    m_wnd.EnableControl(IDC_TFTP, false);
    for (int id : {IDC_IP1, IDC_IP2, IDC_IP3, IDC_IP4}) m_wnd.EnableControl(id, false);
}
