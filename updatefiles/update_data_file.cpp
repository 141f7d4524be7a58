/*
 * Loads a text file whole into memory, hands it out as lines of limited length, and classifies
 * those lines for the update run. A reader must be opened before ReadLine yields anything, and its
 * position only moves forward until Close or another Open resets it. The classifiers keep no state
 * and expect lines with their line feed still attached.
 */
#include "updatefiles/update_data_file.h"

#include "updatefiles/paths.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>

bool TextLineReader::Open(const std::string& path, uint64_t maxBytes)
{
    // Resets the position, reason and fault first, so nothing of an earlier file survives a failed
    // open.
    Close();
    OutsideFileRead read = ReadOutsideFile(ResolvePath(path), maxBytes);
    if (!read) {
        m_reason = read.reason;
        m_fault = read.fault;
        return false;
    }
    m_bytes = std::move(read.bytes);
    m_open = true;
    return true;
}

void TextLineReader::Close()
{
    m_open = false;
    m_bytes.clear();
    m_reason.clear();
    m_fault = OutsideFileFault::None;
    m_position = 0;
}

bool TextLineReader::ReadLine(size_t bufferSize, std::string& line)
{
    line.clear();
    // One character and the terminating zero need a size of at least 2.
    if (!m_open || bufferSize < 2) {
        return false;
    }
    const size_t maxChars = bufferSize - 1;
    const size_t end = m_bytes.size();
    // With a size of 99, a line of 120 characters plus line feed comes back as 98 characters, then
    // 22 and the line feed.
    while (line.size() < maxChars && m_position < end) {
        const char c = m_bytes[m_position++];
        if (c == '\r') {
            // A carriage return before a line feed is dropped; a lone one stays.
            if (m_position < end && m_bytes[m_position] == '\n') {
                ++m_position;
                line.push_back('\n');
                break;
            }
            line.push_back('\r');
            continue;
        }
        line.push_back(c);
        if (c == '\n') {
            break;
        }
    }
    // A blank line still holds its line feed, so an empty result means the end, not a blank line.
    return !line.empty();
}

bool IsEndRecord(const std::string& line)
{
    static constexpr char kEnd[] = ":00000001FF";
    return line.size() >= 11 && strncasecmp(line.c_str(), kEnd, 11) == 0;
}

bool IsSkippedRecord(const std::string& line)
{
    // In ":04000005" the indexes 7 and 8 hold the record type.
    return line.size() >= 9 && line[7] == '0' && line[8] == '5';
}

bool IsImageLine(const std::string& line)
{
    return !line.empty() && line[0] != ';' && line.size() >= 4;
}

std::string ImagePathOf(const std::string& line)
{
    return line.empty() ? std::string() : line.substr(0, line.size() - 1);
}

std::string ExtendedUpdateFileName(const std::string& decoderDir, const std::string& updateFile)
{
    std::string stem = updateFile;
    const size_t dot = stem.find('.');
    if (dot != std::string::npos) {
        stem[dot] = '_';
    }
    // No separator is inserted, so decoderDir must bring its own: "A1.23" becomes "A1_23.upd"
    // behind it.
    return decoderDir + stem + ".upd";
}

bool ReadExtendedLines(const std::string& path, std::vector<std::string>& lines)
{
    lines.clear();
    TextLineReader reader;
    if (!reader.Open(path, kMaxExtendedFileBytes)) {
        return false;
    }
    std::string line;
    while (lines.size() < kMaxExtendedLines && reader.ReadLine(kExtendedLineBuffer, line)) {
        // The line feed counts: "abc" is dropped, "abcd" kept. Dropped lines do not use up the
        // limit.
        if (line.size() > 4) {
            lines.push_back(line);
        }
    }
    return true;
}

ExtendedStep ClassifyExtendedLine(const std::string& line, int& waitSeconds)
{
    waitSeconds = 0;
    auto startsWith = [&line](const char* prefix) { return line.rfind(prefix, 0) == 0; };
    // The keywords are tested before the length, so a line starting with one is never a transfer.
    // Other mixtures of case, such as "wAIT", fall through.
    if (startsWith("wait") || startsWith("WAIT") || startsWith("Wait")) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos) {
            waitSeconds = std::atoi(line.c_str() + eq + 1);
        }
        return ExtendedStep::Wait;
    }
    if (startsWith("wfcr") || startsWith("WFCR") || startsWith("Wfcr")) {
        return ExtendedStep::WaitForRestart;
    }
    if (startsWith(";")) {
        return ExtendedStep::Comment;
    }
    // Five characters and a line feed are the least for a transfer; a stored "abcd" line ends as
    // Skip.
    if (line.size() >= 6) {
        return ExtendedStep::Transfer;
    }
    return ExtendedStep::Skip;
}
