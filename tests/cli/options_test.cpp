/*
 * Feeds whole command lines through ParseCliOptions and checks what comes back. Words cuts a line
 * into the argument vector, the parser fills a CliOptions and an error string, and its return
 * value says whether the line was accepted. Accepted lines are checked field by field, while
 * rejected ones must leave a message. The usage text is checked separately, by searching it for
 * the words a user has to find there.
 */
#include <gtest/gtest.h>

#include "cli/options.h"

namespace {

// Cuts at spaces only and drops empty pieces, so "a  b" gives two words and "" gives an empty
// vector, which stands for a call without arguments. There is no quoting: an argument in these
// tests cannot contain a space.
std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> words;
    std::string w;
    for (char c : line) {
        if (c == ' ') {
            if (!w.empty()) words.push_back(w);
            w.clear();
        } else {
            w += c;
        }
    }
    // No space follows the last word, so the loop has not stored it yet; "update --port 3" would
    // otherwise lose its "3".
    if (!w.empty()) words.push_back(w);
    return words;
}

// One CliOptions object goes through all the parses, so a field expected to be empty further down
// also shows that values of an earlier line do not linger.
TEST(CliOptions, ParsesEveryOption) {
    CliOptions o;
    std::string error;
    // Values come in both spellings, as the next word and after '='. In "--com=12=/dev/ttyUSB0"
    // the first '=' ends the option name and the second parts number 12 from its path.
    ASSERT_TRUE(ParseCliOptions(Words("update --port 3 --com 1=/dev/pts/7 --com=12=/dev/ttyUSB0 --lowspeed "
                                      "--program-dir /opt/tree --version TR49M1.05 --yes"),
                                o, error))
        << error;
    EXPECT_EQ(o.command, CliCommand::Update);
    EXPECT_EQ(o.port, 3u);
    // An assertion that stops the test, because the next lines index both entries.
    ASSERT_EQ(o.comMaps.size(), 2u);
    EXPECT_EQ(o.comMaps[0], (std::pair<unsigned, std::string>{1, "/dev/pts/7"}));
    EXPECT_EQ(o.comMaps[1], (std::pair<unsigned, std::string>{12, "/dev/ttyUSB0"}));
    EXPECT_TRUE(o.lowSpeed);
    EXPECT_FALSE(o.baseUnit);
    EXPECT_EQ(o.programDir, "/opt/tree");
    EXPECT_EQ(o.version, "TR49M1.05");
    EXPECT_EQ(o.answer, BoxAnswer::Yes);
    EXPECT_FALSE(o.noVerify);

    ASSERT_TRUE(ParseCliOptions(Words("update --port 3 --no-verify"), o, error)) << error;
    EXPECT_TRUE(o.noVerify);
    ASSERT_TRUE(ParseCliOptions(Words("fleet --tftp 127.0.0.2 --no-verify"), o, error)) << error;
    EXPECT_TRUE(o.noVerify);
    EXPECT_FALSE(ParseCliOptions(Words("connect --port 3 --no-verify"), o, error));
    EXPECT_EQ(error, "--no-verify belongs to the update and fleet commands");

    ASSERT_TRUE(ParseCliOptions(Words("connect --tftp 127.0.0.2 --no"), o, error)) << error;
    EXPECT_EQ(o.command, CliCommand::Connect);
    // Must hold before the dereference below. The octets are compared as four strings, not as
    // numbers.
    ASSERT_TRUE(o.tftp);
    EXPECT_EQ(*o.tftp, (std::array<std::string, 4>{"127", "0", "0", "2"}));
    EXPECT_EQ(o.answer, BoxAnswer::No);
    // The lines before gave port 3; it has to be gone now that the target is a network address.
    EXPECT_FALSE(o.port);

    ASSERT_TRUE(ParseCliOptions(Words("connect --device /tmp/tty --base-unit"), o, error)) << error;
    EXPECT_EQ(o.device, "/tmp/tty");
    EXPECT_TRUE(o.baseUnit);
    // Empty is a third state besides Yes and No: neither option was given, although the parse
    // before had set No.
    EXPECT_FALSE(o.answer);

    // Repeated --skip-slot options add up in the order given, and slot 9 is the highest number
    // allowed.
    ASSERT_TRUE(ParseCliOptions(Words("update --port 2 --base-unit --slot 3=TQ42_1.10 --skip-slot 1 --skip-slot 9"),
                                o, error))
        << error;
    EXPECT_EQ(o.slotVersions, (std::vector<std::pair<unsigned, std::string>>{{3, "TQ42_1.10"}}));
    EXPECT_EQ(o.skippedSlots, (std::vector<unsigned>{1, 9}));

    ASSERT_TRUE(ParseCliOptions(Words("ports"), o, error)) << error;
    EXPECT_EQ(o.command, CliCommand::Ports);
    // Help is accepted without a command, unlike the empty line among the rejected cases.
    ASSERT_TRUE(ParseCliOptions(Words("--help"), o, error)) << error;
    EXPECT_TRUE(o.help);
    for (const char* line : {"version", "-V"}) {
        ASSERT_TRUE(ParseCliOptions(Words(line), o, error)) << error;
        EXPECT_EQ(o.command, CliCommand::Version) << line;
    }
}

