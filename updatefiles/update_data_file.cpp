#include "updatefiles/update_data_file.h"

#include "protocol/records.h"
#include "updatefiles/paths.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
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

bool StartsWithByteOrderMark(const std::string& line)
{
    return line.rfind("\xEF\xBB\xBF", 0) == 0;
}

namespace {

std::string HexByte(unsigned value)
{
    char text[8];
    std::snprintf(text, sizeof text, "%02X", value & 0xFFu);
    return text;
}

unsigned ByteAt(const std::string& text, size_t at)
{
    return HexCharToNibble(text[at]) * 16u + HexCharToNibble(text[at + 1]);
}

// Blank lines, and the end-of-file mark (Ctrl-Z) older editors append, may
// follow the end record.
bool IsBlank(const std::string& line)
{
    return line.find_first_not_of(" \t\r\n\x1A") == std::string::npos;
}

// What is wrong with one record line (line feed removed); empty when the
// module can take it.
std::string RecordFaultOf(const std::string& text, unsigned& type)
{
    if (text.empty()) {
        return "empty line among the records";
    }
    if (StartsWithByteOrderMark(text)) {
        return "byte-order mark before the record";
    }
    if (text[0] != ':') {
        return "not a record: does not begin with ':'";
    }
    for (size_t i = 1; i < text.size(); ++i) {
        if (!std::isxdigit(static_cast<unsigned char>(text[i]))) {
            return "not a record: character " + std::to_string(i + 1) + " is not a hexadecimal digit";
        }
    }
    if (text.size() < 11 || text.size() % 2 == 0) {
        return "not a record: " + std::to_string(text.size() - 1) + " digits";
    }
    const unsigned count = ByteAt(text, 1);
    const size_t dataBytes = (text.size() - 11) / 2;
    if (dataBytes != count) {
        return "length: the count says " + std::to_string(count) + " data bytes, the record holds " +
               std::to_string(dataBytes);
    }
    if (!IsValidRecord(text)) {
        unsigned sum = 0;
        for (size_t i = 1; i + 2 < text.size(); i += 2) {
            sum += ByteAt(text, i);
        }
        return "record checksum " + HexByte(ByteAt(text, text.size() - 2)) + ", the record's bytes need " +
               HexByte(0x100 - (sum & 0xFFu));
    }
    type = ByteAt(text, 7);
    switch (type) {
    case 0x00:
    case 0x02:
    case 0x03:
    case 0x04:
    case 0x05:
        return {};
    case 0x01:
        // Only the exact end record ends the records; any other would go to
        // the module as data.
        return "end record other than :00000001FF";
    default:
        return "unknown record type " + HexByte(type);
    }
}

}  // namespace

RecordCheck CheckRecordLines(TextLineReader reader, int firstLine)
{
    RecordCheck check;
    int number = firstLine;
    std::string line;
    while (reader.ReadLine(kRecordLineBuffer, line)) {
        const int at = number;
        number = NextLineNumber(number, line);
        if (check.ended) {
            // A cut or merged file: what follows the end record would never
            // reach the module.
            if (!IsBlank(line)) {
                check.faults.push_back({at, "records after the end record"});
                break;
            }
            continue;
        }
        if (line.back() != '\n' && line.size() == kRecordLineBuffer - 1) {
            check.faults.push_back({at, "record longer than " + std::to_string(kRecordLineBuffer - 2) +
                                            " characters: at most 43 data bytes"});
            // The rest of the line comes back in pieces; they belong to this fault.
            while (reader.ReadLine(kRecordLineBuffer, line)) {
                number = NextLineNumber(number, line);
                if (line.back() == '\n') {
                    break;
                }
            }
            continue;
        }
        if (IsEndRecord(line)) {
            check.ended = true;
            check.endLine = at;
            continue;
        }
        std::string text = line;
        if (!text.empty() && text.back() == '\n') {
            text.pop_back();
        }
        unsigned type = 0;
        const std::string fault = RecordFaultOf(text, type);
        if (!fault.empty()) {
            check.faults.push_back({at, fault});
            continue;
        }
        if (type == 0x00 && ByteAt(text, 1) != 0) {
            ++check.dataRecords;
        }
        check.records.push_back({at, line});
    }
    if (!check.ended) {
        check.endLine = number;
        check.faults.push_back({number, "no end record :00000001FF"});
    } else if (check.dataRecords == 0 && check.faults.empty()) {
        // (A faulty record may have been meant as data: that fault says enough.)
        check.faults.push_back({check.endLine, "no data record before the end record"});
    }
    return check;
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
