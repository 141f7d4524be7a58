// The serial port on the Win32 serial API: a handle opened without sharing,
// the line settings in a DCB, reads that return at once and wait in this
// file against a monotonic clock, ClearCommError for the input queue.
#include "serial/serial_port.h"

#include <windows.h>
#include <mmsystem.h>
// winbase.h names the parity capabilities of COMMPROP (0x0100 and up) as
// ours are named; the values of serial_port.h (0, 1, 2) are the ones meant.
#undef PARITY_NONE
#undef PARITY_ODD
#undef PARITY_EVEN

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <thread>

#include "common/wire_trace.h"
#include "serial/com_map.h"
#include "serial/serial_port_platform.h"
#include "serial/ui_hooks.h"
#include "serial/win32_com_name.h"

using serial_detail::Clock;
using serial_detail::IsProtocolRate;
using serial_detail::ReadTiming;

class ComPort {
public:
    ComPort(HANDLE handle, std::string path) : m_handle(handle), m_path(std::move(path)) {
        // The waits of this file sleep a millisecond at a time; the system's
        // default timer tick (about 15.6 ms) would stretch every poll of the
        // protocol fifteen times over.
        m_timerPeriod = timeBeginPeriod(1) == TIMERR_NOERROR;
    }
    ComPort(const ComPort&) = delete;
    ComPort& operator=(const ComPort&) = delete;
    ~ComPort() {
        CloseHandle(m_handle);
        if (m_timerPeriod) timeEndPeriod(1);
    }

    HANDLE Handle() const { return m_handle; }
    const std::string& Path() const { return m_path; }
    ReadTiming& Timing() { return m_timing; }
    bool Gone() const { return m_gone; }
    void MarkGone() { m_gone = true; }
    void SetLineRate(unsigned baud) { m_line.SetLineRate(baud); }
    void NoteWritten(Clock::time_point start, std::size_t count) { m_line.NoteWritten(start, count); }
    Clock::time_point LineFree() const { return m_line.LineFree(); }
    Clock::time_point EarliestLineFree() const { return m_line.EarliestFree(); }

private:
    HANDLE m_handle;
    std::string m_path;
    bool m_timerPeriod = false;
    bool m_gone = false;
    ReadTiming m_timing;
    serial_detail::LineClock m_line;
};

void ComPortDeleter::operator()(ComPort* port) const noexcept {
    serial_detail::TraceEvent(port, "close", "");
    wire_trace::ForgetPort(port);
    std::default_delete<ComPort>()(port);
}

namespace {

// The errors of a device that is no longer there: a removed USB adapter
// (ERROR_BAD_COMMAND, ERROR_DEVICE_REMOVED, ERROR_ACCESS_DENIED and
// ERROR_FILE_NOT_FOUND, depending on the driver), a failed line
// (ERROR_GEN_FAILURE: what a hung-up line gives under wine too).
bool IsGoneError(DWORD error) {
    switch (error) {
        case ERROR_BAD_COMMAND:
        case ERROR_DEVICE_REMOVED:
        case ERROR_DEV_NOT_EXIST:
        case ERROR_ACCESS_DENIED:
        case ERROR_FILE_NOT_FOUND:
        case ERROR_GEN_FAILURE:
        case ERROR_NOT_READY:
            return true;
        default:
            return false;
    }
}

void NoteFailure(ComPort& port) {
    if (IsGoneError(GetLastError())) port.MarkGone();
}

// Bytes waiting in the driver's input queue; also clears a pending line
// error (an overrun, a parity or framing error), which would otherwise stop
// nothing here (fAbortOnError is off) but stay reported.
bool InputQueued(ComPort& port, DWORD& count) {
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(port.Handle(), &errors, &status)) {
        NoteFailure(port);
        return false;
    }
    count = status.cbInQue;
    return true;
}

// One step of a wait that ends at `deadline`: a millisecond's sleep while a
// millisecond or more is left, otherwise the rest of the time slice.
void WaitStep(Clock::time_point deadline) {
    if (deadline - Clock::now() >= std::chrono::milliseconds(1)) {
        Sleep(1);
    } else {
        SwitchToThread();
    }
}

bool GetState(HANDLE handle, DCB& dcb) {
    dcb = DCB{};
    dcb.DCBlength = sizeof dcb;
    return GetCommState(handle, &dcb) != FALSE;
}

// A speed or parity change while the driver still sends would put the tail
// of the last request on the line with the new settings. Wait, bounded,
// until the output queue is empty.
void DrainOutput(ComPort& port) {
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    for (;;) {
        DWORD errors = 0;
        COMSTAT status{};
        if (!ClearCommError(port.Handle(), &errors, &status) || status.cbOutQue == 0) return;
        if (Clock::now() >= deadline) return;
        Sleep(1);
    }
}

