#pragma once
// Sending the records of a slot module's data file through the base unit.
#include <cstdint>
#include <string>

class ComPort;

// Sends one record line of an extended slot module, without its line feed:
// as it stands when it stays inside its 64-byte flash page, otherwise as two
// records split at the page boundary (digits the program writes are upper
// case; a line that is no complete record with a valid checksum goes out as
// read). Each part is forwarded with T and waits 2000 ms for 3 reply bytes;
// the first part's result is looked at before the second is sent.
// Result: RECORD_TIMEOUT (flash_commands.h), or the first reply byte of the
// last part sent ("." accepted, anything else the error letter).
int SplitRecordAtPage(ComPort* port, uint8_t slot, const std::string& line);
