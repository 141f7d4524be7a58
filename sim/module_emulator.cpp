/*
 * Simulates a serial module: incoming bytes collect in one buffer, are cut into frames and are
 * answered on the line passed in with them. Receive loops over TakeFrame, which offers the raw
 * bytes to the handlers first. After that a sleeping module only runs the wake-up exchange, while
 * an awake one parses a record, offers it to the handlers and then to the legacy or extended
 * built-in replies. The sleeping flag, mode word and baud rate carry over between frames, and a
 * speed change follows its acknowledgement.
 */
#include "sim/module_emulator.h"

#include <algorithm>

namespace sim {

namespace {
constexpr unsigned kWakeUpBaud = 2400;
constexpr uint8_t kModeCommand = 0x15;
}  // namespace

// The speed is read from m_config because config has been moved from by then; this needs m_config
// to stay declared before m_baud.
ModuleEmulator::ModuleEmulator(ModuleConfig config)
    : m_config(std::move(config)),
      m_baud(m_config.sleeping ? kWakeUpBaud : m_config.baseBaud),
      m_sleeping(m_config.sleeping) {}

// Null pointers are dropped here, so TakeFrame can call the handlers without a check.
void ModuleEmulator::AddHandler(std::shared_ptr<ModuleHandler> handler) {
    if (handler) {
        m_handlers.push_back(std::move(handler));
    }
}

// Either direction discards a speed set by SetBaud or a speed command, and the wake-up exchange
// has to start again from its first frame.
void ModuleEmulator::SetSleeping(bool sleeping) {
    m_sleeping = sleeping;
    m_wakeUpStarted = false;
    m_baud = sleeping ? kWakeUpBaud : m_config.baseBaud;
}

unsigned ModuleEmulator::BaudOfCode(uint8_t code) {
    switch (code) {
    case '0': return 19200;
    case '1': return 38400;
    case '2': return 57600;
    case '3': return 115200;
    default: return 0;
    }
}

std::string ModuleEmulator::ExtendedReply(const SimRecord& request, const std::string& value) {
    return request.text + value + "\r\n>";
}

// A frame may arrive in pieces: the unfinished part stays in m_pending until a later call
// completes it or Idle discards it.
void ModuleEmulator::Receive(const uint8_t* bytes, size_t count, SimLine& line) {
    m_pending.insert(m_pending.end(), bytes, bytes + count);
    while (!m_pending.empty()) {
        const FrameTake take = TakeFrame(m_pending, line);
        if (take.verdict == Take::NeedMore) {
            return;
        }
        // Nobody's frame: the byte is noise and is skipped, as a UART-driven
        // parser would.
        const size_t drop = take.verdict == Take::Taken ? std::max<size_t>(take.bytes, 1) : 1;
        // Dropping at least one byte keeps the loop moving even if a handler takes a frame of zero
        // bytes; the upper bound prevents erasing past the end.
        m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(std::min(drop, m_pending.size())));
    }
}

void ModuleEmulator::Idle(SimLine& line) {
    (void)line;
    m_pending.clear();
}

FrameTake ModuleEmulator::TakeFrame(std::span<const uint8_t> pending, SimLine& line) {
    bool someoneWaits = false;
    for (const auto& handler : m_handlers) {
        const FrameTake take = handler->OnBytes(*this, pending, line);
        if (take.verdict == Take::Taken) {
            return take;
        }
        // A waiting handler doesn't end the round, since a later one may still take the bytes. If
        // none does, the built-in behaviour holds back so that it can't consume the start of a
        // handler's frame.
        someoneWaits = someoneWaits || take.verdict == Take::NeedMore;
    }
    if (someoneWaits) {
        return {Take::NeedMore, 0};
    }
    if (m_sleeping) {
        return WakeUpFrame(pending, line);
    }
    SimRecord record;
    size_t used = 0;
    switch (ScanRecord(pending, record, used)) {
    case ScanResult::Incomplete: return {Take::NeedMore, 0};
    case ScanResult::Complete:
        // The line ends are not added to used. After a 9-byte record with CR LF, lineEndsTaken of
        // 2 removes 11 bytes; with 0, the CR LF stays pending.
        for (size_t i = used; i < pending.size() && (pending[i] == '\r' || pending[i] == '\n'); ++i) {
            record.lineEnds.push_back(static_cast<char>(pending[i]));
        }
        for (const auto& handler : m_handlers) {
            if (handler->OnRecord(*this, record, line)) {
                return {Take::Taken, used + record.lineEndsTaken};
            }
        }
        if (m_mode == "application") {
            BuiltinRecord(record, line);
        }
        // The record is consumed even when nothing answered it, so it isn't parsed again.
        return {Take::Taken, used};
    case ScanResult::NotARecord: break;
    }
    return {};
}

