#include <gtest/gtest.h>

#include <chrono>
#include <sstream>

#include "app/resource.h"
#include "cli/render.h"
#include "cli/terminal_window.h"

namespace {

struct Console {
    std::ostringstream err;
    std::istringstream in;
    TerminalWindow Window(bool errTerminal, bool inTerminal, std::optional<BoxAnswer> preset = std::nullopt) {
        return TerminalWindow(TerminalIo{err, &in, errTerminal, inTerminal, {}, {}}, preset);
    }
};

constexpr const char* kConflict =
    "This software version is already\nprogrammed to the controller flash.\nDo you want to overwrite it ?";

TEST(TerminalWindow, QuestionsAreAnsweredByOptionTerminalOrNo) {
    struct Case {
        const char* name;
        bool inTerminal;
        std::optional<BoxAnswer> preset;
        const char* typed;
        BoxAnswer answer;
        std::streamoff unread;  // input left for later: whether the terminal was read
    } cases[] = {
        {"--yes wins over a terminal", true, BoxAnswer::Yes, "n\n", BoxAnswer::Yes, 2},
        {"--no", true, BoxAnswer::No, "y\n", BoxAnswer::No, 2},
        {"no terminal: No, input untouched", false, std::nullopt, "y\n", BoxAnswer::No, 2},
        {"typed yes", true, std::nullopt, "YES\n", BoxAnswer::Yes, 0},
        {"asked again until clear", true, std::nullopt, "maybe\n\ny\nn\n", BoxAnswer::Yes, 2},
        {"typed no", true, std::nullopt, " n \n", BoxAnswer::No, 0},
        {"end of input: No", true, std::nullopt, "", BoxAnswer::No, 0},
    };
    for (const auto& c : cases) {
        Console con;
        con.in.str(c.typed);
        auto wnd = con.Window(false, c.inTerminal, c.preset);
        EXPECT_EQ(wnd.MessageBox(kConflict, "Version conflict", BoxIcon::Warning, BoxButtons::YesNo), c.answer)
            << c.name;
        con.in.clear();
        const auto pos = con.in.tellg();
        EXPECT_EQ(static_cast<std::streamoff>(std::string(c.typed).size()) - pos, c.unread) << c.name;
        // The box itself is on stderr, caption, colon, text with its line breaks.
        EXPECT_EQ(con.err.str().rfind(std::string("Version conflict: ") + kConflict + "\n", 0), 0u) << c.name;
        ASSERT_EQ(wnd.Boxes().size(), 1u);
        EXPECT_EQ(wnd.Boxes()[0].answer, c.answer);
        EXPECT_EQ(wnd.Boxes()[0].caption, "Version conflict");
    }
}

TEST(TerminalWindow, OkBoxWaitsForEnterOnlyWhenInteractive) {
    Console con;
    con.in.str("\nrest\n");
    auto wnd = con.Window(true, true);
    EXPECT_EQ(wnd.MessageBox("Could not connect to module !\nError Code: 20", "Error message", BoxIcon::Error,
                             BoxButtons::Ok),
              BoxAnswer::Ok);
    std::string left;
    std::getline(con.in, left);
    EXPECT_EQ(left, "rest");

    Console batch;
    batch.in.str("\nrest\n");
    auto wnd2 = batch.Window(false, false);
    wnd2.MessageBox("x", "Error message", BoxIcon::Error, BoxButtons::Ok);
    std::getline(batch.in, left);
    EXPECT_EQ(left, "");
    EXPECT_EQ(batch.err.str(), "Error message: x\n");
}

TEST(TerminalWindow, StatusBecomesOneLinePerChangeWithoutTerminal) {
    Console con;
    auto wnd = con.Window(false, false);
    wnd.SetText(IDC_STATUS, "hidden text");  // not shown yet: no line
    wnd.SetText(IDC_STATUS, "programming controller flash...");
    wnd.ShowControl(IDC_STATUS, true);
    for (int p = 0; p <= 100; p += 10) wnd.SetProgressPos(IDC_PROGRESS, p);
    wnd.SetText(IDC_STATUS, "programming controller flash...      ");  // refresh with the same text
    wnd.SetText(IDC_STATUS, "waiting for controller reset...");
    wnd.ShowControl(IDC_STATUS, false);
    wnd.ShowControl(IDC_STATUS, true);  // shown again in a new run: a line again
    EXPECT_EQ(con.err.str(),
              "programming controller flash...\n"
              "waiting for controller reset...\n"
              "waiting for controller reset...\n");
}

// Off a terminal a long transfer or wait still shows that it goes on: a line
// with the percentage at most once a second, none while nothing moves.
TEST(TerminalWindow, ProgressWithoutTerminalIsALineASecondAtMost) {
    std::ostringstream err;
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    TerminalIo io{err, nullptr, false, false, {}, {}};
    io.now = [&now] { return now; };
    TerminalWindow wnd(io, std::nullopt);
    wnd.SetText(IDC_STATUS, "programming controller flash...");
    wnd.ShowControl(IDC_STATUS, true);
    for (int p = 1; p <= 100; ++p) {  // 100 ms a step: 10 s in all
        now += std::chrono::milliseconds(100);
        wnd.SetProgressPos(IDC_PROGRESS, p);
    }
    wnd.SetProgressPos(IDC_PROGRESS, 0);  // the next step sets the bar back
    wnd.SetText(IDC_STATUS, "waiting for controller reset...");
    now += std::chrono::seconds(60);       // a wait that moves no bar says nothing
    wnd.SetProgressPos(IDC_PROGRESS, 0);
    wnd.SetProgressPos(IDC_PROGRESS, 5);   // a minute after the last line: at once
    now += std::chrono::milliseconds(999);
    wnd.SetProgressPos(IDC_PROGRESS, 6);   // within the second: not yet
    now += std::chrono::milliseconds(1);
    wnd.SetProgressPos(IDC_PROGRESS, 6);   // the second is over: the 6 % not shown yet
    now += std::chrono::seconds(2);
    wnd.SetProgressPos(IDC_PROGRESS, 6);   // the percentage shown last: nothing new
    std::string expected = "programming controller flash...\n";
    for (int p = 10; p <= 100; p += 10) expected += FormatProgressLine("programming controller flash...", 0, 100, p) + "\n";
    expected += "waiting for controller reset...\n";
    expected += FormatProgressLine("waiting for controller reset...", 0, 100, 5) + "\n";
    expected += FormatProgressLine("waiting for controller reset...", 0, 100, 6) + "\n";
    EXPECT_EQ(err.str(), expected);
    EXPECT_EQ(err.str().find('\r'), std::string::npos);
}

// The time left follows the percentage, on a terminal's line as in the
// lines written off one; the status text before the bar stays as it was.
TEST(TerminalWindow, TimeLeftFollowsTheBar) {
    for (bool terminal : {true, false}) {
        SCOPED_TRACE(terminal ? "terminal" : "no terminal");
        std::ostringstream err;
        auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
        TerminalIo io{err, nullptr, terminal, false, {}, {}};
        io.now = [&now] { return now; };
        TerminalWindow wnd(io, std::nullopt);
        wnd.SetText(IDC_STATUS, "programming controller flash...");
        wnd.ShowControl(IDC_STATUS, true);
        wnd.SetProgressText(IDC_PROGRESS, "12 s left");
        now += std::chrono::seconds(2);
        wnd.SetProgressPos(IDC_PROGRESS, 50);
        const std::string bar = FormatProgressLine("programming controller flash...", 0, 100, 50);
        EXPECT_NE(err.str().find(bar + "  12 s left"), std::string::npos) << err.str();
        // Taken away: the next line has the bar alone.
        wnd.SetProgressText(IDC_PROGRESS, "");
        now += std::chrono::seconds(2);
        wnd.SetProgressPos(IDC_PROGRESS, 60);
        const std::string last = FormatProgressLine("programming controller flash...", 0, 100, 60);
        const std::string out = err.str();
        ASSERT_GE(out.size(), last.size());
        EXPECT_NE(out.find(last), std::string::npos) << out;
        EXPECT_EQ(out.find(last + "  "), std::string::npos) << out;
    }
}

// A step that moves no bar (the probe of an empty slot waits for answers
// that never come) still says every ten seconds that it goes on; requests
// call the pump about every 100 ms while they wait.
TEST(TerminalWindow, StepWithoutBarSaysItGoesOnWithoutTerminal) {
    for (const bool terminal : {false, true}) {
        std::ostringstream err;
        auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
        TerminalIo io{err, nullptr, terminal, false, {}, {}};
        io.now = [&now] { return now; };
        TerminalWindow wnd(io, std::nullopt);
        wnd.DispatchPendingMessages();  // no status yet
        wnd.SetText(IDC_STATUS, "search in TQ13B slot 4");
        wnd.ShowControl(IDC_STATUS, true);
        for (int tick = 1; tick <= 250; ++tick) {  // 25 s
            now += std::chrono::milliseconds(100);
            wnd.DispatchPendingMessages();
        }
        wnd.SetText(IDC_STATUS, "search in TQ13B slot 5");
        now += std::chrono::seconds(9);
        wnd.DispatchPendingMessages();  // the new status was shown 9 s ago
        wnd.ShowControl(IDC_STATUS, false);
        now += std::chrono::seconds(60);
        wnd.DispatchPendingMessages();  // nothing shown, nothing said
        if (terminal) {
            EXPECT_EQ(err.str().find(" s)"), std::string::npos) << err.str();
        } else {
            EXPECT_EQ(err.str(), "search in TQ13B slot 4\n"
                                 "search in TQ13B slot 4 (10 s)\n"
                                 "search in TQ13B slot 4 (20 s)\n"
                                 "search in TQ13B slot 5\n");
        }
    }
}

TEST(TerminalWindow, StatusAndProgressShareOneTerminalLine) {
    Console con;
    auto wnd = con.Window(true, false);
    wnd.SetText(IDC_STATUS, "programming controller flash...");
    wnd.ShowControl(IDC_STATUS, true);
    wnd.SetProgressPos(IDC_PROGRESS, 50);
    wnd.SetProgressPos(IDC_PROGRESS, 51);  // a new percentage redraws the line
    wnd.MessageBox("done", "Attention", BoxIcon::Information, BoxButtons::Ok);
    const std::string out = con.err.str();
    EXPECT_EQ(out.find('\n'), out.find("\nAttention: done\n")) << out;  // the line ends before the box
    EXPECT_NE(out.find("\rprogramming controller flash... [##########----------]  50%\x1b[K"), std::string::npos);
    EXPECT_NE(out.find("\rprogramming controller flash... [##########----------]  51%\x1b[K"), std::string::npos);
}

TEST(TerminalWindow, ControlsStartAsTheDialogTemplateHasThem) {
    Console con;
    auto wnd = con.Window(false, false);
    for (int id : {IDC_CONNECT, IDC_VERSION, IDC_UPDATE, IDC_SLOT_GROUP, IDC_SLOT9_VERSION})
        EXPECT_FALSE(wnd.IsControlEnabled(id)) << id;
    for (int id : {IDC_HINT1, IDC_STATUS, IDC_VERSION_LABEL, IDC_IP_GROUP, IDC_IP4})
        EXPECT_FALSE(wnd.IsControlVisible(id)) << id;
    for (int id : {IDC_EXIT, IDC_COM1, IDC_LOWSPEED, IDC_BASE_UNIT, IDC_TFTP, IDC_COM_PORT}) {
        EXPECT_TRUE(wnd.IsControlEnabled(id)) << id;
        EXPECT_TRUE(wnd.IsControlVisible(id)) << id;
        EXPECT_FALSE(wnd.GetCheck(id)) << id;
    }
}

TEST(TerminalWindow, ListsKeepTheirSelectionOnDelete) {
    Console con;
    auto wnd = con.Window(false, false);
    wnd.AddListEntry(IDC_COM_PORT, "SelectCom");
    wnd.AddListEntry(IDC_COM_PORT, "Com 1");
    wnd.AddListEntry(IDC_COM_PORT, "Com 5");
    wnd.SetListSelection(IDC_COM_PORT, 2);
    wnd.DeleteListEntry(IDC_COM_PORT, 0);
    EXPECT_EQ(wnd.ListEntry(IDC_COM_PORT, wnd.GetListSelection(IDC_COM_PORT)), "Com 5");
    wnd.DeleteListEntry(IDC_COM_PORT, 1);
    EXPECT_EQ(wnd.GetListSelection(IDC_COM_PORT), -1);
    wnd.SetListSelection(IDC_COM_PORT, 7);
    EXPECT_EQ(wnd.GetListSelection(IDC_COM_PORT), -1);
    EXPECT_EQ(wnd.ListEntry(IDC_COM_PORT, 7), "");
}

TEST(CliRender, ProgressLine) {
    struct Case {
        const char* status;
        int lower, upper, pos;
        const char* line;
    } cases[] = {
        {"programming controller flash...         ", 0, 100, 0, "programming controller flash... [--------------------]   0%"},
        {"waiting for controller reset...", 0, 100, 100, "waiting for controller reset... [####################] 100%"},
        {"", 0, 100, 35, "[#######-------------]  35%"},
        {"x", 0, 100, 150, "x [####################] 100%"},
        {"x", 0, 100, -5, "x [--------------------]   0%"},
        {"x", 10, 20, 15, "x [##########----------]  50%"},
        {"x", 5, 5, 5, "x [--------------------]   0%"},
        {"cmd: a-very-long-command-line-that-would-push-the-bar-off-the-terminal", 0, 100, 50,
         "cmd: a-very-long-command-line-that-would-push... [##########----------]  50%"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatProgressLine(c.status, c.lower, c.upper, c.pos), c.line);
}

TEST(CliRender, BoxKeepsLineBreaksAndEndsWithOne) {
    EXPECT_EQ(FormatBox("Error message", "Could not connect to module !\nError Code: 20"),
              "Error message: Could not connect to module !\nError Code: 20\n");
    EXPECT_EQ(FormatBox("Question", "a\n"), "Question: a\n");
}

// Text from a device or a file name reaches the terminal with every byte a
// terminal would act on, and every byte that is no UTF-8, escaped.
TEST(CliRender, ControlAndInvalidBytesAreEscaped) {
    struct Case {
        std::string text;
        bool keepLineBreaks;
        std::string shown;
    } cases[] = {
        {"TR49M1.10", false, "TR49M1.10"},
        {"\x1b]0;owned\x07\x1b[2J", true, "\\x1B]0;owned\\x07\\x1B[2J"},
        {"a\nb\tc\rd", true, "a\nb\tc\\x0Dd"},
        {"a\nb\tc", false, "a\\x0Ab\\x09c"},
        {"del\x7f", false, "del\\x7F"},
        {"Gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80", false, "Gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"csi\xc2\x9b" "2J", false, "csi\\xC2\\x9B2J"},               // C1 control in UTF-8
        {"bad\xff\xfe", false, "bad\\xFF\\xFE"},                      // no UTF-8 at all
        {"cut\xe2\x82", false, "cut\\xE2\\x82"},                      // sequence cut short
        {"over\xc0\xaf", false, "over\\xC0\\xAF"},                    // overlong '/'
        {"sur\xed\xa0\x80", false, "sur\\xED\\xA0\\x80"},             // surrogate
        {"big\xf4\x90\x80\x80", false, "big\\xF4\\x90\\x80\\x80"},    // beyond U+10FFFF
    };
    for (const auto& c : cases) EXPECT_EQ(ShowableText(c.text, c.keepLineBreaks), c.shown) << c.shown;
    EXPECT_EQ(FormatBox("Error message", "TFTP-Socket error 0: \x1b[2J !\nTFTP-Error Code: 2013"),
              "Error message: TFTP-Socket error 0: \\x1B[2J !\nTFTP-Error Code: 2013\n");
    // A long status is cut between characters.
    const std::string line = FormatProgressLine(std::string(44, 'a') + "\xc3\xbc\xc3\xbc" "b", 0, 100, 0);
    EXPECT_EQ(line.substr(0, 48), std::string(44, 'a') + "... ");
}

}  // namespace
