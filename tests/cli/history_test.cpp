// The update history: its line format, appends from many processes at once,
// the record the update command leaves (also when the history cannot be
// written), and the history and check commands.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "app/update_history.h"
#include "cli/history_command.h"
#include "common/json.h"
#include "common/sha256.h"
#include "tests/cli/process.h"
#include "tests/support/pty.h"
#include "tests/support/temp_tree.h"

namespace {

// A complete data file that the check command accepts without output: module type, two comment
// lines, one data record and the end record. The checksum must fit the record: in hex,
// 04+01+02+03+04 = 0E, and 100 - 0E = F2. Change a data byte and the last byte has to follow, or
// both check tests report extra problems.
const std::string kHistoryGood = "TR49M\n;\n;\n:0400000001020304F2\n:00000001FF\n";

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty list, so a missing history shows up as a wrong line
// count. A last line without a newline is still returned, and a final newline adds no empty entry;
// the cut-line test relies on both.
std::vector<std::string> ReadLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// Shared by the round trip, table and huge-cell tests, which compare against literal text.
// Changing a value here means changing the expected table output too.
HistoryEntry SampleEntry() {
    HistoryEntry e;
    e.time = "2026-12-15T10:20:30Z";
    e.frontEnd = "terminal";
    e.mode = "base-unit";
    e.port = "COM 1";
    e.device = "/dev/ttyUSB0";
    e.before = "TQ13A   V2.22";
    // A quote, a backslash, a newline and a tab: the characters JSON has to escape, and two that
    // would break a one-line table row.
    e.after = "TQ13A \"V2.22\"\\\n\t";
    e.file = "";
    // The huge-result test searches the formatted line for this very number in order to replace
    // it, so it must stay 27.
    e.result = 27;
    e.verdict = "failed";
    e.verified = true;  // not a combination a run writes: the round trip must keep both as given
    e.kept = "slot 1 fpga: the module's 1.07 kept, newer than the file's";
    e.error = "Connect to bootloader failed ... !\nError Code: 27";
    e.durationMs = 61234;
    e.estimatedMs = 48000;
    // The first slot has a file and a hash, the second has neither, so both forms of a slot line
    // in the table are covered.
    e.slotList = {{1, "TQ424", "Ver.: 1.05", "TQ424_/TQ4241.10", std::string(64, 'a'), "updated"},
               {2, "TQ40C", "Ver.: 2.21", "", "", "failed"}};
    return e;
}

// Formats, parses and formats again. Equal lines prove that the parser loses nothing the formatter
// writes; the single field checks then catch a field that the formatter itself would leave out.
TEST(HistoryLine, RoundTripsEveryField) {
    const HistoryEntry e = SampleEntry();
    const std::string line = FormatHistoryLine(e);
    // The history holds one entry per line, so the newlines inside after and error must come out
    // escaped. A raw one would split the entry in two.
    EXPECT_EQ(line.find('\n'), std::string::npos);
    std::string error;
    const auto back = ParseHistoryLine(line, error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(FormatHistoryLine(*back), line);
    EXPECT_EQ(back->after, e.after);
    EXPECT_EQ(back->result, 27);
    EXPECT_EQ(back->verdict, "failed");
    EXPECT_EQ(back->kept, e.kept);
    EXPECT_TRUE(back->verified);
    EXPECT_EQ(back->durationMs, 61234);
    EXPECT_EQ(back->estimatedMs, 48000);
    // A run that made no estimate writes none (0 would read as "instant").
    HistoryEntry unestimated = e;
    // The text is searched for the key itself, because a parsed entry could not tell a missing
    // estimate from a written 0.
    unestimated.estimatedMs = 0;
    EXPECT_EQ(FormatHistoryLine(unestimated).find("estimatedMs"), std::string::npos);
    ASSERT_EQ(back->slotList.size(), 2u);
    EXPECT_EQ(back->slotList[1].state, "failed");

    // A device answer that is no UTF-8 still makes a line any JSON reader takes.
    HistoryEntry odd = e;
    // The length is given because the text is 11 characters plus two odd bytes: FF can't occur in
    // UTF-8, and 01 is a control character that JSON strings may not hold raw.
    odd.before = std::string("TR49M V1.05\xff\x01", 13);
    EXPECT_TRUE(json::Parse(FormatHistoryLine(odd)));

    // In order: nothing at all, JSON that is no object, an object without a time, a time that is
    // no string, an object cut off before its brace, and plain text. A time given as a string is
    // thus the least an entry must have.
    for (const char* bad : {"", "[]", "{\"result\":0}", "{\"time\":3}", "{\"time\":\"x\"", "not json"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(ParseHistoryLine(bad, error));
        EXPECT_FALSE(error.empty());
    }
}

TEST(HistoryFile, DefaultPathFollowsXdgStateHome) {
    const char* savedState = std::getenv("XDG_STATE_HOME");
    // Copied at once, because a later setenv may overwrite or free the text that getenv pointed
    // to.
    const std::string saved = savedState ? savedState : "";
    const char* savedHome = std::getenv("HOME");
    const std::string home = savedHome ? savedHome : "";
    ::setenv("XDG_STATE_HOME", "/var/tmp/state", 1);
    EXPECT_EQ(DefaultHistoryPath(), "/var/tmp/state/trtqupdate/history.jsonl");
    ::setenv("HOME", "/home/tech", 1);
    ::setenv("XDG_STATE_HOME", "relative/state", 1);  // not absolute: ignored
    // The relative value falls back to HOME, just as an unset variable does below. Using it would
    // make the place of the history depend on the current directory.
    EXPECT_EQ(DefaultHistoryPath(), "/home/tech/.local/state/trtqupdate/history.jsonl");
    ::unsetenv("XDG_STATE_HOME");
    EXPECT_EQ(DefaultHistoryPath(), "/home/tech/.local/state/trtqupdate/history.jsonl");
    // The variable is unset at this point, so it needs restoring only if it existed before.
    // Without this, later tests in the same process would see a changed environment.
    if (savedState) ::setenv("XDG_STATE_HOME", saved.c_str(), 1);
    // HOME was overwritten above, so unlike XDG_STATE_HOME it also has to be removed again if it
    // was not set before.
    if (savedHome) {
        ::setenv("HOME", home.c_str(), 1);
    } else {
        ::unsetenv("HOME");
    }
}

TEST(HistoryFile, MakesPrivateDirectoriesAndFile) {
    TempTree tree;
    // Neither state nor trtqupdate exists yet, so the first append has to make both folders as
    // well as the file.
    const std::string path = tree.Path("state/trtqupdate/history.jsonl");
    std::string error;
    ASSERT_TRUE(AppendHistoryLine(path, "{\"time\":\"a\"}", error)) << error;
    // The second append finds everything in place and must add to the file, not start it anew.
    ASSERT_TRUE(AppendHistoryLine(path, "{\"time\":\"b\"}", error)) << error;
    EXPECT_EQ(ReadLines(path), (std::vector<std::string>{"{\"time\":\"a\"}", "{\"time\":\"b\"}"}));
    struct stat st{};
    ASSERT_EQ(::stat(tree.Path("state").c_str(), &st), 0);
    // The mask removes the file type bits that st_mode also carries, leaving the permissions: here
    // access for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(tree.Path("state/trtqupdate").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(HistoryFile, UnwritablePlacesAreReportedNotThrown) {
    TempTree tree;
    tree.MakeFile("plain", "x");
    tree.MakeDir("dir.jsonl");
    std::string error;
    // Here a regular file stands where a folder is needed, so the folder cannot be made. The
    // message has to name the path, as that is what the user can act on.
    EXPECT_FALSE(AppendHistoryLine(tree.Path("plain/history.jsonl"), "{}", error));
    EXPECT_NE(error.find("plain"), std::string::npos) << error;
    // Emptied so that the text checked next can only come from the second call.
    error.clear();
    EXPECT_FALSE(AppendHistoryLine(tree.Path("dir.jsonl"), "{}", error));
    EXPECT_NE(error.find("dir.jsonl"), std::string::npos) << error;
}

// A line cut short (full disk, a copy broken off) keeps its own line: the
// next run's line starts on a new one, so only the fragment is malformed.
TEST(HistoryFile, LineAfterACutLineStartsOnANewLine) {
    TempTree tree;
    const std::string path = tree.Path("history.jsonl");
    // The second line lacks its closing quote, its brace and the newline. An append that simply
    // wrote at the end would glue its entry to the fragment, and both would be lost to the parser.
    tree.MakeFile("history.jsonl", "{\"time\":\"a\"}\n{\"time\":\"b");
    std::string error;
    ASSERT_TRUE(AppendHistoryLine(path, "{\"time\":\"c\"}", error)) << error;
    // The file now ends in a newline again, so this append must not put in another one; an extra
    // blank line would show up in the list below.
    ASSERT_TRUE(AppendHistoryLine(path, "{\"time\":\"d\"}", error)) << error;
    EXPECT_EQ(ReadLines(path), (std::vector<std::string>{"{\"time\":\"a\"}", "{\"time\":\"b", "{\"time\":\"c\"}",
                                                         "{\"time\":\"d\"}"}));
}

// A history that is no regular file is refused at once: a FIFO (with or
// without a reader) would hold the run, a folder or a device is no history.
TEST(HistoryFile, HistoryThatIsNoRegularFileIsRefusedAtOnce) {
    TempTree tree;
    tree.MakeInstead("fifo", TempTree::NotAFile::Fifo);
    tree.MakeInstead("read-fifo", TempTree::NotAFile::Fifo);
    // O_NONBLOCK lets the read end open although there is no writer. With a reader present,
    // opening the FIFO for writing would succeed even without blocking, so only a look at the file
    // type can refuse this one.
    const int reader = ::open(tree.Path("read-fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    tree.MakeDir("folder");
    // /dev/null takes writes without complaint, so an append that went by write errors alone would
    // count the lost line as recorded.
    for (const std::string& path : {tree.Path("fifo"), tree.Path("read-fifo"), tree.Path("folder"), std::string("/dev/null")}) {
        SCOPED_TRACE(path);
        std::string error;
        // The steady clock is used because a change of the system time during the test must not
        // alter the measured span.
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(AppendHistoryLine(path, "{}", error));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        EXPECT_EQ(error, path + ": not a regular file");
    }
    // The read end does not block: read gives 0 when no writer has the FIFO open and -1 when one
    // does but sent nothing. Only a result of 1 means that a byte went in.
    char byte = 0;
    EXPECT_LE(::read(reader, &byte, 1), 0) << "nothing went into the FIFO";
    ::close(reader);
}

// Several processes append lines of many sizes at once (as fleet children
// do): every line must come out whole and once.
TEST(HistoryFile, ConcurrentAppendsNeverInterleave) {
    TempTree tree;
    const std::string path = tree.Path("history.jsonl");
    constexpr int kWriters = 6;
    constexpr int kLines = 400;
    // All writers start together: each waits until the parent closes the pipe.
    int gate[2];
    // Made before the forks so that all children inherit it. Without a common start, the first
    // writers could be finished before the last one is even forked, and little would overlap.
    ASSERT_EQ(::pipe(gate), 0);
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(gate[1]);
            char byte;
            // No byte is ever sent: read blocks while a write end is open and returns 0 once the
            // last one is closed. That is why the child closes its own copy of gate[1] first;
            // holding it, the child would wait for itself.
            while (::read(gate[0], &byte, 1) > 0) {
            }
            for (int i = 0; i < kLines; ++i) {
                HistoryEntry e;
                e.time = std::to_string(w) + "/" + std::to_string(i);
                // The length runs from 50 to 6049 bytes and, like the letter, follows from w and i
                // alone, so the parent can work out what each line should hold. For w = 3 and i =
                // 17: 17 * 997 + 93 = 17042, modulo 6000 is 5042, plus 50 gives 5092 times 'd'.
                e.before = std::string(static_cast<size_t>(50 + (i * 997 + w * 31) % 6000), static_cast<char>('a' + w));
                std::string error;
                // The child leaves through _exit so that it neither returns into the test runner
                // nor runs the exit handlers and buffered output copied from the parent. Status 1
                // tells the parent that an append failed.
                if (!AppendHistoryLine(path, FormatHistoryLine(e), error)) ::_exit(1);
            }
            ::_exit(0);
        }
        children.push_back(pid);
    }
    ::close(gate[0]);
    ::close(gate[1]);
    for (pid_t pid : children) {
        int status = 0;
        // All writers must have ended before the file is read, or the line count would depend on
        // timing.
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::map<std::string, int> seen;
    const auto lines = ReadLines(path);
    // 6 writers times 400 lines make 2400. A torn line changes this count or fails to parse below.
    EXPECT_EQ(lines.size(), static_cast<size_t>(kWriters * kLines));
    for (const std::string& line : lines) {
        std::string error;
        const auto e = ParseHistoryLine(line, error);
        ASSERT_TRUE(e) << error << " in a line of " << line.size() << " bytes";
        // The time field carries the writer and line number, as in "3/17", from which the expected
        // text is rebuilt. A line mixed from two writers would have the wrong length or letters.
        const int w = std::stoi(e->time.substr(0, e->time.find('/')));
        const int i = std::stoi(e->time.substr(e->time.find('/') + 1));
        EXPECT_EQ(e->before, std::string(static_cast<size_t>(50 + (i * 997 + w * 31) % 6000), static_cast<char>('a' + w)));
        ++seen[e->time];
    }
    // 2400 lines in all and 2400 different keys together mean that none is missing and none is
    // doubled.
    EXPECT_EQ(seen.size(), static_cast<size_t>(kWriters * kLines));
}

// ---- the history command ------------------------------------------------------

struct CommandOutput {
    int status;
    std::string out;
    std::string err;
};

// Runs the command inside the test process, but through the real option parser, so the arguments
// are checked as on a command line. Both streams are caught separately, since warnings must not
// get into the table or the JSON.
CommandOutput History(const std::vector<std::string>& args) {
    CliOptions options;
    std::string error;
    std::vector<std::string> all = {"history"};
    all.insert(all.end(), args.begin(), args.end());
    // EXPECT rather than ASSERT, because ASSERT returns without a value and so works only in
    // functions returning void.
    EXPECT_TRUE(ParseCliOptions(all, options, error)) << error;
    std::ostringstream out, err;
    const int status = RunHistoryCommand(options, out, err);
    return {status, out.str(), err.str()};
}

TEST(HistoryCommand, TableJsonFiltersAndMalformedLines) {
    TempTree tree;
    const std::string path = tree.Path("h.jsonl");
    HistoryEntry a;
    a.time = "2026-12-14T08:00:00Z";
    a.frontEnd = "window";
    a.mode = "serial";
    a.port = "COM 1";
    a.device = "/dev/ttyUSB0";
    a.before = "TR49M V1.05";
    a.after = "TR49M V1.05";
    a.file = "TR49M_1/TR49M1.10";
    a.result = 0;
    a.durationMs = 12345;
    HistoryEntry b = SampleEntry();
    b.time = "2026-12-15T09:00:00Z";
    HistoryEntry c;
    c.time = "2026-12-15T11:00:00Z";
    c.frontEnd = "terminal";
    c.mode = "network";
    c.device = "127.0.0.2";
    c.before = "TR49M V1.05";
    c.after = "TR49M V1.05";
    c.file = "TR49M_6/TR49M1.10";
    c.result = 2012;
    c.error = "TFTP-Error: no answer\nTFTP-Error Code: 2012";
    c.durationMs = 4000;
    // The file has six lines: entry a, a broken one, entry b, a blank one, an object without a
    // time, and entry c. The broken and the timeless line lie between good ones to show that
    // reading goes on after them.
    tree.MakeFile("h.jsonl", FormatHistoryLine(a) + "\n{\"time\":\n" + FormatHistoryLine(b) + "\n\n" +
                                 "{\"no time\":1}\n" + FormatHistoryLine(c) + "\n");

    const CommandOutput all = History({"--history", path});
    EXPECT_EQ(all.status, 0);
    EXPECT_EQ(all.err, path + ":2: malformed history line skipped: unexpected end of text at offset 8\n" + path +
                           ":5: malformed history line skipped: no \"time\"\n");
    // The exact text fixes the layout: columns as wide as their widest cell, "-" for an empty
    // file, and only the first line of an error. Durations change form with size: 12345 ms reads
    // 12.3 s and 61234 ms reads 1:01 min. Control characters appear as \x0A and \x09, while quotes
    // and backslashes stay as they are.
    EXPECT_EQ(all.out,
              "Time                  Front end  Device              Before         After                   File          "
              "     Result  Duration\n"
              "2026-12-14T08:00:00Z  window     COM 1 /dev/ttyUSB0  TR49M V1.05    TR49M V1.05             TR49M_1/TR49M1"
              ".10  0       12.3 s\n"
              "2026-12-15T09:00:00Z  terminal   COM 1 /dev/ttyUSB0  TQ13A   V2.22  TQ13A \"V2.22\"\\\\x0A\\x09  -   "
              "               27      1:01 min\n"
              "    error: Connect to bootloader failed ... !\n"
              "    slot 1 TQ424 Ver.: 1.05 -> TQ424_/TQ4241.10: updated\n"
              "    slot 2 TQ40C Ver.: 2.21: failed\n"
              "2026-12-15T11:00:00Z  terminal   127.0.0.2           TR49M V1.05    TR49M V1.05             TR49M_6/TR49M1"
              ".10  2012    4.0 s\n"
              "    error: TFTP-Error: no answer\n");

    // A bare date counts from the start of that day: b at 09:00 and c at 11:00 stay, and a from
    // the day before goes.
    const CommandOutput since = History({"--history", path, "--since", "2026-12-15", "--json"});
    const auto array = json::Parse(since.out);
    ASSERT_TRUE(array) << since.out;
    ASSERT_EQ(array->array.size(), 2u);
    EXPECT_EQ(array->array[0].StringOr("time"), b.time);
    EXPECT_EQ(array->array[1].IntOr("result", -1), 2012);

    // With a time of day the limit falls between b and c, so only c is left.
    const CommandOutput later = History({"--history", path, "--since", "2026-12-15T10:00Z", "--json"});
    ASSERT_TRUE(json::Parse(later.out));
    EXPECT_EQ(json::Parse(later.out)->array.size(), 1u);

    // The filter matches part of the device: ttyUSB0 finds a and b, stored as /dev/ttyUSB0, but
    // not the network address of c.
    const CommandOutput device = History({"--history", path, "--device", "ttyUSB0", "--json"});
    ASSERT_TRUE(json::Parse(device.out));
    EXPECT_EQ(json::Parse(device.out)->array.size(), 2u);

    // A line written by something else must not reach the terminal raw.
    HistoryEntry hostile;
    // Escape sequences: this one would set the window title of a terminal, the next would clear
    // its screen. Both pass the parser, which wants only a string for the time, so the table
    // output has to make them harmless to print.
    hostile.time = "\x1b]0;owned\x07";
    hostile.frontEnd = "\x1b[2J";
    tree.MakeFile("hostile.jsonl", FormatHistoryLine(hostile) + "\n");
    const CommandOutput shown = History({"--history", tree.Path("hostile.jsonl")});
    EXPECT_EQ(shown.out.find('\x1b'), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("\\x1B]0;owned\\x07"), std::string::npos) << shown.out;

    // A missing history is an empty one and no error, as before the first update. With --json the
    // output must still be a valid array.
    const CommandOutput none = History({"--history", tree.Path("missing.jsonl"), "--json"});
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.out, "[]\n");
}

// A line of any size gives a table of bounded width; --json keeps every byte.
// A result beyond 32 bits is shown as written, not wrapped (2^32 would read 0).
TEST(HistoryCommand, HugeCellsAreCutAndHugeResultsKept) {
    TempTree tree;
    HistoryEntry e = SampleEntry();
    e.before = std::string(1 << 20, 'B');
    // A control byte takes four characters in the table (\x01), so a limit applied before escaping
    // would let this cell grow to four times its size.
    e.file = std::string(200000, '\x01');
    e.error = std::string(300000, 'E') + "\nError Code: 27";
    e.slotList[0].file = std::string(500000, 'F');
    // Results as another writer may have stored them.
    const auto withResult = [](const HistoryEntry& entry, const std::string& result) {
        std::string line = FormatHistoryLine(entry);
        const size_t at = line.find("\"result\":27");
        EXPECT_NE(at, std::string::npos);
        // 11 is the length of "result":27 with its quotes, so the old number is replaced whole and
        // the comma or brace after it stays.
        return line.replace(at, 11, "\"result\":" + result);
    };
    // The first number is 2^32. The second is 2^53 + 1, the smallest positive whole number a
    // double cannot hold: read through one, it would come back as 9007199254740992.
    tree.MakeFile("h.jsonl", withResult(e, "4294967296") + "\n" + withResult(SampleEntry(), "9007199254740993") + "\n");

    const CommandOutput table = History({"--history", tree.Path("h.jsonl")});
    EXPECT_EQ(table.status, 0);
    EXPECT_EQ(table.err, "");
    // A header and two entries, each with an error line and two slot lines, make nine lines. The
    // limit on the total and the limit per line below catch different growth: many lines or one
    // long one.
    EXPECT_LT(table.out.size(), 2000u) << table.out.substr(0, 2000);
    std::istringstream lines(table.out);
    std::string line;
    while (std::getline(lines, line)) EXPECT_LE(line.size(), 400u) << line.substr(0, 400);
    // The dots tell the reader that the cell was cut and is not the full value.
    EXPECT_NE(table.out.find(std::string(37, 'B') + "..."), std::string::npos) << table.out;
    // The blanks on both sides belong to the check: they show that the number fills its cell whole
    // and is not part of a longer one.
    EXPECT_NE(table.out.find("  4294967296  "), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("  9007199254740993  "), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("    error: EEEE"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("    slot 1 TQ424 Ver.: 1.05 -> FFFF"), std::string::npos) << table.out;

    const CommandOutput all = History({"--history", tree.Path("h.jsonl"), "--json"});
    const auto array = json::Parse(all.out);
    ASSERT_TRUE(array);
    ASSERT_EQ(array->array.size(), 2u);
    // The cut belongs to the table alone. Programs that read the JSON get the full text back,
    // including the 200000 control bytes of the file name.
    EXPECT_EQ(array->array[0].StringOr("before"), e.before);
    EXPECT_EQ(array->array[0].StringOr("file"), e.file);
    EXPECT_EQ(array->array[0].StringOr("error"), e.error);
    EXPECT_EQ(array->array[0].IntOr("result", -1), 4294967296LL);
    EXPECT_EQ(array->array[1].IntOr("result", -1), 9007199254740993LL);
}

TEST(HistoryOptions, BelongToTheirCommands) {
    // Each row is a command line and the exact message it must give. The leap day rows cover the
    // whole rule: 2028 and 2000 have a 29 February, while 2026 does not and 2100, divisible by 100
    // but not by 400, does not either.
    const struct {
        std::vector<std::string> args;
        const char* error;  // nullptr: accepted
    } cases[] = {
        {{"history"}, nullptr},
        {{"history", "--json", "--since", "2026-12-15", "--device", "ttyUSB", "--history", "/tmp/h"}, nullptr},
        {{"history", "--since", "2026-12-15T10:00:05Z"}, nullptr},
        {{"history", "--since", "yesterday"}, "--since wants a UTC date YYYY-MM-DD[THH:MM[:SS]], not 'yesterday'"},
        // The right shape is not enough: the date must exist.
        {{"history", "--since", "2026-13-45"}, "--since wants a UTC date YYYY-MM-DD[THH:MM[:SS]], not '2026-13-45'"},
        {{"history", "--since", "2026-00-10"}, "--since wants a UTC date YYYY-MM-DD[THH:MM[:SS]], not '2026-00-10'"},
        {{"history", "--since", "2026-04-31"}, "--since wants a UTC date YYYY-MM-DD[THH:MM[:SS]], not '2026-04-31'"},
        {{"history", "--since", "2026-02-29"}, "--since wants a UTC date YYYY-MM-DD[THH:MM[:SS]], not '2026-02-29'"},
        {{"history", "--since", "2100-02-29"}, "--since wants a UTC date YYYY-MM-DD[THH:MM[:SS]], not '2100-02-29'"},
        {{"history", "--since", "2026-12-00"}, "--since wants a UTC date YYYY-MM-DD[THH:MM[:SS]], not '2026-12-00'"},
        {{"history", "--since", "2026-12-15T24:00"}, "--since wants a UTC date YYYY-MM-DD[THH:MM[:SS]], not '2026-12-15T24:00'"},
        {{"history", "--since", "2026-12-15T10:60Z"}, "--since wants a UTC date YYYY-MM-DD[THH:MM[:SS]], not '2026-12-15T10:60Z'"},
        {{"history", "--since", "2026-12-15T10:00:60"}, "--since wants a UTC date YYYY-MM-DD[THH:MM[:SS]], not '2026-12-15T10:00:60'"},
        {{"history", "--since", "2028-02-29T23:59:59Z"}, nullptr},
        {{"history", "--since", "2000-02-29"}, nullptr},
        {{"history", "--since", "2026-12-31T00:00"}, nullptr},
        {{"history", "--port", "1"}, "history takes only --json, --since, --device and --history"},
        {{"update", "--port", "1", "--no-history"}, nullptr},
        {{"update", "--port", "1", "--history", "/tmp/h"}, nullptr},
        {{"update", "--port", "1", "--history", "/tmp/h", "--no-history"}, "--history and --no-history exclude each other"},
        {{"connect", "--port", "1", "--no-history"}, "--no-history belongs to the update and fleet commands"},
        {{"update", "--port", "1", "--since", "2026-12-15"}, "--since belongs to the history command"},
        {{"check", "--json"}, "--json belongs to connect, update, fleet and history"},
        {{"check"}, nullptr},
        {{"check", "--program-dir", "/opt/t", "a", "b/c"}, nullptr},
        {{"check", "--port", "1"}, "check takes only --program-dir and paths"},
        {{"history", "extra"}, "unexpected argument 'extra'"},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const std::string& arg : c.args) line += arg + " ";
        SCOPED_TRACE(line);
        // New for each row, so that options set by one command line cannot make the next one pass
        // or fail.
        CliOptions options;
        std::string error;
        const bool ok = ParseCliOptions(c.args, options, error);
        if (c.error == nullptr) {
            EXPECT_TRUE(ok) << error;
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ(error, c.error);
        }
    }
    CliOptions options;
    std::string error;
    // Paths may stand before and after an option. "d" is taken as the value of --program-dir and
    // must not end up among the paths, whose order is kept.
    ASSERT_TRUE(ParseCliOptions({"check", "x", "--program-dir", "d", "y"}, options, error));
    EXPECT_EQ(options.checkPaths, (std::vector<std::string>{"x", "y"}));
    ASSERT_TRUE(ParseCliOptions({"history", "--device", "/dev/ttyUSB0"}, options, error));
    EXPECT_EQ(options.deviceFilter, "/dev/ttyUSB0");
    // The same word --device fills a different field here: for history it is a text to search for,
    // and the device option proper stays unset.
    EXPECT_FALSE(options.device);
}

// ---- the update command against the emulators ----------------------------------

class HistoryAgainstEmulator : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The process id and the test name keep test programs running side by side out of each
        // other's folders. As ids come round again, an old folder of the same name is cleared
        // first.
        m_dir = fs::temp_directory_path() / ("trtq-hist-" + std::to_string(::getpid()) + "-" + info->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        m_link = (m_dir / "ttyCOM1").string();
        m_tree = (m_dir / "tree").string();
        // The state folder is deliberately not made here: the update command has to create it when
        // it writes its first entry.
        m_history = (m_dir / "state" / "history.jsonl").string();
    }
    void TearDown() override {
        // The emulator goes first, because its link, its tree and its log all lie in the folder
        // that is removed next.
        m_sim.reset();
        fs::remove_all(m_dir);
    }
    // Starts the emulator and returns once its serial link exists. A test must not call Update
    // before this has returned true, as there would be no port to open. kindArgs name the kind of
    // device and its settings.
    bool Start(const std::vector<std::string>& kindArgs) {
        std::vector<std::string> args = {BuiltProgram("trtq-sim"), "--link", m_link, "--quiet"};
        args.insert(args.end(), kindArgs.begin(), kindArgs.end());
        args.insert(args.end(), {"--tree", m_tree});
        m_sim = std::make_unique<BackgroundProcess>(args, (m_dir / "sim.log").string());
        // Waiting also ends when the emulator has quit, so a wrong argument fails quickly instead
        // of using up the time limit. The second look for the link tells the two outcomes apart.
        return WaitUntil([&] { return fs::exists(m_link) || !m_sim->Running(); }, 20000) && fs::exists(m_link);
    }
    ProcessResult Update(const std::vector<std::string>& extra) {
        // "1=" plus the link makes the emulator's link stand for COM 1, which --port 1 then
        // selects. The history names both: "COM 1" as the port and the link as the device.
        std::vector<std::string> args = {VirtualTimeCli(), "update", "--com", "1=" + m_link,
                                         "--port", "1", "--program-dir", m_tree};
        args.insert(args.end(), extra.begin(), extra.end());
        return RunProcess(args);
    }
    std::vector<HistoryEntry> Entries() {
        std::vector<HistoryEntry> entries;
        for (const std::string& line : ReadLines(m_history)) {
            std::string error;
            auto e = ParseHistoryLine(line, error);
            // A malformed line fails the test but does not stop the loop, so the remaining entries
            // can still be compared.
            EXPECT_TRUE(e) << error << ": " << line;
            if (e) entries.push_back(*e);
        }
        return entries;
    }
    // Meant for failure messages, so it must also work when no emulator was started.
    std::string SimLog() const { return m_sim ? m_sim->Output() : std::string(); }

    fs::path m_dir;
    std::string m_link, m_tree, m_history;
    std::unique_ptr<BackgroundProcess> m_sim;
};

TEST_F(HistoryAgainstEmulator, EachRunLeavesOneLine) {
    ASSERT_TRUE(Start({"module", "--type", "TR49M", "--software", "1.05"})) << SimLog();
    const ProcessResult ok = Update({"--history", m_history});
    ASSERT_EQ(ok.Result(), 0) << ok.out << ok.err << SimLog();
    // A data file for another module type, chosen explicitly.
    {
        // The inner block closes the stream and so puts the text on disk before the next update
        // reads it. The first line names TR02A although the file lies in a TR49M folder, and that
        // contradiction is what the update refuses.
        std::ofstream bad(fs::path(m_tree) / "TR49M_1" / "TR49M1.20");
        bad << "TR02A\n;\n;\n:00000001FF\n";
    }
    const ProcessResult refused = Update({"--history", m_history, "--version", "TR49M1.20"});
    EXPECT_EQ(refused.Result(), 42) << refused.out << refused.err;

    const auto entries = Entries();
    // Two runs, one of them refused, and two entries in the order of the runs. ASSERT, because the
    // lines below index the list.
    ASSERT_EQ(entries.size(), 2u);
    const HistoryEntry& e = entries[0];
    EXPECT_EQ(e.frontEnd, "terminal");
    EXPECT_EQ(e.mode, "serial");
    EXPECT_EQ(e.port, "COM 1");
    EXPECT_EQ(e.device, m_link);
    EXPECT_EQ(e.before, "TR49M V1.05");
    EXPECT_EQ(e.file, "TR49M_1/TR49M1.10");
    // The hash is compared with the file itself, so the entry proves which content was sent, even
    // if a file of the same name is replaced later.
    EXPECT_EQ(e.sha256, Sha256OfFile(m_tree + "/TR49M_1/TR49M1.10"));
    EXPECT_EQ(e.result, 0);
    EXPECT_EQ(e.error, "");
    EXPECT_GT(e.durationMs, 0);
    // The programming was estimated before the erase.
    EXPECT_GT(e.estimatedMs, 0);
    // The length of a UTC time such as 2026-12-15T10:20:30Z.
    EXPECT_EQ(e.time.size(), 20u);
    EXPECT_TRUE(e.slotList.empty());

    const HistoryEntry& f = entries[1];
    EXPECT_EQ(f.before, "TR49M V1.10");  // the first run's version is in
    EXPECT_EQ(f.file, "TR49M_1/TR49M1.20");
    EXPECT_EQ(f.result, 42);
    EXPECT_EQ(f.estimatedMs, 0);  // refused before the programming: no estimate
    // The entry keeps the whole message, with the code on its second line; the table shows only
    // the first.
    EXPECT_EQ(f.error, "Data file not for this module type !\nError Code: 42");
}

TEST_F(HistoryAgainstEmulator, UnwritableHistoryOnlyWarnsAndNoHistoryWritesNothing) {
    ASSERT_TRUE(Start({"module", "--type", "TR49M", "--software", "1.05"})) << SimLog();
    // A path through a regular file fails for root as well, whereas a folder without write
    // permission would not stop root. The unnamed stream closes at the end of the statement.
    std::ofstream(m_dir / "plain") << "x";
    const ProcessResult r = Update({"--history", (m_dir / "plain" / "history.jsonl").string()});
    // The device has been updated by the time the history fails, so neither the exit status nor
    // the reported result may turn into an error.
    EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_EQ(r.Result(), 0) << r.out << r.err;
    EXPECT_NE(r.err.find("trtqupdate-cli: update history not written: " + (m_dir / "plain").string() +
                         "/history.jsonl: Not a directory\n"),
              std::string::npos)
        << r.err;

    // Without --history the default place is used: XDG_STATE_HOME.
    const std::string state = (m_dir / "xdg").string();
    const ProcessResult skipped = RunProcess(
        {VirtualTimeCli(), "update", "--com", "1=" + m_link, "--port", "1", "--program-dir", m_tree,
         "--version", "TR49M1.00", "--yes", "--no-history"},
        120000, {}, [&] { return ::setenv("XDG_STATE_HOME", state.c_str(), 1) == 0; });
    EXPECT_EQ(skipped.Result(), 0) << skipped.out << skipped.err;
    // Not even the folder may appear: --no-history has to leave the default place untouched.
    EXPECT_FALSE(fs::exists(state));
    const ProcessResult kept = RunProcess(
        {VirtualTimeCli(), "update", "--com", "1=" + m_link, "--port", "1", "--program-dir", m_tree,
         "--version", "TR49M1.05", "--yes"},
        120000, {}, [&] { return ::setenv("XDG_STATE_HOME", state.c_str(), 1) == 0; });
    EXPECT_EQ(kept.Result(), 0) << kept.out << kept.err;
    // The counterpart to the run before: the same environment without --no-history does write
    // there. Without it, the missing folder above could just as well mean that the variable was
    // ignored.
    EXPECT_EQ(ReadLines(state + "/trtqupdate/history.jsonl").size(), 1u);
}

TEST_F(HistoryAgainstEmulator, BaseUnitRunHasOneEntryPerSlot) {
    ASSERT_TRUE(Start({"base", "--slots", "8", "--erase-ms", "50", "--restart-ms", "50", "--slot", "1=53:sw=1.05",
                       "--slot", "2=63", "--slot", "3=52", "--slot", "4=52", "--slot", "5=52", "--slot", "6=42",
                       "--slot", "7=42", "--slot", "8=42"}))
        << SimLog();
    // Slot 2's newest file is for another module: refused before anything is
    // sent. Slots 3 to 8 hold modules that cannot be updated (no probe of empty slots).
    // Slot 1 is updated and none is red: the run is an update, slot 2 grey.
    {
        // 9.99 makes this the newest file for slot 2, so it is chosen without being asked for, and
        // its first line names the type of slot 1 instead.
        std::ofstream bad(fs::path(m_tree) / "TQ40C_" / "TQ40C9.99");
        bad << "TQ424\n;\n;\n:00000001FF\n";
    }
    const ProcessResult r = Update({"--base-unit", "--history", m_history});
    EXPECT_EQ(r.Result(), 0) << r.out << r.err << SimLog();
    const auto entries = Entries();
    ASSERT_EQ(entries.size(), 1u);
    const HistoryEntry& e = entries[0];
    EXPECT_EQ(e.mode, "base-unit");
    EXPECT_EQ(e.result, 0);
    // The error of slot 2 is recorded although the result is 0, so a reader of the history must
    // not take an error text as a sign of a failed run.
    EXPECT_EQ(e.error, "Data file not for this module type !\nError Code: 42");
    ASSERT_GE(e.slotList.size(), 2u);
    // Slots count from 1 and the list from 0: index 0 is slot 1.
    EXPECT_EQ(e.slotList[0].slot, 1);
    EXPECT_EQ(e.slotList[0].type, "TQ424");
    EXPECT_EQ(e.slotList[0].file, "TQ424_/TQ4241.10");
    EXPECT_EQ(e.slotList[0].sha256, Sha256OfFile(m_tree + "/TQ424_/TQ4241.10"));
    EXPECT_EQ(e.slotList[0].state, "updated");
    EXPECT_EQ(e.slotList[1].file, "TQ40C_/TQ40C9.99");
    // "not started" means that an update was chosen but refused before sending; "skipped" below
    // means that there was nothing to update in that slot.
    EXPECT_EQ(e.slotList[1].state, "not started");
    for (size_t i = 2; i < e.slotList.size(); ++i) EXPECT_EQ(e.slotList[i].state, "skipped") << i;
}

TEST(HistoryAgainstNetworkModule, NetworkRunRecordsTheAddressAndTheVersionAfter) {
    // On Linux, ports below 1024 are normally reserved for root, so without it the emulator could
    // not serve at all. Skipping keeps that apart from a real failure.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the emulated module serves TFTP on port 69";
    TempTree tree;
    const std::string address = "127.0.14.9";
    // Declared after the tree, so it is destroyed before it: the emulator's files are not removed
    // while it still runs.
    BackgroundProcess sim({BuiltProgram("trtq-sim"), "--quiet", "network", "--address", address, "--version", "1.05",
                           "--restart-ms", "500", "--tree", tree.Path("tree")},
                          tree.Path("sim.log"));
    // There is no link to wait for here as with a serial module, so the emulator's own output
    // tells when it is ready. An early exit ends the wait too and then fails on the first
    // condition or in the update below.
    ASSERT_TRUE(WaitUntil([&] { return sim.Output().find("identification port") != std::string::npos || !sim.Running(); },
                          20000))
        << sim.Output();
    const std::string history = tree.Path("history.jsonl");
    const ProcessResult r = RunProcess({VirtualTimeCli(), "update", "--tftp", address, "--program-dir",
                                        tree.Path("tree"), "--yes", "--history", history});
    EXPECT_EQ(r.Result(), 0) << r.out << r.err << sim.Output();
    const auto lines = ReadLines(history);
    ASSERT_EQ(lines.size(), 1u);
    std::string error;
    const auto e = ParseHistoryLine(lines[0], error);
    ASSERT_TRUE(e) << error;
    EXPECT_EQ(e->mode, "network");
    // A network run has no COM port, so the port stays empty and the address takes the place of
    // the device.
    EXPECT_EQ(e->port, "");
    EXPECT_EQ(e->device, address);
    EXPECT_EQ(e->before, "TR49M V1.05");
    EXPECT_EQ(e->after, "TR49M V1.10");  // identified again after the restart
    // The network update takes its file from TR49M_6, where the serial run of the same module type
    // used TR49M_1.
    EXPECT_EQ(e->file, "TR49M_6/TR49M1.10");
    EXPECT_EQ(e->sha256, Sha256OfFile(tree.Path("tree/TR49M_6/TR49M1.10")));
    EXPECT_EQ(e->result, 0);
}

// A FIFO as the history neither holds the update after flashing nor stops
// it: a warning, and the run ends as it would have.
TEST_F(HistoryAgainstEmulator, FifoAsHistoryOnlyWarns) {
    ASSERT_TRUE(Start({"module", "--type", "TR49M", "--software", "1.05"})) << SimLog();
    const std::string fifo = (m_dir / "fifo").string();
    // The mode lets the owner write, so the refusal must come from the file type and not from
    // missing permission. Nobody opens the read end, so a plain open for writing would wait until
    // the time limit.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const ProcessResult r = RunProcess({BuiltProgram("trtqupdate-cli"), "update", "--com", "1=" + m_link, "--port",
                                        "1", "--program-dir", m_tree, "--history", fifo},
                                       60000);
    EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_EQ(r.Result(), 0) << r.out << r.err;
    EXPECT_NE(r.err.find("trtqupdate-cli: update history not written: " + fifo + ": not a regular file\n"),
              std::string::npos)
        << r.err;
}

