// FTDI's driver keeps each adapter's settings under
// HKLM\SYSTEM\CurrentControlSet\Enum\FTDIBUS\<device>\<instance>\Device Parameters:
// PortName (REG_SZ, "COM3") and LatencyTimer (REG_DWORD, ms). The key whose
// PortName is the port's is its adapter; other adapters' drivers keep no
// latency timer there, so nothing is known of them.
#include "serial/usb_adapter.h"

#include <windows.h>

#include <cwctype>
#include <string>

#include "common/win32_text.h"

namespace {

// No machine has more adapters or instances than this; a registry that
// claims more is not searched further.
constexpr DWORD kMaxSubkeys = 1024;

class Key {
public:
    Key(HKEY parent, const wchar_t* name) {
        if (RegOpenKeyExW(parent, name, 0, KEY_READ, &m_key) != ERROR_SUCCESS) m_key = nullptr;
    }
    ~Key() {
        if (m_key != nullptr) RegCloseKey(m_key);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    explicit operator bool() const { return m_key != nullptr; }
    HKEY get() const { return m_key; }

    // The name of subkey `index`; empty past the last one (or on a name
    // longer than a registry key may have).
    std::wstring Subkey(DWORD index) const {
        wchar_t name[256];
        DWORD length = 256;
        if (RegEnumKeyExW(m_key, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) return {};
        return std::wstring(name, length);
    }
    std::wstring Text(const wchar_t* value) const {
        wchar_t text[64] = {};
        DWORD type = 0;
        DWORD size = sizeof text - sizeof(wchar_t);  // room for the end a stored text may lack
        if (RegQueryValueExW(m_key, value, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) != ERROR_SUCCESS ||
            type != REG_SZ) {
            return {};
        }
        std::wstring result(text, size / sizeof(wchar_t));
        while (!result.empty() && result.back() == L'\0') result.pop_back();
        return result;
    }
    bool Number(const wchar_t* value, DWORD& number) const {
        DWORD type = 0;
        DWORD size = sizeof number;
        return RegQueryValueExW(m_key, value, nullptr, &type, reinterpret_cast<BYTE*>(&number), &size) ==
                   ERROR_SUCCESS &&
               type == REG_DWORD && size == sizeof number;
    }

private:
    HKEY m_key = nullptr;
};

bool SameName(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::towupper(a[i]) != std::towupper(b[i])) return false;
    }
    return true;
}

}  // namespace

UsbAdapterInfo ReadUsbAdapterInfo(const std::string& devicePath) {
    UsbAdapterInfo info;
    // The port as the program opens it: "COM3" or "\\.\COM12".
    std::wstring port = WideFromUtf8(devicePath);
    if (port.rfind(L"\\\\.\\", 0) == 0) port.erase(0, 4);
    if (port.empty()) return info;
    const Key bus(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Enum\\FTDIBUS");
    if (!bus) return info;
    for (DWORD d = 0; d < kMaxSubkeys; ++d) {
        const std::wstring deviceName = bus.Subkey(d);
        if (deviceName.empty()) break;
        const Key device(bus.get(), deviceName.c_str());
        if (!device) continue;
        for (DWORD i = 0; i < kMaxSubkeys; ++i) {
            const std::wstring instanceName = device.Subkey(i);
            if (instanceName.empty()) break;
            const Key parameters(device.get(), (instanceName + L"\\Device Parameters").c_str());
            if (!parameters || !SameName(parameters.Text(L"PortName"), port)) continue;
            info.driver = "ftdibus";
            // The driver offers 1 to 255 ms; anything else is no timer it runs.
            DWORD ms = 0;
            if (parameters.Number(L"LatencyTimer", ms) && ms <= 255) info.latencyTimerMs = static_cast<unsigned>(ms);
            return info;
        }
    }
    return info;
}
