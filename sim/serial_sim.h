#pragma once
// Serves one emulated device on a pseudo-terminal, in a thread of its own.
//
// The emulator owns the pty master; the program opens the slave (SlavePath())
// like any serial device. The emulator reads the terminal settings the program
// put on the slave to learn the line speed, and when it differs from the speed
// the device runs at, whatever crosses the line is garbled (or dropped), as on
// a cable. Every byte received is recorded exactly as the program wrote it, so
// tests can assert the requests byte for byte.
//
// Bytes are judged at the speed in force when the program wrote them, not when
// the emulator gets round to reading them: a program drains its output before
// it changes speed, but on a pty the drain returns at once, so the last request
// before a change (the legacy end record, which gets no reply) may still be
// waiting when the new speed is already set. The master runs in packet mode and
// the slave carries EXTPROC, so every change of the line settings is announced
// to the emulator. The kernel delivers that notice ahead of bytes still queued,
// so the bytes read right after a notice, before the line has been seen empty,
// may have been written at the old speed or the new one. The other way round
// happens too: a read looks for a notice before it waits for the bytes still
// crossing the pty, so bytes written after a change made during the read come
// out ahead of its notice; the settings are therefore read again after every
// read that brought bytes, and a change found there counts as noticed. Bytes
// in doubt either way are taken at the new speed (a program changes speed
// first and then talks at it), unless the device is in the middle of a
// transfer at the old speed (SimDevice::MidTransfer): a program that drains
// changes speed only after such a transfer's last bytes. Everything else is
// judged at the one speed it can have been written at.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "sim/sim_device.h"

namespace sim {

// What happens to bytes crossing at a speed the other side does not run at.
enum class WrongSpeed { Garble, Drop };

struct LineChunk {
    bool fromProgram;           // true: received by the device; false: sent by it
    std::vector<uint8_t> bytes; // as written by the sender (before garbling)
    unsigned lineBaud;          // speed set on the pty when the chunk crossed
    unsigned deviceBaud;        // speed the device ran at
};

class SerialSim {
public:
    explicit SerialSim(std::shared_ptr<SimDevice> device);
    ~SerialSim();
    SerialSim(const SerialSim&) = delete;
    SerialSim& operator=(const SerialSim&) = delete;

    // Opens the pty and starts serving. False when no pty could be had.
    bool Start();
    void Stop();
    const std::string& SlavePath() const { return m_slavePath; }
    // Also reachable under a stable name; replaces a stale symlink there but
    // refuses one to a pty that is still open. Stop removes the link only
    // while it still points to this emulator's pty.
    bool CreateLink(const std::string& linkPath);
    // Why the last CreateLink failed.
    const std::string& LinkError() const { return m_linkError; }

    // The speed the program set on its end of the line (0 when unknown).
    unsigned LineBaud() const;
    // The parity the program set on its end (0 none, 1 odd, 2 even). A pty
    // keeps no parity bit (the kernel clears PARENB on it), so the program's
    // port marks a line with parity by input parity checking (INPCK), which
    // the pty keeps, and PARODD tells odd from even.
    int LineParity() const;

    // Runs `f` with the device and the recording locked against the serving
    // thread (to change a device's configuration while it is served).
    template <class F>
    auto Locked(F&& f) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return f();
    }

    // ---- Recording --------------------------------------------------------
    std::vector<uint8_t> Received() const;  // every byte the program wrote, in order
    std::vector<uint8_t> Sent() const;      // every byte the device answered
    std::vector<LineChunk> Log() const;
    void ClearLog();
    // Waits until at least `count` bytes have been received in all.
    bool WaitForReceived(size_t count, std::chrono::milliseconds timeout) const;
    // Called (on the serving thread, unlocked) for every chunk; trtq-sim prints them.
    void SetMonitor(std::function<void(const LineChunk&)> monitor);

