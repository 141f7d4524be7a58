#pragma once
// Test data for controller updates: a firmware image turned into an update
// data file (three header lines, Intel HEX records, type 05 records mixed in),
// and the independent decoding of such a file by srec_cat.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct HexRecordSpec {
    uint16_t address;
    std::vector<uint8_t> data;
};

struct DataFileSpec {
    std::string type = "TR02T";
    std::string line2 = "2";
    std::string line3 = ";";
    std::vector<HexRecordSpec> records;
    bool lowerCase = false;          // digits of the records in lower case
    bool crlf = true;                // Windows line ends
    unsigned skippedEvery = 5;       // a type 05 record after every n-th record (0: none)
    bool endRecord = true;
    std::string endText = ":00000001FF";
};

// `count` records of `size` bytes from `start`, with varied bytes.
std::vector<HexRecordSpec> SequentialRecords(uint16_t start, unsigned count, unsigned size, uint32_t seed = 1);

// One record line without line end.
std::string HexRecordLine(uint8_t type, uint16_t address, const std::vector<uint8_t>& data, bool lowerCase);

std::string DataFileText(const DataFileSpec& spec);

// The records of a data file as srec_cat is given them: without the three
// header lines and without the type 05 records.
std::string RecordsForDecoder(const std::string& dataFileText);

// srec_cat's decoding of Intel HEX text into a flash image of `size` bytes
// with 0xFF in the gaps; nullopt when srec_cat fails.
std::optional<std::vector<uint8_t>> DecodeWithSrecCat(const std::string& hexText, size_t size, const std::string& workDir);
