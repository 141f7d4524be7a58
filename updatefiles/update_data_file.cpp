#include "updatefiles/update_data_file.h"

#include "updatefiles/paths.h"

#include <strings.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>

bool TextLineReader::Open(const std::string& path)
{
    Close();
    std::FILE* f = std::fopen(ResolvePath(path).c_str(), "rb");
    if (f == nullptr) {
        return false;
    }
    m_file.reset(f);
    struct stat st {};
    m_length = (fstat(fileno(f), &st) == 0 && st.st_size > 0) ? static_cast<uint64_t>(st.st_size) : 0;
    m_position = 0;
    return true;
}

void TextLineReader::Close()
{
    m_file.reset();
    m_position = 0;
    m_length = 0;
}

bool TextLineReader::ReadLine(size_t bufferSize, std::string& line)
{
    line.clear();
    if (!m_file || bufferSize < 2) {
        return false;
    }
    std::FILE* f = m_file.get();
    const size_t maxChars = bufferSize - 1;
    while (line.size() < maxChars) {
        int c = std::getc(f);
        if (c == EOF) {
            break;
        }
        ++m_position;
        if (c == '\r') {
            // A carriage return before a line feed is dropped; a lone one stays.
            int next = std::getc(f);
            if (next == '\n') {
                ++m_position;
                line.push_back('\n');
                break;
            }
            if (next != EOF) {
                std::ungetc(next, f);
            }
            line.push_back('\r');
            continue;
        }
        line.push_back(static_cast<char>(c));
        if (c == '\n') {
            break;
        }
    }
    return !line.empty();
}

bool IsEndRecord(const std::string& line)
{
    static constexpr char kEnd[] = ":00000001FF";
    return line.size() >= 11 && strncasecmp(line.c_str(), kEnd, 11) == 0;
}

bool IsSkippedRecord(const std::string& line)
{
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
    return decoderDir + stem + ".upd";
}

bool ReadExtendedLines(const std::string& path, std::vector<std::string>& lines)
{
    lines.clear();
    TextLineReader reader;
    if (!reader.Open(path)) {
        return false;
    }
    std::string line;
    while (lines.size() < kMaxExtendedLines && reader.ReadLine(kExtendedLineBuffer, line)) {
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
    if (line.size() >= 6) {
        return ExtendedStep::Transfer;
    }
    return ExtendedStep::Skip;
}
