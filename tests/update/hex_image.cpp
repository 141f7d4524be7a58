/*
 * Builds the text of update data files from generated records and turns such text back into a
 * flash image with the external srec_cat tool. DataFileText puts the header lines before the
 * records that HexRecordLine formats; RecordsForDecoder reduces that text to what
 * DecodeWithSrecCat can pass on. The decoding shares no code with the writing, so one can check
 * the other.
 */
#include "tests/update/hex_image.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

std::vector<HexRecordSpec> SequentialRecords(uint16_t start, unsigned count, unsigned size, uint32_t seed)
{
    std::vector<HexRecordSpec> records;
    // The state runs on across records, so their bytes differ, while the same seed always repeats
    // the same data.
    uint32_t state = seed * 2654435761u + 12345u;
    for (unsigned r = 0; r < count; ++r) {
        HexRecordSpec spec{static_cast<uint16_t>(start + r * size), {}};
        for (unsigned i = 0; i < size; ++i) {
            state = state * 1103515245u + 12345u;
            spec.data.push_back(static_cast<uint8_t>(state >> 16));
        }
        records.push_back(spec);
    }
    return records;
}

std::string HexRecordLine(uint8_t type, uint16_t address, const std::vector<uint8_t>& data, bool lowerCase)
{
    char buffer[16];
    std::string line = ":";
    // The checksum covers count, both address bytes, type and data. For type 01 at address 0
    // without data the sum is 1, and 0x100 - 1 gives FF: ":00000001FF".
    unsigned sum = static_cast<unsigned>(data.size()) + (address >> 8) + (address & 0xFF) + type;
    std::snprintf(buffer, sizeof buffer, lowerCase ? "%02x%04x%02x" : "%02X%04X%02X", static_cast<unsigned>(data.size()),
                  static_cast<unsigned>(address), static_cast<unsigned>(type));
    line += buffer;
    for (uint8_t b : data) {
        std::snprintf(buffer, sizeof buffer, lowerCase ? "%02x" : "%02X", static_cast<unsigned>(b));
        line += buffer;
        sum += b;
    }
    // The outer mask turns 0x100 into 00 when the sum's low byte is zero.
    std::snprintf(buffer, sizeof buffer, lowerCase ? "%02x" : "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
    line += buffer;
    return line;
}

std::string DataFileText(const DataFileSpec& spec)
{
    const std::string eol = spec.crlf ? "\r\n" : "\n";
    std::string text = spec.type + eol + spec.line2 + eol + spec.line3 + eol;
    unsigned n = 0;
    for (const HexRecordSpec& r : spec.records) {
        text += HexRecordLine(0x00, r.address, r.data, spec.lowerCase) + eol;
        // Testing for 0 first keeps the modulo from dividing by zero. With 5 and 12 records, the
        // extras follow the 5th and 10th.
        if (spec.skippedEvery != 0 && ++n % spec.skippedEvery == 0) {
            // Would overwrite flash with 0xEE if it ever reached the module as data.
            text += HexRecordLine(0x05, r.address, std::vector<uint8_t>(4, 0xEE), spec.lowerCase) + eol;
        }
    }
    if (spec.endRecord) {
        text += spec.endText + eol;
    }
    return text;
}

std::string RecordsForDecoder(const std::string& dataFileText)
{
    std::istringstream in(dataFileText);
    std::string line;
    std::string out;
    for (int i = 0; i < 3 && std::getline(in, line); ++i) {
    }
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        // The type digits sit at index 7, after the colon, two count digits and four address
        // digits. Shorter lines are copied unchanged.
        if (line.size() >= 9 && line.compare(7, 2, "05") == 0) {
            continue;
        }
        out += line + "\n";
    }
    return out;
}

std::optional<std::vector<uint8_t>> DecodeWithSrecCat(const std::string& hexText, size_t size, const std::string& workDir)
{
    const std::string in = workDir + "/decoder-input.hex";
    const std::string out = workDir + "/decoder-output.bin";
    {
        // The inner scope closes the file, so its text is flushed before srec_cat reads it.
        std::ofstream f(in, std::ios::binary);
        f << hexText;
    }
    char command[1024];
    std::snprintf(command, sizeof command,
                  "srec_cat '%s' -intel -fill 0xFF 0x0000 0x%zX -o '%s' -binary 2>'%s/decoder.err'", in.c_str(), size,
                  out.c_str(), workDir.c_str());
    if (std::system(command) != 0) {
        return std::nullopt;
    }
    std::ifstream f(out, std::ios::binary);
    std::vector<uint8_t> image((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // A record reaching past `size` makes the output longer than the filled range, which counts as
    // failure.
    if (image.size() != size) {
        return std::nullopt;
    }
    return image;
}
