#pragma once
// The controller boot loader of an emulated module: it erases and programs a
// flash image of 64-byte pages from hex records, answers "." or a result
// letter, and restarts with a new software version after the closing
// exchange. It parses what it receives with code of its own.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sim/module_emulator.h"

namespace sim {

// Which erase request the module's family answers.
enum class EraseKind {
    A,           // ":0300000480000079\r\n", result at position 17 of a 21-byte reply
    BCurrent,    // ":021000030100ea" (boot loader 2 or later)
    BPrevious,   // ":0210000301d812"
    C,           // ":0204000301f8fe"
};

struct BootLoaderConfig {
    bool extended = false;                    // extended variant: echo and page rule
    EraseKind erase = EraseKind::C;
    size_t flashSize = 0x10000;               // bytes, a multiple of 64
    uint8_t initialFill = 0x00;               // the old firmware: programming without erase fails "P"
    std::array<uint8_t, 2> newSoftware{1, 0}; // software version after the restart...
    // ...unless this reads one from the programmed flash (an image that carries its version).
    std::function<std::optional<std::array<uint8_t, 2>>(const std::vector<uint8_t>&)> versionInFlash;

    // A pty delivers what the program writes at once; with this set, a record
    // is answered only after the time its bytes (and a line end) take on the
    // wire at the module's speed, as on a cable. Pacing of the replies is the
    // transport's (SerialSim::SetPacing).
    bool paceRequests = false;

    // How long the module takes to erase its flash before it answers the
    // erase request (0: at once). RealisticEraseTime gives a family's own.
    std::chrono::milliseconds eraseTime{0};

    // Given the flash image each time the module restarts after programming.
    std::function<void(const std::vector<uint8_t>& flash)> onRestart;

    // ---- Fault injection ----
    std::set<unsigned> failPages;             // writing into these pages answers "P"
    unsigned silentAfterRecord = 0;           // >0: data records after the k-th get no answer
    unsigned letterAtRecord = 0;              // >0: the k-th data record is answered with `letter`
    char letter = 'C';
    char eraseLetter = 0;                     // non-zero: the erase request is answered with it
    bool silentClosing = false;               // the closing exchange gets no answer
    char checksumLetter = 0;                  // non-zero: the application checksum is refused with it
    char resetLetter = 0;                     // non-zero: the reset is refused with it (no restart)
};

class BootLoader {
public:
    static constexpr size_t kPageSize = 64;

    explicit BootLoader(const BootLoaderConfig& config);

    // Offered a complete record as received, from ":" through its checksum
    // digits, without line end. True when the record is for the boot loader;
    // `reply` then holds the answer (empty: no answer). In the extended
    // variant the answer starts with the echo of the record; the line end
    // that follows a record is echoed by whoever frames the records.
    bool HandleRecord(const std::string& record, std::string& reply);

    const std::vector<uint8_t>& Flash() const { return m_flash; }
    // True for every byte a data record wrote since the last erase.
    const std::vector<bool>& Written() const { return m_written; }
    unsigned DataRecords() const { return m_dataRecords; }
    unsigned Erases() const { return m_erases; }
    // Erase requests of the module's family, answered with "." or a letter.
    unsigned EraseRequests() const { return m_eraseRequests; }
    // Every record the boot loader was offered, in order (for tests and the log).
    const std::vector<std::string>& Received() const { return m_received; }
    void ForgetReceived() { m_received = {}; }

    // Set by the closing exchange (end record, or application checksum then
    // reset); the module runs the new software from then on.
    bool Restarted() const { return m_restarted; }
    std::array<uint8_t, 2> SoftwareAfterRestart() const;
    // Cleared when the module leaves the restart state (e.g. next identification).
    void AcknowledgeRestart() { m_restarted = false; }

    BootLoaderConfig& Config() { return m_config; }

private:
    enum class Kind { Data, End, Erase, OtherErase, ApplChecksum, Reset, Unknown };
    Kind Classify(const std::string& record) const;
    char Program(const std::vector<uint8_t>& bytes, const std::string& record);
    std::string Answer(const std::string& record, char result) const;

    BootLoaderConfig m_config;
    std::vector<uint8_t> m_flash;
    std::vector<bool> m_written;
    std::vector<std::string> m_received;
    unsigned m_dataRecords = 0;
    unsigned m_erases = 0;
    unsigned m_eraseRequests = 0;
    bool m_checksumWritten = false;
    bool m_restarted = false;
};

// Plugs a boot loader into a module emulator: records the boot loader knows
// are answered by it; an accepted erase switches the module to mode "boot"
// (its application falls silent); the closing exchange restarts the module
// in mode "application" at its base speed with the new software version.
// Where the boot loader answers in text (the extended variant, erase request
// A) it echoes the request, so the line end that follows a record is echoed
// too: a record sent with its line feed gets one reply byte more.
class BootLoaderHandler : public ModuleHandler {
public:
    explicit BootLoaderHandler(const BootLoaderConfig& config) : m_loader(config) {}
    BootLoader& Loader() { return m_loader; }
    const BootLoader& Loader() const { return m_loader; }
    unsigned Restarts() const { return m_restarts; }

    FrameTake OnBytes(ModuleEmulator& module, std::span<const uint8_t> pending, SimLine& line) override;
    bool OnRecord(ModuleEmulator& module, const SimRecord& record, SimLine& line) override;

private:
    BootLoader m_loader;
    bool m_echoLineEnds = false;
    unsigned m_restarts = 0;
};

// How long a real module of a family takes to erase its controller flash:
// well inside the tries the program gives the request (500 for A and C,
// 12000 for B, each at least a millisecond), far beyond a few dozen.
std::chrono::milliseconds RealisticEraseTime(EraseKind kind);

// The erase request a module family answers, as the modules themselves are
// built: TQ7 modules request A, TR02 request C, TR09 by its boot loader
// (2: B, else C), every other family request B in the form of its boot loader.
EraseKind EraseKindOfFamily(const std::string& type, uint8_t bootMajor);

// Decodes the hex digit pairs after ":" (either case); false for a non-hex
// character or an odd count.
bool DecodeRecordBytes(const std::string& record, std::vector<uint8_t>& bytes);

}  // namespace sim