    // ---- Line realism and fault injection ------------------------------------
    void SetWrongSpeed(WrongSpeed mode);
    // Nothing reaches the device and nothing comes back (cable pulled).
    void SetSilent(bool silent);
    // Every transmission of the device is cut to at most `bytes` (short replies).
    void SetReplyLimit(std::optional<size_t> bytes);
    // Rewrites each transmission of the device before it goes out.
    void SetReplyFilter(std::function<void(std::vector<uint8_t>&)> filter);
    // Paces transmissions at the line rate (10 bit times per byte).
    void SetPacing(bool pace);
    // Hands what the program sends to the device no faster than the line
    // carries it: each byte arrives 10 bit times after the one before it,
    // and never sooner than 10 bit times after it was read. On a pty the
    // program's bytes would otherwise arrive all at once however many it
    // wrote. A device whose answers are timed against the end of its input
    // asks for this itself (SimDevice::PacedInput).
    void SetInputPacing(bool pace);
    // The program's UART runs this many parts per million off its nominal
    // rate (positive: fast), as the clock of a USB adapter does (57692 baud
    // for 57600 is 1600 ppm fast): paced input arrives that much sooner.
    void SetProgramRateOffset(long ppm);
    // Sends through an emulated USB serial adapter with this latency timer
    // (0: none, the bytes go out as the device sends them): what the device
    // sends waits in the adapter until the timer runs out, counted from the
    // first byte that found the adapter's buffer empty, or until 62 bytes are
    // waiting, which fill one USB packet of an FTDI chip and leave at once.
    void SetUsbLatency(std::chrono::milliseconds latency);
    // Paced waits end on the microsecond: each sleeps until shortly before
    // its end and spins the rest, as a benchmark needs that sets the
    // program's time against the wire's (a processor that sleeps for tens of
    // milliseconds may take hundreds of microseconds to wake, far more in a
    // virtual machine). Costs processor time; off by default. Set before
    // Start.
    void SetPreciseTiming(bool precise) { m_preciseTiming = precise; }
    // Quiet time after which the device's Idle() runs.
    void SetIdleTime(std::chrono::milliseconds idle);
    // Hangs the line up, as a pulled USB adapter does, as soon as the bytes
    // the program wrote in all (since the last ClearLog) satisfy `when`: the
    // pty master is closed and the bytes that made `when` true never reach
    // the device. From then on the program's port reads end-of-file, its
    // writes fail with EIO and it polls as hung up; the pty node vanishes.
    void HangUpWhen(std::function<bool(const std::vector<uint8_t>& received)> when);
    bool HungUp() const { return m_hungUp; }
    // One byte the program wrote never reaches the device, as a byte lost to
    // noise on a cable: the first byte at which `when`, given every byte the
    // program wrote (since the last ClearLog) up to and including it, is
    // true. It is recorded as written. Once only.
    void LoseByteWhen(std::function<bool(std::span<const uint8_t> received)> when);
    bool ByteLost() const { return m_byteLost; }

private:
    class Line;
    void Serve();
    bool ReadLine(SimLine& line);  // true when bytes came in
    void TakeLineChange();
    void WaitUntil(std::chrono::steady_clock::time_point end) const;
    void TakeInput(const uint8_t* bytes, size_t count, SimLine& line);
    void Transmit(const uint8_t* bytes, size_t count);
    void WriteMaster(const uint8_t* bytes, size_t count);
    // Hands the adapter's buffer to the program (m_mutex held): all of it
    // when `all`, else the whole packets in it.
    void FlushAdapter(bool all);
    void Record(LineChunk chunk);

    std::shared_ptr<SimDevice> m_device;
    int m_master = -1;
    int m_slaveKeep = -1;  // keeps the slave side alive between the program's opens
    int m_wakeRead = -1;
    int m_wakeWrite = -1;
    std::string m_slavePath;
    std::string m_linkPath;
    std::string m_linkError;
    std::thread m_thread;
    bool m_running = false;
    bool m_packetMode = false;      // reads of the master start with a packet header
    bool m_changesAnnounced = false;  // the slave carries EXTPROC: changes come as notices

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_received;
    std::vector<LineChunk> m_log;
    size_t m_receivedTotal = 0;
    std::vector<uint8_t> m_receivedBytes;  // every byte the program wrote since the last ClearLog
    std::function<bool(const std::vector<uint8_t>&)> m_hangUpWhen;
    std::atomic<bool> m_hungUp{false};
    std::function<bool(std::span<const uint8_t>)> m_loseByteWhen;
    std::atomic<bool> m_byteLost{false};
    std::function<void(const LineChunk&)> m_monitor;
    std::vector<LineChunk> m_monitorQueue;
    WrongSpeed m_wrongSpeed = WrongSpeed::Garble;
    bool m_silent = false;
    std::optional<size_t> m_replyLimit;
    std::function<void(std::vector<uint8_t>&)> m_replyFilter;
    bool m_pacing = false;
    bool m_inputPacing = false;
    bool m_preciseTiming = false;
    long m_programRatePpm = 0;
    std::chrono::milliseconds m_usbLatency{0};
    std::vector<uint8_t> m_adapterHeld;                      // bytes waiting in the emulated adapter
    std::chrono::steady_clock::time_point m_adapterDeadline{};  // when its latency timer runs out
    std::chrono::steady_clock::time_point m_inputArrived{};  // when the last byte taken was through
    // The least time a byte takes through the pty itself (measured at the
    // start), which no cable adds.
    std::chrono::nanoseconds m_ptyCrossing{0};
    std::chrono::milliseconds m_idleTime{100};
    // Followed on the serving thread from the change notices: the speed bytes
    // read now were written at, and the earlier speeds still in doubt for
    // bytes read before the line has been seen empty since the last notice.
    unsigned m_followedBaud = 0;
    int m_followedParity = 0;
    std::vector<unsigned> m_speedsInDoubt;
};

// Numeric baud rate of a termios speed code (0 when unknown).
unsigned BaudOfSpeedCode(unsigned speedCode);

}  // namespace sim
