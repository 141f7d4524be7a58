#pragma once
// Texts the terminal front end writes; pure functions so tests see them exactly.
#include <cstddef>
#include <string>

// Text as it may reach a terminal: bytes a terminal would act on (C0 and C1
// control characters, DEL) and bytes that are no valid UTF-8 are written as
// \xNN, so text from a device or a file name can neither move the cursor nor
// set the title. Line feeds and tabs stay when `keepLineBreaks` (a box's own
// lines), otherwise they are escaped as well (one line of a list or status).
std::string ShowableText(const std::string& text, bool keepLineBreaks);

// A box as caption, colon, blank and text; the text's line breaks are kept
// and the result ends with one line feed. Other control bytes are escaped.
std::string FormatBox(const std::string& caption, const std::string& text);

// `text` (already showable) cut to at most `width` bytes, ending in "..."
// when it was longer; a UTF-8 character is never split.
std::string CutText(const std::string& text, size_t width);

// Status text and progress bar on one terminal line, e.g.
// "programming controller flash... [#######-------------]  35%".
// `pos` is clamped into [lower, upper]; an empty range draws an empty bar.
std::string FormatProgressLine(const std::string& status, int lower, int upper, int pos);

// The status text as shown: the dialog's texts may carry trailing blanks.
std::string TrimStatus(const std::string& text);

// Reads one answer to a Yes/No question: "y", "yes", "n", "no" in any case.
// Returns 1 for yes, 0 for no, -1 when the line is neither.
int ParseYesNo(const std::string& line);