// Files read from outside that are no regular files (or endless ones) get a
// clear error within a second: the history, the targets file, check's paths.
TEST(OutsideFiles, CommandsRefuseWhatIsNoRegularFileAtOnce) {
    TempTree tree;
    tree.MakeInstead("fifo", TempTree::NotAFile::Fifo);
    tree.MakeDir("folder");
    const std::string cli = BuiltProgram("trtqupdate-cli");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
        std::string out;
    };
    const Case cases[] = {
        {{cli, "history", "--history", tree.Path("folder")}, 1,
         "trtqupdate-cli: " + tree.Path("folder") + ": not a regular file\n", ""},
        {{cli, "history", "--history", tree.Path("fifo")}, 1,
         "trtqupdate-cli: " + tree.Path("fifo") + ": not a regular file\n", ""},
        {{cli, "history", "--history", "/dev/zero"}, 1, "trtqupdate-cli: /dev/zero: not a regular file\n", ""},
        {{cli, "fleet", "--targets", "/dev/zero"}, 2,
         "trtqupdate-cli: --targets /dev/zero: cannot be read: not a regular file (see trtqupdate-cli --help)\n", ""},
        {{cli, "fleet", "--targets", tree.Path("fifo")}, 2,
         "trtqupdate-cli: --targets " + tree.Path("fifo") +
             ": cannot be read: not a regular file (see trtqupdate-cli --help)\n",
         ""},
        {{cli, "check", "/dev/zero"}, 1, "trtqupdate-cli: 1 problem found\n",
         "/dev/zero:0: cannot be opened (error 40): not a regular file\n"},
        {{cli, "check", tree.Path("fifo")}, 1, "trtqupdate-cli: 1 problem found\n",
         tree.Path("fifo") + ":0: cannot be opened (error 40): not a regular file\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1] + " " + c.args.back());
        const auto start = std::chrono::steady_clock::now();
        const ProcessResult r = RunProcess(c.args, 10000);
        // The span includes starting the program, which is why it is wider than the limit for a
        // direct append.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        EXPECT_EQ(r.exitStatus, c.status) << r.err;
        // Only the beginning is compared, so further text may follow the message; standard output
        // on the next line must match exactly.
        EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << r.err;
        EXPECT_EQ(r.out, c.out);
    }
}