TEST(CliOptions, RejectsUsageErrors) {
    // The check below cannot tell which rule refused a line, so a new case should break just one.
    // "connect --port 1 --base-unit --skip-slot 2", for example, has its port and base unit in
    // order, which leaves the command as the reason.
    const char* cases[] = {
        "",                                       // no command
        "flash --port 1",                         // unknown command
        "update",                                 // no target
        "connect --port 0",                       // COM numbers start at 1
        "connect --port 100",                     // and end at 99
        "connect --port 1x",                      //
        "connect --port",                         // value missing
        "connect --port 1 --device /dev/ttyS0",   // two targets
        "connect --port 1 --tftp 127.0.0.1",      //
        "connect --tftp 127.0.0",                 // three octets
        "connect --tftp 127.0.0.256",             // octet out of range
        "connect --tftp 127.0..1",                //
        "connect --tftp 127.0.0.1.5",             //
        "connect --tftp 1270.0.0.1",              // four digits
        "connect --tftp 127.0.0.1 --base-unit",   // network and base unit
        "connect --port 1 --com 1",               // mapping without path
        "connect --port 1 --com x=/dev/ttyS0",    //
        "connect --port 1 --version A1.00",       // version belongs to update
        "update --port 1 --yes --no",             // contradicting answers
        "update --port 1 --frobnicate",           // unknown option
        "update --port 1 --lowspeed=1",           // flags take no value
        "update connect --port 1",                // two commands
        "update --port 1 --slot 2=A1.00",         // slots need the base unit
        "connect --port 1 --base-unit --skip-slot 2",  // and the update command
        "update --port 1 --base-unit --slot 10=A",     // slots 1 to 9
        "update --port 1 --base-unit --slot 2=",       //
        "update --port 1 --base-unit --skip-slot 0",   //
        "update --port 1 --base-unit --version A1.00", // versions per slot there
        "version --port 1",                            // the program's version takes nothing
        "update --port 1 -V",                          // nor is it an option of another command
        "update --port 1 --version",                   // the firmware entry needs its name
    };
    for (const char* line : cases) {
        CliOptions o;
        std::string error;
        EXPECT_FALSE(ParseCliOptions(Words(line), o, error)) << "accepted: '" << line << "'";
        // Only the presence of a message is required, so its wording can change without touching
        // this table.
        EXPECT_FALSE(error.empty()) << line;
    }
}

TEST(CliOptions, UsageNamesEveryOption) {
    const std::string usage = CliUsage();
    for (const char* opt : {"ports", "connect", "update", "--port", "--com", "--device", "--tftp", "--base-unit",
                            "--lowspeed", "--program-dir", "--version", "--slot", "--skip-slot", "--yes", "--no", "--help",
                            "RESULT"}) {
        // A plain substring search: order and layout of the usage text are free, and npos means
        // the word is absent.
        EXPECT_NE(usage.find(opt), std::string::npos) << opt;
    }
}

}  // namespace
