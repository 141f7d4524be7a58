// "COM n" on Windows: the number is the system's port name COMn itself.
#include "serial/com_map.h"

#include <windows.h>

#include <array>

#include "common/win32_text.h"
#include "serial/win32_com_name.h"

namespace {

constexpr unsigned kLastDefaultProbe = 32;

// Whether the system has a device named COMn (a port driver, or wine's
// mapping of COMn to a Linux device).
bool SystemListsPort(unsigned portNumber) {
    std::array<wchar_t, 1024> target{};
    const std::wstring name = WideFromUtf8(ComDevicePath(portNumber));
    return QueryDosDeviceW(name.c_str(), target.data(), static_cast<DWORD>(target.size())) != 0 ||
           GetLastError() == ERROR_INSUFFICIENT_BUFFER;
}

}  // namespace

std::wstring ComOpenName(const std::string& portName) {
    const std::wstring name = WideFromUtf8(portName);
    if (name.rfind(L"\\\\.\\", 0) == 0) return name;
    return L"\\\\.\\" + name;
}

std::string ComDevicePath(unsigned portNumber) {
    if (!ComNumberInRange(portNumber)) return {};
    return "COM" + std::to_string(portNumber);
}

bool ComMappingSupported() { return false; }

void MapComPort(unsigned, const std::string&) {}

void ResetComMap(bool) {}

std::vector<unsigned> ComNumbersToProbe() {
    std::vector<unsigned> numbers;
    for (unsigned n = kFirstComNumber; n <= kLastDefaultProbe; ++n) numbers.push_back(n);
    for (unsigned n = kLastDefaultProbe + 1; n <= kLastComNumber; ++n) {
        if (SystemListsPort(n)) numbers.push_back(n);
    }
    return numbers;
}
