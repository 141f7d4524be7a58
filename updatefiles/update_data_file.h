#pragma once
// Update data files (three header lines, then hex records) and extended update
// files (network mode). Files are read the way the text-mode readers of the
// original tool read them: a carriage return before a line feed is dropped,
// each line keeps its line feed, and a line longer than its fixed buffer is
// cut, its rest coming back as the next line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/outside_file.h"

// Buffer sizes, terminating zero included (a line holds at most size - 1 characters).
inline constexpr size_t kTypeLineBuffer = 99;
inline constexpr size_t kPathLineBuffer = 260;
inline constexpr size_t kRecordLineBuffer = 99;
inline constexpr size_t kExtendedLineBuffer = 255;
inline constexpr size_t kMaxExtendedLines = 100;

// A text file read whole (regular files only, of bounded size; see
// common/outside_file.h) and handed out line by line into fixed buffers.
class TextLineReader {
public:
    // Reads `path` (dropping whatever was open). False when it can't be read:
    // missing, no regular file, longer than `maxBytes`; `Reason` says which.
    bool Open(const std::string& path, uint64_t maxBytes = kMaxDataFileBytes);
    void Close();
    bool IsOpen() const { return m_open; }
    // Why the last Open failed ("no such file", "not a regular file", ...).
    const std::string& Reason() const { return m_reason; }
    OutsideFileFault Fault() const { return m_fault; }
    // Reads the next line into `line`: at most bufferSize - 1 characters, up to
    // and including a line feed. False at the end of the file (nothing read).
    bool ReadLine(size_t bufferSize, std::string& line);
    // Bytes of the file consumed so far (carriage returns included).
    uint64_t Position() const { return m_position; }
    // Length of the file in bytes, taken when it was opened.
    uint64_t Length() const { return m_bytes.size(); }

private:
    bool m_open = false;
    std::string m_bytes;
    std::string m_reason;
    OutsideFileFault m_fault = OutsideFileFault::None;
    uint64_t m_position = 0;
};

// The end record: its first 11 characters are ":00000001FF", case ignored.
bool IsEndRecord(const std::string& line);
// A record of type 05 (characters 8 and 9, counted from 1, are "05"): never sent.
bool IsSkippedRecord(const std::string& line);
// An image line names a file when it does not begin with ";" and holds at
// least 4 characters with its line feed; the path is the line without its last character.
bool IsImageLine(const std::string& line);
std::string ImagePathOf(const std::string& line);

// The byte-order mark some editors write before the first line. The module
// type then no longer stands at the start of line 1.
bool StartsWithByteOrderMark(const std::string& line);

// The records of a data file, read whole before the module is touched: a
// file the module could not take as it stands is refused before its flash
// is erased, rather than leaving the module with part of an image.
struct RecordLine {
    int line = 0;       // physical line number, counted from 1
    std::string text;   // as read, line feed kept
};
struct RecordFault {
    int line = 0;
    std::string text;   // what is wrong, for a box or a finding
};
struct RecordCheck {
    // Sound records before the end record, in order (type 05 ones included).
    std::vector<RecordLine> records;
    // Everything that keeps the records from going to the module; an update
    // refuses the file (error 41) when there is any.
    std::vector<RecordFault> faults;
    bool ended = false;       // the end record was found
    int endLine = 0;          // its line (or the line after the last one when none)
    unsigned dataRecords = 0; // records of type 00 with data
};
// Reads what is left of `reader` (a copy: the caller's reader keeps its
// place) as records; `firstLine` is the number of the line it stands at.
RecordCheck CheckRecordLines(TextLineReader reader, int firstLine);
// The physical line that follows `line` as ReadLine returned it (a cut line
// goes on in the same physical line).
inline int NextLineNumber(int number, const std::string& line)
{
    return number + (!line.empty() && line.back() == '\n' ? 1 : 0);
}

// Name of the extended update file that belongs to `updateFile`: decoderDir,
// then updateFile with its first "." replaced by "_", then ".upd".
std::string ExtendedUpdateFileName(const std::string& decoderDir, const std::string& updateFile);
// Reads the stored lines of an extended update file (lines of more than 4
// characters, at most 100). False when the file can't be opened.
bool ReadExtendedLines(const std::string& path, std::vector<std::string>& lines);

// One line of an extended update file as a step.
enum class ExtendedStep { Wait, WaitForRestart, Comment, Transfer, Skip };
// `waitSeconds` gets N of a wait line (atoi after the first "=", 0 without one).
ExtendedStep ClassifyExtendedLine(const std::string& line, int& waitSeconds);
