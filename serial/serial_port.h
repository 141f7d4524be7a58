#pragma once
// RS-232 port operations: termios on Linux (serial_port_posix.cpp), the Win32
// serial API on Windows (serial_port_win32.cpp), what both share in
// serial_port.cpp. Free functions taking the port first; none holds state
// except the time of the last message pump.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class ComPort;  // an open, exclusively held serial device (defined by the platform file)

// Closes the device on destruction.
struct ComPortDeleter {
    void operator()(ComPort* port) const noexcept;
};
using ComPortHandle = std::unique_ptr<ComPort, ComPortDeleter>;  // null: no port open

enum ComParity : int { PARITY_NONE = 0, PARITY_ODD = 1, PARITY_EVEN = 2 };

// Opens "COM n" (the device it maps to, see com_map.h; on Windows the port
// COMn) and configures it.
// Closes whatever `handle` held first. Shows a plain message box (through
// UiHooks::ShowPlainMessage) for the timeout and event-mask failures only.
bool OpenComPort(unsigned portNumber, ComPortHandle& handle);
bool SetDefaultCommState(ComPort* port);
bool SetComBaudRate(ComPort* port, unsigned baud);
bool SetComParity(ComPort* port, int parity);
bool ReadComBytes(ComPort* port, uint8_t* buffer, unsigned count);
// Bytes actually moved by the last read (for Transact); not part of the result.
bool ReadComBytes(ComPort* port, uint8_t* buffer, unsigned count, unsigned& bytesRead);
// The same read for the tail of a reply: once `needed` bytes are in, bytes
// that follow are still taken (up to count) while they come back to back,
// but a gap of a character and a half at the line speed (at most the port's
// interval) ends the read.
bool ReadComReply(ComPort* port, uint8_t* buffer, unsigned count, unsigned needed, unsigned& bytesRead);
bool WriteComBytes(ComPort* port, const uint8_t* buffer, unsigned count);
bool PurgeComInput(ComPort* port);
bool WaitForInput(ComPort* port, unsigned polls);
bool WaitForReplyText(ComPort* port, unsigned textLength, const char* text, unsigned polls);
void PreciseDelay(unsigned ms);
// One poll step of a wait loop: returns as soon as input waits, otherwise
// after `ms` milliseconds, as a sleep of that length would. A step never ends
// early for anything but received bytes (a hang-up or a port error sleeps the
// step out), so a silent line costs exactly what the sleep did. True when
// input waits.
bool AwaitComInput(ComPort* port, unsigned ms);
bool PumpMessages(unsigned minIntervalMs);
// Waits until everything written to the port can have left it at the line
// speed (10 bit times a byte, counted from each write on), or until input
// arrives that is older than the last write. A driver or adapter may hold far
// more than a line carries in a reply wait, so a wait that is meant to start
// when the request has gone out starts here. True when input came before the
// line could be free even on a UART running 3 % fast, less a few
// milliseconds: it answers something earlier than the last write. Input after
// that moment answers the last write; it stays queued and the wait lasts the
// nominal line time.
bool AwaitComOutputSent(ComPort* port);

// Bytes waiting in the input queue (FIONREAD; ClearCommError on Windows);
// false when the query fails.
bool ComInputCount(ComPort* port, unsigned& count);
// True once the device has gone away: the line was hung up (an unplugged USB
// adapter, a closed pty master) or an operation failed with EIO, ENXIO or
// ENODEV (on Windows: the driver's errors of a removed device). Such a port never works again; only a new open can.
bool ComPortGone(ComPort* port);
// The rate the port runs at now; 0 for a null port or when it cannot be read.
unsigned ComBaudRate(ComPort* port);
// The device the port was opened as (/dev/ttyUSB0, COM3); empty for a null port.
std::string ComPortPath(const ComPort* port);