bool SetState(ComPort& port, DCB& dcb) {
    DrainOutput(port);
    return SetCommState(port.Handle(), &dcb) != FALSE;
}

int ParityOf(const DCB& dcb) {
    switch (dcb.Parity) {
        case NOPARITY: return PARITY_NONE;
        case ODDPARITY: return PARITY_ODD;
        case EVENPARITY: return PARITY_EVEN;
        default: return -1;
    }
}

}  // namespace

bool serial_detail::TimedRead(ComPort& port, uint8_t* buffer, std::size_t count, std::size_t& got,
                              std::size_t enough, std::chrono::microseconds tailInterval) {
    got = 0;
    const ReadTiming& timing = port.Timing();
    const Clock::time_point start = Clock::now();
    const Clock::time_point totalDeadline =
        start + timing.totalConstant + timing.totalMultiplier * static_cast<long>(count);
    Clock::time_point lastByte{};
    while (got < count) {
        // Bytes that are in are taken before the clock is asked: a poll step
        // may wake a little late, and a byte that came within the interval
        // must not be left behind for that.
        DWORD waiting = 0;
        if (!InputQueued(port, waiting)) return false;
        if (waiting > 0) {
            const DWORD want = static_cast<DWORD>(std::min<std::size_t>(count - got, waiting));
            DWORD moved = 0;
            // The port's timeouts make ReadFile return at once with what is queued.
            if (!ReadFile(port.Handle(), buffer + got, want, &moved, nullptr)) {
                NoteFailure(port);
                return false;
            }
            if (moved > 0) {
                got += moved;
                lastByte = Clock::now();
                continue;
            }
        }
        const Clock::time_point now = Clock::now();
        Clock::time_point deadline = totalDeadline;
        const std::chrono::microseconds interval = got >= enough ? tailInterval : timing.interval;
        if (got > 0 && interval.count() > 0 && lastByte + interval < deadline) {
            deadline = lastByte + interval;
        }
        if (now >= deadline) break;
        WaitStep(deadline);
    }
    return true;
}

std::chrono::microseconds serial_detail::ReadInterval(ComPort& port) { return port.Timing().interval; }

unsigned serial_detail::InputBaud(ComPort& port) { return ComBaudRate(&port); }

Clock::time_point serial_detail::LineFree(ComPort& port) { return port.LineFree(); }
Clock::time_point serial_detail::EarliestLineFree(ComPort& port) { return port.EarliestLineFree(); }

bool serial_detail::MarkedGone(ComPort& port) { return port.Gone(); }

bool SetDefaultCommState(ComPort* port) {
    if (port == nullptr) return false;
    DCB dcb{};
    if (!GetState(port->Handle(), dcb)) return false;
    // A raw 8N1 line at 19200 baud with DTR and RTS asserted and no
    // handshake. Settings that would alter or drop binary bytes of the
    // protocol (XON/XOFF, discarding null bytes, replacing bytes in error,
    // stopping every read after a line error) go too.
    dcb.BaudRate = CBR_19200;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    if (!SetState(*port, dcb)) return false;
    port->SetLineRate(19200);
    serial_detail::TraceEvent(port, "speed", "19200");
    serial_detail::TraceEvent(port, "parity", "none");
    return true;
}

