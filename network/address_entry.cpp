// The four address fields of network mode: each keeps a decimal octet.
#include <cstdlib>
#include <string>

#include "app/TR02UpdateDlg.h"

void CTR02UpdateDlg::OnIpOctetChange(int octet) {
    if (octet < 0 || octet > 3) return;
    std::string text = m_wnd.GetText(IDC_IP1 + octet);
    if (text.size() > 254) text.resize(254);
    // The leading number the way atol reads it; saturated instead of
    // overflowing, which gives the same octet after the limits below.
    const long typed = std::strtol(text.c_str(), nullptr, 10);
    const long octetValue = typed > 255 ? 255 : (typed < 0 ? 0 : typed);
    m_strIp[static_cast<std::size_t>(octet)] = std::to_string(static_cast<unsigned>(octetValue));
    if (typed != octetValue) RefreshControls();  // the field shows the limited value
    bool allEntered = true;
    for (const std::string& ip : m_strIp) allEntered = allEntered && !ip.empty();
    if (allEntered) m_wnd.EnableControl(IDC_CONNECT, true);
}
