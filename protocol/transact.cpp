#include "protocol/transact.h"

#include "serial/serial_port.h"
#include "serial/ui_hooks.h"

namespace {
// Every read asks for this many bytes whatever remains, so up to four bytes
// beyond the expected length may be taken from the line.
constexpr unsigned kReadChunk = 5;
// Everything runs on the window's thread; each thread keeps its own.
thread_local bool t_endedByEscape = false;
thread_local uint64_t t_triesSpent = 0;
}  // namespace

bool TransactEndedByEscape() { return t_endedByEscape; }

uint64_t TransactTriesSpent() { return t_triesSpent; }

bool Transact(ComPort* port, const uint8_t* request, unsigned requestLength, uint8_t* reply,
              unsigned replyLength, unsigned tries, unsigned* received) {
    unsigned got = 0;
    t_endedByEscape = false;
    if (received != nullptr) {
        *received = 0;
    }
    if (port == nullptr || request == nullptr || (replyLength > 0 && reply == nullptr)) {
        return false;
    }
    if (!WriteComBytes(port, request, requestLength)) {
        return false;
    }
    if (replyLength == 0) {
        return true;
    }
    // Each 1 ms step of a try waits on the port and ends as soon as the reply
    // starts to arrive: a silent module still costs every step in full, but
    // an answer is taken at once and the processor is not kept spinning.
    AwaitComInput(port, 1);
    ++t_triesSpent;
    // One try is spent before the loop and one more before each read, so t
    // tries make at most t - 2 reads.
    unsigned left = tries > 0 ? tries - 1 : 0;
    for (;;) {
        if (PumpMessages(100)) {
            CurrentUiHooks().ShowWaitCursor();
        }
        if (CurrentUiHooks().EscapePressed()) {
            t_endedByEscape = true;
            return false;
        }
        AwaitComInput(port, 1);
        ++t_triesSpent;
        if (left <= 1) {
            return false;
        }
        --left;
        unsigned n = 0;
        const bool read = ReadComReply(port, reply + got, kReadChunk, replyLength - got, n);
        if (n > kReadChunk) {
            n = kReadChunk;
        }
        got += n;
        if (received != nullptr) {
            *received = got;
        }
        if (got >= replyLength) {
            return true;
        }
        // A device that went away answers nothing more: the tries left would
        // only keep a run that has already failed waiting (seconds for a
        // record, most of a minute for an erase).
        if (!read && ComPortGone(port)) {
            return false;
        }
    }
}
