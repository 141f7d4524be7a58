/*
 * Runs a table of message texts through ErrorCodeInText and expects a number only from a line made
 * up of the label, with or without "TFTP-", and its digits.
 */
#include <gtest/gtest.h>

#include "cli/result.h"

namespace {

// When two lines qualify, the later one counts: 2013 is expected although "Error Code: 7" stands
// on a line before it.
TEST(CliResult, ErrorCodeInText) {
    struct Case {
        const char* text;
        // nullopt expects no code at all, which differs from a code of 0.
        std::optional<int> code;
    } cases[] = {
        {"Could not open serial port COM 3\nError Code: 13", 13},
        {"File x not found !\nTFTP-Error Code: 2009", 2009},
        {"Could not connect to module !\nError Code: 20", 20},
        {"Programming address error !\n Error Code: 203", 203},
        {"Unknown return code !\n Error Code: 204", 204},
        {"Error Code: \nError Code: 42", 42},
        // More than one blank before the code line.
        {"Could not erase block in flash !\n  Error Code: 102", 102},
        // Numbers inside a device's text or a file name are not the code.
        {"TFTP-Socket error 0: Error Code: 7 !\nTFTP-Error Code: 2013", 2013},
        {"TFTP-Socket error 0: x\nError Code: 7\n !\nTFTP-Error Code: 2013", 2013},
        {"File Error Code: 5 not found !\nTFTP-Error Code: 2009", 2009},
        {"Could not open extended update file x !\nError Code: 2040\nDo you wish to abbort updating?", 2040},
        {"Error Code: 201 and later Error Code: 30", std::nullopt},
        {"FPGA-Update failed !!!", std::nullopt},
        {"Could not set baudrate of module to HiSpeed!\nError Please reconnect updateplug", std::nullopt},
        {"", std::nullopt},
    };
    // EXPECT_EQ lets the remaining rows run after a mismatch; the streamed text tells which row
    // failed.
    for (const auto& c : cases) EXPECT_EQ(ErrorCodeInText(c.text), c.code) << c.text;
}

}  // namespace
