// Update data file: the three header lines and the record lines as the
// programming loop reads them (fixed line buffers, CRLF, end record, type 05),
// and the split of a record at a 64-byte flash page.
//
// Properties:
// - the lines read give back the file exactly (a carriage return before a line
//   feed dropped), each within its buffer, and the reader's position is the
//   bytes consumed;
// - nothing after the end record is read, a type 05 record is never sent;
// - the whole-file check passes only whole records with valid checksums and
//   a file with data and its end record, and leaves the reader in place;
// - a record is split only when it is one whole record with a valid checksum
//   that crosses a page; its two parts then carry exactly its data digits, in
//   order and case, each part has a valid checksum and stays inside its page;
//   anything else goes out exactly as read.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "updatefiles/update_data_file.h"
#include "workflows/record_split.h"

namespace {

MemoryFile g_file;

// The file as the lines must give it back: "\r\n" read as "\n".
std::string TextModeContent(const std::string& raw)
{
    std::string out;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
        out.push_back(raw[i]);
    }
    return out;
}

struct Record {
    unsigned count = 0;
    unsigned address = 0;
    std::string typeDigits;
    std::string dataDigits;
};

// A whole record: ":" and exactly 2 * (LL + 5) hex digits whose bytes sum to 0,
// followed by nothing but the line feed the reader keeps.
bool ParseWholeRecord(const std::string& line, Record& r)
{
    std::string text = line;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (text.size() < 11 || text[0] != ':') return false;
    for (size_t i = 1; i < text.size(); ++i)
        if (!IsHex(text[i])) return false;
    r.count = HexByte(text, 1);
    if (text.size() != 1 + 2 * (static_cast<size_t>(r.count) + 5)) return false;
    unsigned sum = 0;
    for (size_t i = 1; i < text.size(); i += 2) sum += HexByte(text, i);
    if ((sum & 0xFF) != 0) return false;
    r.address = (HexByte(text, 3) << 8) | HexByte(text, 5);
    r.typeDigits = text.substr(7, 2);
    r.dataDigits = text.substr(9, 2 * r.count);
    return true;
}

// A part the tool built: a whole record without line end.
Record CheckedPart(const std::string& part)
{
    Record r;
    FUZZ_CHECK(part.empty() || part.back() != '\n', "a built part carries no line end");
    FUZZ_CHECK(ParseWholeRecord(part, r), "a built part is a whole record with a valid checksum");
    FUZZ_CHECK(r.count >= 1, "a built part carries data");
    FUZZ_CHECK((r.address % 64) + r.count <= 64, "a built part stays inside its page");
    return r;
}

void CheckSplit(const std::string& line)
{
    const std::vector<std::string> parts = SplitAtPage(line);
    Record whole;
    const bool isWhole = ParseWholeRecord(line, whole);
    if (!isWhole || (whole.address % 64) + whole.count <= 64) {
        FUZZ_CHECK(parts.size() == 1 && parts[0] == line, "a record that is not split goes out as read");
        return;
    }
    FUZZ_CHECK(parts.size() == 2, "a record that crosses a page goes out in two parts");
    const Record first = CheckedPart(parts[0]);
    const Record second = CheckedPart(parts[1]);
    const unsigned k1 = 64 - whole.address % 64;
    FUZZ_CHECK(first.count == k1, "the first part fills its page");
    FUZZ_CHECK(first.address == whole.address, "the first part keeps the address");
    FUZZ_CHECK(parts[0].compare(3, 4, line, 3, 4) == 0, "the first part keeps the address digits as written");
    FUZZ_CHECK(first.typeDigits == whole.typeDigits, "the first part keeps the type");
    FUZZ_CHECK(second.address == ((whole.address + k1) & 0xFFFF), "the second part starts where the first ended");
    FUZZ_CHECK(second.address % 64 == 0, "the second part starts a page");
    FUZZ_CHECK(second.typeDigits == "00", "the second part is a data record");
    FUZZ_CHECK(first.count + second.count == whole.count, "the parts carry every data byte");
    FUZZ_CHECK(first.dataDigits + second.dataDigits == whole.dataDigits,
               "the parts carry exactly the record's data digits, in order and case");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string raw(reinterpret_cast<const char*>(data), size);
    TextLineReader reader;
    FUZZ_CHECK(reader.Open(g_file.Write(raw)), "the memory file opens");
    FUZZ_CHECK(reader.Length() == size, "the length is the file's");

    std::string readBack;
    std::string line;
    uint64_t lastPosition = 0;
    auto next = [&](size_t buffer) {
        if (!reader.ReadLine(buffer, line)) {
            FUZZ_CHECK(line.empty(), "no line at the end of the file");
            return false;
        }
        FUZZ_CHECK(!line.empty() && line.size() <= buffer - 1, "a line stays inside its buffer");
        const size_t feed = line.find('\n');
        FUZZ_CHECK(feed == std::string::npos || feed == line.size() - 1, "a line feed ends its line");
        FUZZ_CHECK(reader.Position() > lastPosition && reader.Position() <= size, "the position moves on");
        lastPosition = reader.Position();
        readBack += line;
        return true;
    };

    // Header: module type, FPGA or revision line, image line.
    const size_t header[] = {kTypeLineBuffer, kPathLineBuffer, kPathLineBuffer};
    bool complete = true;  // all three header lines were there
    for (size_t buffer : header) {
        if (!next(buffer)) {
            complete = false;
            break;
        }
        if (buffer == kPathLineBuffer && IsImageLine(line)) {
            const std::string path = ImagePathOf(line);
            FUZZ_CHECK(line[0] != ';' && line.size() >= 4, "an image line names a file");
            FUZZ_CHECK(path.size() + 1 == line.size() && line.compare(0, path.size(), path) == 0,
                       "the image path is the line without its last character");
        }
    }
    // The whole-file check an update makes before it touches the module.
    if (complete) {
        const uint64_t before = reader.Position();
        const RecordCheck check = CheckRecordLines(reader, 4);
        FUZZ_CHECK(reader.Position() == before, "the check leaves the reader where it stands");
        for (const RecordLine& sound : check.records) {
            Record parsed;
            FUZZ_CHECK(ParseWholeRecord(sound.text, parsed), "a sound record is whole, with a valid checksum");
        }
        if (check.faults.empty()) {
            FUZZ_CHECK(check.ended && check.dataRecords > 0, "a file without faults has data and its end record");
        }
    }
    bool ended = false;
    while (complete && next(kRecordLineBuffer)) {
        if (IsSkippedRecord(line)) {
            FUZZ_CHECK(line.size() >= 9 && line.compare(7, 2, "05") == 0, "only type 05 is skipped");
            continue;
        }
        if (IsEndRecord(line)) {
            ended = true;
            break;
        }
        CheckSplit(line);
    }

    const std::string expected = TextModeContent(raw);
    if (ended) {
        FUZZ_CHECK(expected.compare(0, readBack.size(), readBack) == 0, "the lines up to the end record are the file's");
    } else {
        FUZZ_CHECK(readBack == expected, "the lines give back the whole file");
        FUZZ_CHECK(reader.Position() == size, "every byte was consumed");
    }
    return 0;
}