// Files the user may not read say so, and make check fail. As root every
// file is readable, so the check runs as the user nobody then. Nobody may not
// be able to reach the build tree (a checkout below /root or a 0700
// directory), so the program runs from a copy in a world-readable temporary
// directory; the tree's folder has a blank in its name, as a copied Windows
// tree may.
TEST(CheckCommand, UnreadableExtendedFilesAreProblems) {
    TempTree tree;
    // The folder has to be open to other users, or the user nobody could not get to the program or
    // the tree inside it.
    ASSERT_EQ(::chmod(tree.Root().c_str(), 0755), 0);
    const std::string dir = "update tree";
    tree.MakeFile(dir + "/TR49M_6/TR49M1.00", kHistoryGood);
    tree.MakeFile(dir + "/TR49M_6/TR49M1.05", kHistoryGood);
    // The name is built from the data file it belongs to: TR49M_6/TR49M1.00 becomes
    // TR49M_6_TR49M1_00.upd, with the slash and the dot turned into underscores.
    tree.MakeFile(dir + "/MPEGDecoder/TR49M_6_TR49M1_00.upd", "wfcr\n");
    tree.MakeFile(dir + "/MPEGDecoder/TR49M_6_TR49M1_05.upd", "dsp.bin dsp\n");
    tree.MakeFile(dir + "/MPEGDecoder/dsp.bin", "x");
    // Two different failures: here the .upd file itself cannot be read, and next a file that is
    // named inside a readable .upd file.
    ASSERT_EQ(::chmod(tree.Path(dir + "/MPEGDecoder/TR49M_6_TR49M1_00.upd").c_str(), 0), 0);
    ASSERT_EQ(::chmod(tree.Path(dir + "/MPEGDecoder/dsp.bin").c_str(), 0), 0);
    std::string program = BuiltProgram("trtqupdate-cli");
    const bool asNobody = ::geteuid() == 0;
    if (asNobody) {
        // The copy links only system libraries, so it runs from anywhere.
        std::error_code ec;
        std::filesystem::copy_file(program, tree.Path("trtqupdate-cli"), ec);
        ASSERT_FALSE(ec) << ec.message();
        program = tree.Path("trtqupdate-cli");
        ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
        // The temporary directory itself (TMPDIR) may be closed to nobody.
        const ProcessResult reach = RunProcess({"/bin/true"}, 10000, {}, [&] {
            // The order matters: after setuid the process no longer has the right to change its
            // groups, so those go first. The access checks come last because they must be answered
            // with the rights of nobody.
            return ::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0 &&
                   ::access(program.c_str(), X_OK) == 0 && ::access(tree.Path(dir).c_str(), R_OK | X_OK) == 0;
        });
        // A closed temporary folder says nothing about the check command, so the test is skipped
        // with a hint instead of failing.
        if (reach.exitStatus != 0)
            GTEST_SKIP() << "the user nobody cannot reach " << tree.Root()
                         << " (set TMPDIR to a directory every user may enter)";
    }
    const ProcessResult r = RunProcess({program, "check", "--program-dir", tree.Path(dir)}, 20000, {}, [asNobody] {
        // Drops the rights in the same order as the trial run. An ordinary user keeps the identity
        // it has, as mode 0 already shuts it out.
        return !asNobody || (::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0);
    });
    EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
    EXPECT_EQ(r.out, tree.Path(dir + "/MPEGDecoder/TR49M_6_TR49M1_00.upd") +
                         ":0: cannot read: permission denied (a network update asks whether to abort, error 2040)\n" +
                         tree.Path(dir + "/MPEGDecoder/TR49M_6_TR49M1_05.upd") +
                         ":1: file \"dsp.bin\" to send: cannot read: permission denied (TFTP error 2009)\n");
    EXPECT_EQ(r.err, "trtqupdate-cli: 2 problems found\n");
}

TEST(CheckCommand, ExitStatusSaysWhetherAProblemWasFound) {
    TempTree tree;
    tree.MakeFile("TR49M_1/TR49M1.00", kHistoryGood);
    // The good case comes first and must print nothing, so the finding further down can only stem
    // from the file added in between.
    const ProcessResult clean = RunProcess({BuiltProgram("trtqupdate-cli"), "check", "--program-dir", tree.Root()});
    EXPECT_EQ(clean.exitStatus, 0) << clean.out << clean.err;
    EXPECT_EQ(clean.out, "");
    tree.MakeFile("TR49M_1/TR49M1.05", "TR49M\n;\n;\n");
    const ProcessResult broken = RunProcess({BuiltProgram("trtqupdate-cli"), "check", tree.Path("TR49M_1")});
    EXPECT_EQ(broken.exitStatus, 1);
    EXPECT_EQ(broken.out, tree.Path("TR49M_1/TR49M1.05") + ":4: no end record :00000001FF (the update stops with error 41)\n");
    EXPECT_EQ(broken.err, "trtqupdate-cli: 1 problem found\n");
}

}  // namespace
