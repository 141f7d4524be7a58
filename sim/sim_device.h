#pragma once
// A device at the far end of an emulated RS-232 line. The transport
// (SerialSim) hands it the bytes its UART decoded and gives it a line to
// answer on; the device never sees the pseudo-terminal itself.
//
// Everything in sim/ is written from the device's point of view and shares
// no code with the program (no protocol/ or serial/ header): a mistake made on
// both sides of the line would otherwise pass every test.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace sim {

// The device's end of the line.
class SimLine {
public:
    virtual ~SimLine() = default;
    // Transmits now, at the speed the device runs at (Baud()) at the moment of
    // the call. A device that changes speed after acknowledging a command
    // calls Send first and switches afterwards, as a UART would.
    virtual void Send(const uint8_t* bytes, size_t count) = 0;

    void Send(const std::vector<uint8_t>& bytes) { Send(bytes.data(), bytes.size()); }
    void Send(std::string_view text) { Send(reinterpret_cast<const uint8_t*>(text.data()), text.size()); }
    void Send(std::initializer_list<uint8_t> bytes) { Send(bytes.begin(), bytes.size()); }
    void SendByte(uint8_t byte) { Send(&byte, 1); }
};

class SimDevice {
public:
    virtual ~SimDevice() = default;
    // The speed the device's UART runs at now (baud).
    virtual unsigned Baud() const = 0;
    // Bytes as the device's UART decoded them: what the program sent when
    // both sides run at the same speed, noise otherwise.
    virtual void Receive(const uint8_t* bytes, size_t count, SimLine& line) = 0;
    // The line has been quiet for a while: a device may drop a half frame.
    virtual void Idle(SimLine& line) { (void)line; }
    // True in the middle of a transfer at the device's speed (a boot loader
    // between its erase and its restart). A program that drains its output
    // changes speed only after such a transfer, so bytes whose speed the
    // transport can't tell (SerialSim) are taken as part of it.
    virtual bool MidTransfer() const { return false; }
    // True while the device times its answers against the end of what the
    // program sent (a loader that reports a block once its last byte is in):
    // the transport then hands it the program's bytes no faster than the
    // line carries them, as a cable would (SerialSim::SetInputPacing).
    virtual bool PacedInput() const { return false; }
    // The parity the device's UART frames with now: 0 none, 1 odd, 2 even.
    // Bytes framed with another parity reach it garbled, as at another speed.
    virtual int Parity() const { return 0; }
};

}  // namespace sim
