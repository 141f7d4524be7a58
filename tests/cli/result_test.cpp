/*
 * Checks how the message boxes of a run become its numeric result. Small helpers build ShownBox
 * records, each with the answer given. ErrorCodeInText is tried on bare texts, ComputeResult on
 * lists of boxes together with the success flag, and SawSuccessBox on boxes that differ in caption
 * or text. In the cases here success gives 0, a failure gives the code found in an error box, and
 * a failure without such a code gives 1.
 */
#include <gtest/gtest.h>

#include "cli/result.h"

namespace {

ShownBox Error(const std::string& text) { return {"Error message", text, BoxIcon::Error, BoxButtons::Ok, BoxAnswer::Ok}; }
ShownBox Question(const std::string& text, BoxAnswer a) {
    return {"Question", text, BoxIcon::Question, BoxButtons::YesNo, a};
}
ShownBox Conflict(BoxAnswer a) {
    return {"Version conflict", "This software version is already\nprogrammed to the controller flash.\nDo you want to overwrite it ?",
            BoxIcon::Warning, BoxButtons::YesNo, a};
}
// Keep the text exactly as it stands, spelling included, since the recognition test below depends
// on caption and text.
ShownBox Success() {
    return {"Attention",
            "The module was sucessfully updated.\nPlease remove the connection\nto your PC. Also remove\nthe power "
            "supply from the module\nfor 10 seconds.",
            BoxIcon::Information, BoxButtons::Ok, BoxAnswer::Ok};
}

TEST(CliResult, ErrorCodeInText) {
    // The expected codes fit a rule by lines: the label and number must fill a line, apart from
    // leading space or "TFTP-", and the last such line counts. "Error Code: 7" on its own line
    // thus loses to the later 2013, and a question after the 2040 line does no harm.
    struct Case {
        const char* text;
        std::optional<int> code;
    } cases[] = {
        {"Could not open serial port COM 3\nError Code: 13", 13},
        {"File x not found !\nTFTP-Error Code: 2009", 2009},
        {"Could not connect to module !\nError Code: 20", 20},
        {"Programming address error !\n Error Code: 203", 203},
        {"Unknown return code !\n Error Code: 204", 204},
        {"Error Code: \nError Code: 42", 42},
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
    for (const auto& c : cases) EXPECT_EQ(ErrorCodeInText(c.text), c.code) << c.text;
}

TEST(CliResult, ResultFromBoxes) {
    // These boxes follow the real outcome in several cases and must not change it: an uncoded
    // report after code 203 still leaves 203, and a No to the retry question does not spoil a
    // success.
    const auto kRetry = Question("Do you wish to update another TR49M ?", BoxAnswer::No);
    const auto kReport = Error("Could not update the module !\nCorrect function of module is no longer guaranteed !\n"
                               "Try again to update, or contact your local dealer !");
    // The success flag decides first: an empty list gives 0 with it and 1 without it.
    struct Case {
        const char* name;
        std::vector<ShownBox> boxes;
        bool succeeded;
        int result;
    } cases[] = {
        {"success box", {Success(), kRetry}, true, 0},
        {"connect offered versions", {}, true, 0},
        {"programming error then report", {Error("Programming failed\nError Code: 203"), kReport, kRetry}, false, 203},
        {"network error", {Error("TFTP-Socket error !\nTFTP-Error Code: 2012"), kReport}, false, 2012},
        {"uncoded box before coded one", {Error("Could not set baudrate of module to HiSpeed!"),
                                          Error("Could not get software version of module !\nError Code: 21")},
         false, 21},
        {"only an uncoded box", {Error("FPGA-Update failed !!!"), kReport}, false, 1},
        {"stopped at a question", {Conflict(BoxAnswer::No)}, false, 1},
        {"no box at all", {}, false, 1},
        {"coded text in a question is no error", {Question("Error Code: 55 ?", BoxAnswer::No)}, false, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(ComputeResult(c.boxes, c.succeeded), c.result) << c.name;
}

TEST(CliResult, SuccessBoxIsRecognisedOnlyByItsCaptionAndText) {
    // The success box is found behind another box, so its place in the list does not matter.
    EXPECT_TRUE(SawSuccessBox({Conflict(BoxAnswer::Yes), Success()}));
    // A copy with only the caption changed, to show that the text alone is not enough.
    auto notAttention = Success();
    notAttention.caption = "Error message";
    EXPECT_FALSE(SawSuccessBox({notAttention}));
    // The reverse case: the right caption, icon and buttons with another text.
    EXPECT_FALSE(SawSuccessBox({{"Attention", "CA module hint", BoxIcon::Information, BoxButtons::Ok, BoxAnswer::Ok}}));
}

}  // namespace
