#pragma once
// A module (TR, TQ, PN, PS family) as seen over its serial line.
//
// Built in: line synchronisation ("UU"), identification in the legacy and the
// extended variant (type, software, boot-loader and hardware versions, alive
// check, speed code and speed switch after the acknowledgement) and the
// sleeping module that only answers after the 2400-baud wake-up.
//
// Extending it (boot loader, sub-devices, decoders ...): derive from
// ModuleHandler and AddHandler() it. For every frame that arrives, the handlers
// are asked in the order they were added, before the built-in behaviour:
//   - OnBytes sees the raw bytes not yet taken, starting at a frame boundary,
//     and may take a binary frame (0x15 mode commands, ":" 0xE1 blocks ...).
//   - OnRecord sees each complete command record (":" ... checksum, parsed,
//     checksum verdict included) and may answer it.
// A handler answers on the SimLine it is given and may change the module's
// state (SetBaud, Config(), SetMode). The mode is a free-form word: the
// built-in behaviour answers only in mode "application"; a boot-loader
// handler would switch to "boot" and answer the records there, so the
// identification queries of the application fall silent by themselves.
//
// Threading: the serving thread calls in with the SerialSim's lock held; tests
// change the configuration through SerialSim::Locked.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "sim/sim_device.h"
#include "sim/sim_record.h"

namespace sim {

struct ModuleConfig {
    // Sent as is to the legacy type query: 5 characters ("TR49M"), or 4 for
    // modules that send only four ("PN95"). The extended reply pads to 5 with "_".
    std::string type = "TR49M";
    bool extended = false;
    uint8_t softwareMajor = 3;
    uint8_t softwareMinor = 0x0A;
    uint8_t bootMajor = 2;   // 2 or more: the module can change its speed
    uint8_t bootMinor = 0;
    uint8_t hardwareRevision = 1;
    char speedCode = '1';    // highest speed: '0' 19200, '1' 38400, '2' 57600, '3' 115200
    unsigned baseBaud = 19200;
    bool sleeping = false;   // listens at 2400 baud for the wake-up only
    // A TQ module comes back from every restart asleep at 2400 baud, where
    // its sub-device is addressed as a base unit would address it.
    bool restartsAsleep = false;
    // Sent after the text replies of the identification queries (type,
    // software, boot-loader and hardware versions, and the echo of a legacy
    // query) in the extended variant, as firmware that prints a status line
    // does; a program that doesn't purge after such a reply finds it in front
    // of the next one.
    std::string trailing;
};

class ModuleEmulator;

enum class Take { NotMine, NeedMore, Taken };
struct FrameTake {
    Take verdict = Take::NotMine;
    size_t bytes = 0;  // with Taken: how many bytes the frame had
};

class ModuleHandler {
public:
    virtual ~ModuleHandler() = default;
    virtual FrameTake OnBytes(ModuleEmulator& module, std::span<const uint8_t> pending, SimLine& line) {
        (void)module, (void)pending, (void)line;
        return {};
    }
    // True when the record was answered (or deliberately ignored) here.
    virtual bool OnRecord(ModuleEmulator& module, const SimRecord& record, SimLine& line) {
        (void)module, (void)record, (void)line;
        return false;
    }
};

class ModuleEmulator : public SimDevice {
public:
    explicit ModuleEmulator(ModuleConfig config = {});

    ModuleConfig& Config() { return m_config; }
    const ModuleConfig& Config() const { return m_config; }
    void AddHandler(std::shared_ptr<ModuleHandler> handler);

    unsigned Baud() const override { return m_baud; }
    void SetBaud(unsigned baud) { m_baud = baud; }
    bool Sleeping() const { return m_sleeping; }
    // Puts the module to sleep (2400 baud, wake-up only) or wakes it (base speed).
    void SetSleeping(bool sleeping);
    const std::string& Mode() const { return m_mode; }
    void SetMode(std::string mode) { m_mode = std::move(mode); }

    void Receive(const uint8_t* bytes, size_t count, SimLine& line) override;
    void Idle(SimLine& line) override;
    // The boot loader's session, from an accepted erase to the restart, and
    // the flash-loader decoder behind the pass-through, which changes speed
    // only on a request the program sent before its own change.
    bool MidTransfer() const override { return m_mode == "boot" || m_mode == "flash-loader"; }
    // A handler whose device frames with parity, or times its answers
    // against the end of the program's bytes, says so here.
    int Parity() const override { return m_parity; }
    void SetParity(int parity) { m_parity = parity; }
    bool PacedInput() const override { return m_pacedInput; }
    void SetPacedInput(bool paced) { m_pacedInput = paced; }

    // The reply layout of the extended variant: the request record echoed,
    // the value, then CR LF and the prompt.
    static std::string ExtendedReply(const SimRecord& request, const std::string& value);
    // Speed of a speed code '0' to '3' (0 for anything else).
    static unsigned BaudOfCode(uint8_t code);

private:
    FrameTake TakeFrame(std::span<const uint8_t> pending, SimLine& line);
    bool BuiltinRecord(const SimRecord& record, SimLine& line);
    bool LegacyRecord(const SimRecord& record, SimLine& line);
    bool ExtendedRecord(const SimRecord& record, SimLine& line);
    // `trail`: the reply is one the identification prints its status line after.
    void SendText(const SimRecord& request, const std::string& value, SimLine& line, bool trail = false);
    FrameTake WakeUpFrame(std::span<const uint8_t> pending, SimLine& line);

    ModuleConfig m_config;
    std::vector<std::shared_ptr<ModuleHandler>> m_handlers;
    std::vector<uint8_t> m_pending;
    unsigned m_baud;
    bool m_sleeping;
    bool m_wakeUpStarted = false;
    std::string m_mode = "application";
    int m_parity = 0;
    bool m_pacedInput = false;
};

}  // namespace sim
