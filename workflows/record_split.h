#pragma once
// Splitting a data record at a 64-byte flash page for the extended boot
// loader, which refuses a record that crosses a page.
#include <string>
#include <vector>

inline constexpr unsigned kFlashPageSize = 64;

// The parts to send for one record line as read: the line itself (line feed
// kept) when it stays inside its page, otherwise two records without line
// end, each with its own checksum. Digits the tool writes are upper case;
// digits copied from the line keep their case. A line that is not a complete
// record with a valid checksum is never re-checksummed: it goes out as read,
// and the boot loader judges it.
std::vector<std::string> SplitAtPage(const std::string& line);
