// wineprobe: the smallest Windows program that uses a serial port the way the
// terminal front end does, so that the wine tests can tell a fault of wine's
// port mapping from a fault of our own serial code.
//
//   wineprobe.exe N REQUEST REPLY-LENGTH   opens \\.\COMN exclusively at 19200 8N1,
//                                          writes REQUEST (text), reads REPLY-LENGTH
//                                          bytes within 3 s and prints them in hex
//   wineprobe.exe ctrl-c                   waits up to 30 s for a console Ctrl-C
//
// Exit status: 0 done, 1 the port or the exchange failed, 2 usage, 3 no Ctrl-C.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

HANDLE g_ctrlEvent = nullptr;
HANDLE g_handlerThread = nullptr;

// Runs in a thread the system starts for the event (wine: from its SIGINT
// handler).
BOOL WINAPI OnConsoleControl(DWORD type) {
    if (type != CTRL_C_EVENT) return FALSE;
    g_handlerThread = OpenThread(SYNCHRONIZE, FALSE, GetCurrentThreadId());
    SetEvent(g_ctrlEvent);
    return TRUE;
}

int WaitForCtrlC() {
    g_ctrlEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (g_ctrlEvent == nullptr || !SetConsoleCtrlHandler(OnConsoleControl, TRUE)) return 1;
    std::printf("waiting for Ctrl-C\n");
    std::fflush(stdout);
    if (WaitForSingleObject(g_ctrlEvent, 30000) != WAIT_OBJECT_0) {
        std::printf("no Ctrl-C\n");
        return 3;
    }
    std::printf("Ctrl-C received\n");
    // The handler's thread ends before the process does: under wine, one
    // run in about ten ended killed (status 137) when main returned while
    // that thread was still on its way out.
    if (g_handlerThread != nullptr) WaitForSingleObject(g_handlerThread, 5000);
    return 0;
}

int Fail(const char* what) {
    std::printf("%s failed: error %lu\n", what, static_cast<unsigned long>(GetLastError()));
    return 1;
}

int Exchange(unsigned port, const std::string& request, unsigned replyLength) {
    const std::wstring name = L"\\\\.\\COM" + std::to_wstring(port);
    HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return Fail("CreateFileW");
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(h, &dcb)) return Fail("GetCommState");
    dcb.BaudRate = CBR_19200;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    if (!SetCommState(h, &dcb)) return Fail("SetCommState");
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;  // return at once with what is there
    if (!SetCommTimeouts(h, &timeouts)) return Fail("SetCommTimeouts");
    PurgeComm(h, PURGE_RXCLEAR | PURGE_TXCLEAR);
    DWORD written = 0;
    if (!WriteFile(h, request.data(), static_cast<DWORD>(request.size()), &written, nullptr) ||
        written != request.size()) {
        return Fail("WriteFile");
    }
    std::string reply;
    const ULONGLONG deadline = GetTickCount64() + 3000;
    while (reply.size() < replyLength && GetTickCount64() < deadline) {
        char buffer[256];
        DWORD got = 0;
        if (!ReadFile(h, buffer, sizeof buffer, &got, nullptr)) return Fail("ReadFile");
        reply.append(buffer, got);
        if (got == 0) Sleep(1);
    }
    CloseHandle(h);
    std::printf("reply");
    for (unsigned char c : reply) std::printf(" %02X", static_cast<unsigned>(c));
    std::printf("\n");
    return reply.size() >= replyLength ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "ctrl-c") return WaitForCtrlC();
    if (argc != 4) {
        std::fprintf(stderr, "usage: wineprobe N REQUEST REPLY-LENGTH | wineprobe ctrl-c\n");
        return 2;
    }
    const unsigned long port = std::strtoul(argv[1], nullptr, 10);
    const unsigned long length = std::strtoul(argv[3], nullptr, 10);
    if (port < 1 || port > 99 || length > 255) return 2;
    return Exchange(static_cast<unsigned>(port), argv[2], static_cast<unsigned>(length));
}
