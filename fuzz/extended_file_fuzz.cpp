// The extended update file of network mode: its stored lines, the step each
// line is, and the transfer command of a put line.
//
// Properties: the stored lines are, in order, the file's lines (a carriage
// return before a line feed dropped, a line longer than its 255-character
// buffer cut and its rest read as the next line) that hold more than 4
// characters, at most 100 of them; each line is the step its beginning says;
// a transfer line splits into tokens that are the runs between separators,
// each within its 255 characters.
#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "network/tftp_client.h"
#include "updatefiles/update_data_file.h"

namespace {

MemoryFile g_file;

std::vector<std::string> ReferenceLines(const std::string& raw)
{
    std::string text;
    text.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i)
        if (!(raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n')) text.push_back(raw[i]);
    std::vector<std::string> lines;
    std::string line;
    for (const char c : text) {
        line.push_back(c);
        if (c == '\n' || line.size() == 254) {
            lines.push_back(line);
            line.clear();
        }
    }
    if (!line.empty()) lines.push_back(line);
    std::vector<std::string> stored;
    for (const std::string& l : lines)
        if (l.size() > 4 && stored.size() < 100) stored.push_back(l);
    return stored;
}

bool Begins(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

bool IsSeparator(char c) { return c == ' ' || c == ',' || c == '\t' || c == '\n'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string raw(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> lines{"left over"};
    FUZZ_CHECK(ReadExtendedLines(g_file.Write(raw), lines), "the memory file opens");
    FUZZ_CHECK(lines == ReferenceLines(raw), "the stored lines are the file's lines of more than 4 characters");

    for (const std::string& line : lines) {
        int seconds = -1;
        const ExtendedStep step = ClassifyExtendedLine(line, seconds);
        if (Begins(line, "wait") || Begins(line, "WAIT") || Begins(line, "Wait")) {
            const size_t eq = line.find('=');
            FUZZ_CHECK(step == ExtendedStep::Wait, "a wait line is a pause");
            FUZZ_CHECK(seconds == (eq == std::string::npos ? 0 : std::atoi(line.c_str() + eq + 1)),
                       "the pause is the number after the first =");
        } else if (Begins(line, "wfcr") || Begins(line, "WFCR") || Begins(line, "Wfcr")) {
            FUZZ_CHECK(step == ExtendedStep::WaitForRestart, "a wfcr line waits for the restart");
        } else if (Begins(line, ";")) {
            FUZZ_CHECK(step == ExtendedStep::Comment, "a ; line is a comment");
        } else {
            FUZZ_CHECK(step == (line.size() >= 6 ? ExtendedStep::Transfer : ExtendedStep::Skip),
                       "any other line of 6 characters or more is a transfer");
        }
        if (step != ExtendedStep::Transfer) continue;

        std::array<std::string, 3> tokens;
        const int found = SplitCommand(line, tokens);
        std::vector<std::string> runs;
        std::string run;
        for (const char c : line + '\n') {
            if (IsSeparator(c)) {
                if (!run.empty()) runs.push_back(run.substr(0, 255));
                run.clear();
            } else {
                run.push_back(c);
            }
        }
        FUZZ_CHECK(found == static_cast<int>(std::min<size_t>(runs.size(), 3)), "every run between separators is a token");
        for (int i = 0; i < found; ++i)
            FUZZ_CHECK(tokens[static_cast<size_t>(i)] == runs[static_cast<size_t>(i)], "tokens are the runs, in order, cut at 255");
        const std::string name = TftpMessageFileName(line);
        FUZZ_CHECK(line.find(' ') == std::string::npos ? name == "incorrect filename!"
                                                        : name == line.substr(0, line.find(' ')),
                   "the message name is the text before the first blank");
    }
    return 0;
}
