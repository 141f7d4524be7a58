/*
 * Checks that a one-letter reply to programming or erasing becomes the right error box and return
 * code. A table pairs letters with both expected texts, and a fresh window takes the two reports
 * in turn, so box 0 belongs to programming and box 1 to erasing. The expected code is read from
 * the end of the expected text.
 */
#include <gtest/gtest.h>

#include "app/TR02UpdateDlg.h"
#include "workflows/result_letters.h"
#include "tests/support/fake_window.h"

namespace {

TEST(ResultLetters, ProgrammingAndErasingMessages) {
    struct Case {
        char letter;
        const char* programming;
        const char* erasing;
    };
    // Letters are case-sensitive: 'a' is as unknown as '.' or a zero byte. The uneven space before
    // "Error Code" is part of the compared text.
    const Case cases[] = {
        {'A', "Programming address error !\n Error Code: 203", "Erasing address error !\nError Code: 103"},
        {'C', "Programming checksum error !\nError Code: 201", "Erasing checksum error !\nError Code: 101"},
        {'P', "Could not programm byte to flash !\nError Code: 202", "Could not erase block in flash !\n Error Code: 102"},
        {'a', "Unknown return code !\n Error Code: 204", "Unknown return code !\nError Code: 104"},
        {'.', "Unknown return code !\n Error Code: 204", "Unknown return code !\nError Code: 104"},
        {'\0', "Unknown return code !\n Error Code: 204", "Unknown return code !\nError Code: 104"},
    };
    for (const auto& c : cases) {
        FakeWindow wnd;
        CTR02UpdateDlg dlg(wnd);
        // Starts from the wait cursor so that an arrow at the box proves the report changed it.
        wnd.cursor = CursorShape::Wait;
        const int programmingCode = ReportProgrammingError(dlg, c.letter);
        const int erasingCode = ReportErasingError(dlg, c.letter);
        ASSERT_EQ(wnd.boxes.size(), 2u);
        // Each returns the code its box carries.
        const std::string programming = c.programming;
        const std::string erasing = c.erasing;
        // The digits follow the last space: "... Error Code: 203" yields 203.
        EXPECT_EQ(programmingCode, std::stoi(programming.substr(programming.rfind(' ') + 1)));
        EXPECT_EQ(erasingCode, std::stoi(erasing.substr(erasing.rfind(' ') + 1)));
        EXPECT_EQ(wnd.boxes[0].text, c.programming) << int(c.letter);
        EXPECT_EQ(wnd.boxes[1].text, c.erasing) << int(c.letter);
        for (const auto& box : wnd.boxes) {
            EXPECT_EQ(box.caption, "Error message");
            EXPECT_EQ(box.icon, BoxIcon::Error);
            EXPECT_EQ(box.buttons, BoxButtons::Ok);
            EXPECT_EQ(box.cursor, CursorShape::Arrow);
        }
    }
}

}  // namespace