bool OpenComPort(unsigned portNumber, ComPortHandle& handle) {
    handle.reset();
    if (portNumber < 1 || portNumber > 99) return false;
    const std::string name = ComDevicePath(portNumber);
    if (name.empty()) return false;

    // No sharing: the port is this program's alone until it closes it.
    // Synchronous I/O: the waits are done here, not by the driver.
    const HANDLE device = CreateFileW(ComOpenName(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (device == INVALID_HANDLE_VALUE) return false;
    ComPortHandle port(new ComPort(device, name));
    wire_trace::NamePort(port.get(), "COM" + std::to_string(portNumber));
    serial_detail::TraceEvent(port.get(), "open", name);
    if (!SetupComm(device, 2048, 2048)) return false;
    if (!SetDefaultCommState(port.get())) return false;
    handle = std::move(port);
    ComPort& opened = *handle;

    // Read timing. ReadFile returns at once with what the input queue holds
    // (ReadIntervalTimeout MAXDWORD with both totals 0); the wait between
    // bytes and in all is done by TimedRead against a monotonic clock with
    // the port's interval of 1 ms and a total of 1 ms + 1 ms per byte, as on
    // every platform. The driver's own 1 ms timeouts would run on the
    // system's timer tick, and a read could not end on the shorter gap that
    // closes a reply. Write timeouts stay as the driver has them.
    COMMTIMEOUTS timeouts{};
    if (!GetCommTimeouts(device, &timeouts)) {
        CurrentUiHooks().ShowPlainMessage("Could not get communication timeouts !!!");
        return false;
    }
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = 0;
    if (!SetCommTimeouts(device, &timeouts)) {
        CurrentUiHooks().ShowPlainMessage("Could not get communication timeouts !!!");
        return false;
    }
    opened.Timing().interval = std::chrono::milliseconds(1);
    opened.Timing().totalMultiplier = std::chrono::milliseconds(1);
    opened.Timing().totalConstant = std::chrono::milliseconds(1);

    // The character-received event joins the port's event mask, as the
    // device protocol's programs have always set it up; the waits here ask
    // the input queue instead (a synchronous handle cannot wait for an event
    // with a time limit).
    DWORD mask = 0;
    if (!GetCommMask(device, &mask)) {
        CurrentUiHooks().ShowPlainMessage("Could not get communication mask !!!");
        return false;
    }
    if (!SetCommMask(device, mask | EV_RXCHAR)) {
        CurrentUiHooks().ShowPlainMessage("Could not set communication mask !!!");
        return false;
    }
    return true;
}

bool SetComBaudRate(ComPort* port, unsigned baud) {
    if (port == nullptr) return false;
    DCB dcb{};
    if (!GetState(port->Handle(), dcb)) return false;
    if (IsProtocolRate(baud)) dcb.BaudRate = baud;
    if (!SetState(*port, dcb)) return false;
    DCB readBack{};
    if (!GetState(port->Handle(), readBack)) return false;
    port->SetLineRate(readBack.BaudRate);
    serial_detail::TraceEvent(port, "speed", std::to_string(readBack.BaudRate));
    return readBack.BaudRate == baud;
}

bool ComPortGone(ComPort* port) {
    if (port == nullptr) return false;
    if (!port->Gone()) {
        DWORD waiting = 0;
        InputQueued(*port, waiting);  // marks the port when the driver says it is gone
    }
    return port->Gone();
}

std::string ComPortPath(const ComPort* port) { return port != nullptr ? port->Path() : std::string(); }

unsigned ComBaudRate(ComPort* port) {
    DCB dcb{};
    if (port == nullptr || !GetState(port->Handle(), dcb)) return 0;
    return dcb.BaudRate;
}

bool SetComParity(ComPort* port, int parity) {
    if (port == nullptr) return false;
    DCB dcb{};
    if (!GetState(port->Handle(), dcb)) return false;
    // With parity on, the parity of what comes in is checked too: a byte
    // that arrives with a wrong parity bit is read as 0 (the error
    // character), not as the byte it seems to be.
    switch (parity) {
        case PARITY_NONE:
            dcb.Parity = NOPARITY;
            dcb.fParity = FALSE;
            dcb.fErrorChar = FALSE;
            break;
        case PARITY_ODD:
        case PARITY_EVEN:
            dcb.Parity = parity == PARITY_ODD ? ODDPARITY : EVENPARITY;
            dcb.fParity = TRUE;
            dcb.fErrorChar = TRUE;
            dcb.ErrorChar = 0;
            break;
        default:
            break;
    }
    // What counts is that the record was written, and the parity in that
    // record: a driver may keep no parity bit (wine on a pseudo-terminal
    // reads back none).
    if (!SetState(*port, dcb)) return false;
    serial_detail::TraceEvent(port, "parity", ParityOf(dcb) == PARITY_ODD ? "odd" : ParityOf(dcb) == PARITY_EVEN ? "even" : "none");
    return ParityOf(dcb) == parity;
}

bool WriteComBytes(ComPort* port, const uint8_t* buffer, unsigned count) {
    if (port == nullptr || (buffer == nullptr && count > 0)) return false;
    serial_detail::TraceBytes(port, '>', buffer, count);
    const Clock::time_point start = Clock::now();
    std::size_t done = 0;
    while (done < count) {
        DWORD moved = 0;
        if (!WriteFile(port->Handle(), buffer + done, static_cast<DWORD>(count - done), &moved, nullptr)) {
            NoteFailure(*port);
            return false;
        }
        // A write timeout of the driver moved nothing: the line is stuck.
        if (moved == 0) return false;
        done += moved;
    }
    port->NoteWritten(start, count);
    return true;
}

bool ComInputCount(ComPort* port, unsigned& count) {
    count = 0;
    if (port == nullptr) return false;
    DWORD waiting = 0;
    if (!InputQueued(*port, waiting)) return false;
    count = static_cast<unsigned>(waiting);
    return true;
}

bool AwaitComInput(ComPort* port, unsigned ms) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
    unsigned waiting = 0;
    if (port != nullptr) {
        // Polls the input queue: a synchronous handle cannot wait for the
        // character-received event with a time limit.
        for (;;) {
            if (!ComInputCount(port, waiting)) break;  // an error: nothing will arrive in this step
            if (waiting > 0) return true;
            if (Clock::now() >= deadline) return false;
            WaitStep(deadline);
        }
    }
    std::this_thread::sleep_until(deadline);
    return ComInputCount(port, waiting) && waiting > 0;
}
