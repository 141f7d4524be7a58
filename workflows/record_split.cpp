#include "workflows/record_split.h"

#include <cctype>

#include "protocol/records.h"

namespace {

unsigned ByteAt(const std::string& text, size_t index)
{
    return (HexCharToNibble(text[index]) << 4) | HexCharToNibble(text[index + 1]);
}

void AppendByte(std::string& out, unsigned value)
{
    out.push_back(NibbleToHexChar(value >> 4));
    out.push_back(NibbleToHexChar(value));
}

// A complete record: ':' then 2 * (LL + 5) hex digits whose bytes sum to 0,
// and nothing after them but the line feed. More after the checksum (two
// records run together, a stray character) is not the record its count
// describes: split, that rest would be dropped unseen.
bool IsCompleteRecord(const std::string& record, unsigned count)
{
    const size_t digits = 2 * (static_cast<size_t>(count) + 5);
    if (record.size() < 1 + digits || record[0] != ':') {
        return false;
    }
    if (record.size() > 1 + digits && (record.size() != 2 + digits || record.back() != '\n')) {
        return false;
    }
    unsigned sum = 0;
    for (size_t i = 1; i < 1 + digits; i += 2) {
        if (!std::isxdigit(static_cast<unsigned char>(record[i])) ||
            !std::isxdigit(static_cast<unsigned char>(record[i + 1]))) {
            return false;
        }
        sum += ByteAt(record, i);
    }
    return (sum & 0xFF) == 0;
}

// ":" count address type, data digits copied as they are, checksum.
std::string BuildPart(unsigned count, unsigned address, const std::string& typeDigits, unsigned typeValue,
                      const std::string& dataDigits)
{
    std::string out = ":";
    AppendByte(out, count);
    AppendByte(out, (address >> 8) & 0xFF);
    AppendByte(out, address & 0xFF);
    out += typeDigits;
    out += dataDigits;
    unsigned sum = count + ((address >> 8) & 0xFF) + (address & 0xFF) + typeValue;
    for (size_t i = 0; i + 1 < dataDigits.size(); i += 2) {
        sum += ByteAt(dataDigits, i);
    }
    AppendByte(out, (0x100 - (sum & 0xFF)) & 0xFF);
    return out;
}

}  // namespace

std::vector<std::string> SplitAtPage(const std::string& line)
{
    if (line.size() < 9 || line[0] != ':') {
        return {line};
    }
    const unsigned count = ByteAt(line, 1);
    const unsigned address = (ByteAt(line, 3) << 8) | ByteAt(line, 5);
    const unsigned offset = address % kFlashPageSize;
    if (offset + count <= kFlashPageSize || !IsCompleteRecord(line, count)) {
        return {line};
    }
    const unsigned first = kFlashPageSize - offset;
    const unsigned second = offset + count - kFlashPageSize;
    // The first part keeps the record's address and type digits as written.
    std::string head = ":";
    AppendByte(head, first);
    head += line.substr(3, 6 + 2 * first);
    unsigned sum = first + ByteAt(line, 3) + ByteAt(line, 5) + ByteAt(line, 7);
    for (unsigned i = 0; i < first; ++i) {
        sum += ByteAt(line, 9 + 2 * i);
    }
    AppendByte(head, (0x100 - (sum & 0xFF)) & 0xFF);

    const unsigned nextAddress = (address + first) & 0xFFFF;
    std::string tail = BuildPart(second, nextAddress, "00", 0, line.substr(9 + 2 * first, 2 * second));
    return {head, tail};
}
