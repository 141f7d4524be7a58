// The network branch of Connect: socket, echo test and identification of the
// module at the typed address, then its update versions.
#include <cstdio>
#include <string>

#include "app/TR02UpdateDlg.h"

void CTR02UpdateDlg::ConnectNetworkModule() {
    std::string type;
    uint8_t revision = 0;
    if (!StartNetwork() || !CheckModuleReachable() || !IdentifyNetworkModule(type, revision, true)) return;

    char digits[8];
    std::snprintf(digits, sizeof digits, "%x", static_cast<unsigned>(revision));
    m_module.m_szUpdateDir = ".\\" + type + "_" + digits;
    m_module.m_strModuleType = type;
    m_module.m_strHwRevision = digits;
    m_paths.m_szDecoderDir = "..\\MPEGDecoder\\" + type + "_" + digits + "_";

    if (!OfferUpdateVersions()) return;

    m_wnd.ShowControl(IDC_VERSION_LABEL, true);
    m_wnd.EnableControl(IDC_VERSION, true);
    m_wnd.EnableControl(IDC_UPDATE, true);
    m_wnd.SetFocus(IDC_UPDATE);
    m_wnd.EnableControl(IDC_TFTP, false);
    for (int id : {IDC_IP1, IDC_IP2, IDC_IP3, IDC_IP4}) m_wnd.EnableControl(id, false);
}
