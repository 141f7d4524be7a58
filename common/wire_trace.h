#pragma once
// The wire trace (--trace FILE): one text line for every read and write on a
// port or socket, every change of speed or parity, every step a run records
// and its verdict. The format is described in docs/trace.md.
//
// One trace per process, reachable from every layer: the serial port, the
// network exchanges and the core write to it without knowing who opened it.
// Nothing is traced while no trace is open. Each line goes to the file whole
// as soon as it is made, so a run that is killed leaves every line it had.
#include <cstddef>
#include <cstdint>
#include <string>

namespace wire_trace {

// What a trace may grow to before it stops with a line saying so.
constexpr std::size_t kDefaultCap = 4u * 1024u * 1024u;

// Starts a trace in `path` (UTF-8), replacing what the file held (`append`:
// adding to it, the cap counting what it holds); times count from here.
// False with a reason when the file cannot be written.
bool Open(const std::string& path, std::string& error, std::size_t cap = kDefaultCap, bool append = false);
// Ends the trace (a no-op when none is open).
void Close();
bool Active();

// Bytes that went to the device ('>') or came from it ('<'), on `where` (a
// port name or an address). A read that brought nothing is traced too: it
// shows when the device was silent.
void Bytes(char direction, const std::string& where, const uint8_t* data, std::size_t count);
// Any other line: `kind` ("open", "speed", "parity", "step", "verdict"),
// the port or address it concerns (or "-"), and free text.
void Event(const std::string& kind, const std::string& where, const std::string& text);

// The name a port's lines carry, given where the port is opened and dropped
// where it is closed; the port is known to this file only by its address.
void NamePort(const void* port, const std::string& name);
void ForgetPort(const void* port);
std::string PortName(const void* port);

// The trace file of one target of a run that updates several at once:
// `path` with "-" and the target's name (every character other than a
// letter, a digit, '.' or '-' turned into '_') appended.
std::string TargetTracePath(const std::string& path, const std::string& target);

}  // namespace wire_trace