// Needs a non-empty pending, which the loop in Receive ensures. The 0xEF frame counts only after
// the 0x01 frame; otherwise its bytes are skipped as noise.
FrameTake ModuleEmulator::WakeUpFrame(std::span<const uint8_t> pending, SimLine& line) {
    if (pending[0] != kModeCommand) {
        return {};
    }
    if (pending.size() < 3) {
        return {Take::NeedMore, 0};
    }
    if (pending[1] == 0x01 && pending[2] == 0x01) {
        m_wakeUpStarted = true;
        line.SendByte(0x01);
        return {Take::Taken, 3};
    }
    if (pending[1] == 0xEF && pending[2] == 0x00 && m_wakeUpStarted) {
        // Answer first: SetSleeping leaves the wake-up speed.
        line.SendByte(0xEF);
        SetSleeping(false);
        return {Take::Taken, 3};
    }
    return {Take::NotMine, 0};
}

// Handlers see a record before this checksum test, so they must look at checksumOk themselves.
bool ModuleEmulator::BuiltinRecord(const SimRecord& record, SimLine& line) {
    if (!record.checksumOk) {
        return false;  // a garbled query gets no answer; the program tries again
    }
    return m_config.extended ? ExtendedRecord(record, line) : LegacyRecord(record, line);
}

bool ModuleEmulator::LegacyRecord(const SimRecord& record, SimLine& line) {
    if (record.type == 0x05 && record.data.size() == 1) {
        switch (record.data[0]) {
        case 0x01: line.Send(m_config.type); return true;
        case 0x02: line.Send({m_config.softwareMajor, m_config.softwareMinor}); return true;
        case 0x00: line.Send({m_config.bootMajor, m_config.bootMinor}); return true;
        case 0x03: line.SendByte(m_config.hardwareRevision); return true;
        case 0x08: line.SendByte(static_cast<uint8_t>(m_config.speedCode)); return true;
        default: return false;
        }
    }
    if (record.type == 0x03 && record.data.size() == 2) {
        if (record.data[0] == 0x00 && record.data[1] == 0x00) {
            line.SendByte('.');
            return true;
        }
        // With speedCode '1', data 04 02 gives code '2' and is refused with '?', leaving the speed
        // alone; 04 01 is acknowledged and switches to 38400.
        if (record.data[0] == 0x04 && record.data[1] <= 3) {
            const auto code = static_cast<uint8_t>('0' + record.data[1]);
            if (code > static_cast<uint8_t>(m_config.speedCode)) {
                line.SendByte('?');
                return true;
            }
            line.SendByte('.');
            m_baud = BaudOfCode(code);  // after the acknowledgement has gone out
            return true;
        }
    }
    return false;
}

void ModuleEmulator::SendText(const SimRecord& request, const std::string& value, SimLine& line, bool trail) {
    line.Send(ExtendedReply(request, value) + (trail ? m_config.trailing : std::string()));
}

bool ModuleEmulator::ExtendedRecord(const SimRecord& record, SimLine& line) {
    if (record.type == 0x09 && record.data.size() == 5 && record.data[0] == 0 && record.data[1] == 0 &&
        record.data[2] == 0 && record.data[3] == 0) {
        switch (record.data[4]) {
        case 0x10: {
            // Cut, then pad, so the value always has five characters: "PN95" becomes "PN95_".
            std::string type = m_config.type.substr(0, 5);
            type.resize(5, '_');
            SendText(record, type, line, true);
            return true;
        }
        case 0x11:
            SendText(record, HexByte(m_config.softwareMajor) + HexByte(m_config.softwareMinor), line, true);
            return true;
        case 0x12: SendText(record, HexByte(m_config.hardwareRevision), line, true); return true;
        // The braces build a two-character string, such as "01" for speedCode '1'.
        case 0x81: SendText(record, std::string{'0', m_config.speedCode}, line); return true;
        default: break;
        }
    }
    // Building the string from a character list keeps a zero version byte, which would end a C
    // string.
    if (record.type == 0x01 && record.data.empty()) {
        // The boot-loader version goes out as two raw bytes inside the text.
        SendText(record, std::string{static_cast<char>(m_config.bootMajor), static_cast<char>(m_config.bootMinor)},
                 line, true);
        return true;
    }
    if (record.type == 0x02 && record.data.size() == 2 && record.data[0] == 0x81 && record.data[1] <= 3) {
        const auto code = static_cast<uint8_t>('0' + record.data[1]);
        if (code > static_cast<uint8_t>(m_config.speedCode)) {
            SendText(record, "?", line);
            return true;
        }
        SendText(record, ".", line);
        m_baud = BaudOfCode(code);
        return true;
    }
    // Anything else, the legacy queries included, is echoed with a question
    // mark; the status line follows the legacy queries too.
    SendText(record, "?", line, record.type == 0x05);
    return true;
}

}  // namespace sim
