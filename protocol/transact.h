#pragma once
// The one request/reply operation every device command is built on.
#include <cstdint>

class ComPort;

// Writes the request, then collects at least `replyLength` bytes within `tries`
// (t tries make at most t - 2 reads of up to 5 bytes each). `reply` must hold
// replyLength + 4 bytes. On failure the bytes received so far stay in `reply`;
// `received` (optional) tells how many.
bool Transact(ComPort* port, const uint8_t* request, unsigned requestLength, uint8_t* reply,
              unsigned replyLength, unsigned tries, unsigned* received = nullptr);

// True when the last Transact ended because the Escape key was pressed (the
// caller cannot tell that from its result alone). A step that cannot be
// taken up again after a cut (the erase, a flash record) records an abort.
bool TransactEndedByEscape();

// Tries spent by every Transact of this thread so far: a long wait measures
// how long its tries really last (a 1 ms poll step takes longer on most
// systems) from the difference of two readings.
uint64_t TransactTriesSpent();
