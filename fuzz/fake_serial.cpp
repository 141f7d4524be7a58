#include "fuzz/fake_serial.h"

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

// The poll loops pause a millisecond between reads with sleep_for; a fuzz
// input must run in microseconds, so pauses below a second return at once.
// The loops still count their polls, which is what the targets check. Longer
// sleeps (libFuzzer's own watchdog threads) really sleep.
extern "C" int nanosleep(const struct timespec* request, struct timespec* remaining)
{
    if (request != nullptr && request->tv_sec == 0) return 0;
    return static_cast<int>(::syscall(SYS_nanosleep, request, remaining));
}

void ComPortDeleter::operator()(ComPort* port) const noexcept
{
    delete port;
}

bool OpenComPort(unsigned, ComPortHandle& handle)
{
    handle.reset();
    return false;
}

bool SetDefaultCommState(ComPort* port) { return port != nullptr; }
bool SetComBaudRate(ComPort* port, unsigned) { return port != nullptr; }
bool SetComParity(ComPort* port, int) { return port != nullptr; }

bool ReadComBytes(ComPort* port, uint8_t* buffer, unsigned count, unsigned& bytesRead)
{
    bytesRead = 0;
    if (port == nullptr) return false;
    ++port->reads;
    unsigned chunk = 0;
    if (port->chunkPos < port->chunks.size()) chunk = port->chunks[port->chunkPos++];
    const size_t left = port->input.size() - port->inputPos;
    const unsigned n = static_cast<unsigned>(std::min<size_t>({chunk, count, left}));
    std::copy_n(port->input.begin() + static_cast<std::ptrdiff_t>(port->inputPos), n, buffer);
    port->inputPos += n;
    bytesRead = n;
    return true;
}

bool ReadComBytes(ComPort* port, uint8_t* buffer, unsigned count)
{
    unsigned got = 0;
    return ReadComBytes(port, buffer, count, got) && got == count;
}

bool ReadComReply(ComPort* port, uint8_t* buffer, unsigned count, unsigned, unsigned& bytesRead)
{
    return ReadComBytes(port, buffer, count, bytesRead);
}

bool WriteComBytes(ComPort* port, const uint8_t* buffer, unsigned count)
{
    if (port == nullptr) return false;
    port->written.insert(port->written.end(), buffer, buffer + count);
    return true;
}

bool PurgeComInput(ComPort* port)
{
    if (port == nullptr) return false;
    ++port->purges;
    return true;
}

bool WaitForInput(ComPort* port, unsigned)
{
    return port != nullptr && port->inputPos < port->input.size();
}

bool WaitForReplyText(ComPort* port, unsigned textLength, const char* text, unsigned)
{
    if (port == nullptr || text == nullptr) return false;
    port->awaitedTexts.emplace_back(text, textLength);
    return port->textSeen;
}

void PreciseDelay(unsigned) {}

bool AwaitComInput(ComPort* port, unsigned)
{
    return port != nullptr && port->inputPos < port->input.size();
}

bool PumpMessages(unsigned) { return false; }

bool ComInputCount(ComPort* port, unsigned& count)
{
    count = 0;
    if (port == nullptr) return false;
    count = static_cast<unsigned>(port->input.size() - port->inputPos);
    return true;
}

unsigned ComBaudRate(ComPort* port) { return port != nullptr ? 19200 : 0; }

// The fuzzed device never goes away: when its bytes run out it falls silent,
// so the readers spend their whole budgets as they do on a quiet line.
bool ComPortGone(ComPort*) { return false; }

bool AwaitComOutputSent(ComPort* port) { return AwaitComInput(port, 0); }
