// The offline check of update trees: one broken tree per fault with the exact
// line it must give, and the emulators' demo trees, which must check clean.
#include "cli/tree_check.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "sim/demo_tree.h"
#include "sim/net_module_command.h"
#include "sim/slot_demo_tree.h"
#include "sim/slot_module.h"
#include "tests/support/temp_tree.h"

namespace {

// Records written here by hand (not by the program's record builder).
const std::string kRecords =
    ":10000000000102030405060708090A0B0C0D0E0F78\n"
    ":10001000101112131415161718191A1B1C1D1E1F68\n";
// Kept apart from the data records so that cases can leave it out or put other lines in front of
// it.
const std::string kEnd = ":00000001FF\n";
const std::string kGood = "TR49M\n;\n;\n" + kRecords + kEnd;

// One row of the fault table: the files to create and the findings they must lead to. An empty
// expected list means the tree must give no finding, not even an information line.
struct BrokenTree {
    const char* name;
    std::map<std::string, std::string> files;  // below the program directory
    std::vector<std::string> expected;         // output lines, ROOT for the program directory
};

// Ends each line with a line break just as Output does, so an empty list becomes an empty string
// and equals the output of a check that found nothing.
std::string Lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    return text;
}

// Formats findings as one text that can be compared whole. The temporary directory has another
// name on each run, so a root at the start of a line becomes ROOT; the rest of the line is kept as
// it is.
std::string Output(const std::vector<TreeFinding>& findings, const std::string& root) {
    std::string text;
    for (const TreeFinding& f : findings) {
        std::string line = FormatFinding(f);
        if (line.rfind(root, 0) == 0) line = "ROOT" + line.substr(root.size());
        text += line + "\n";
    }
    return text;
}

// Builds a fresh tree for each row and compares the complete output, so a missing, extra or
// reordered finding fails the row. Some rows pin down when nothing is said: a missing extended
// update file is reported only where MPEGDecoder has one for another version, and the plain
// network file without any brings no such line. The byte-order mark gives two findings, because
// its three bytes plus "TR" are then read as the five-character module type.
TEST(TreeCheck, EachFaultGivesItsLine) {
    const std::string longLine(300, 'x');
    // A colon and 98 digits make 99 characters, over the limit of 97. The limit fits 43 data
    // bytes: count, address, type, data and checksum are 48 bytes, so 96 digits and the colon.
    const std::string longRecord = ":" + std::string(98, '0') + "\n";
    const BrokenTree cases[] = {
        {"clean", {{"TR49M_1/TR49M1.00", kGood}}, {}},
        {"type of another module",
         {{"TR49M_1/TR49M1.00", "TR42E\n;\n;\n" + kRecords + kEnd}},
         {"ROOT/TR49M_1/TR49M1.00:1: module type \"TR42E\" does not match the folder TR49M_1 (error 42)"}},
        {"type too short",
         {{"TR49M_1/TR49M1.00", "TR4\n;\n;\n" + kRecords + kEnd}},
         {"ROOT/TR49M_1/TR49M1.00:1: module type \"TR4\" is shorter than 5 characters (error 42 for every module)"}},
        {"folder without a revision the type needs",
         {{"TR49M_/TR49M1.00", kGood}},
         {"ROOT/TR49M_/TR49M1.00:1: folder TR49M_: \"\" is no revision suffix of TR49M"}},
        {"header ends early",
         {{"TR49M_1/TR49M1.00", "TR49M\n;\n"}},
         {"ROOT/TR49M_1/TR49M1.00:3: header line 3 missing (the update stops with error 41)"}},
        {"header line cut",
         {{"TR49M_1/TR49M1.00", "TR49M\n" + longLine + "\n;\n" + kRecords + kEnd}},
         {"ROOT/TR49M_1/TR49M1.00:2: header line longer than 258 characters: its rest is read as the next line",
          // The rest of line 2 is taken as line 3, which then names an image.
          "ROOT/TR49M_1/TR49M1.00:2: image \"" + std::string(41, 'x') + "\" not found",
          "ROOT/TR49M_1/TR49M1.00:3: not a record: does not begin with ':' (the update stops with error 41)"}},
        {"TR02 revision",
         {{"TR02A_3/TR02A1.00", "TR02A\n2\n;\n" + kRecords + kEnd}},
         {"ROOT/TR02A_3/TR02A1.00:2: hardware revision \"2\" differs from the folder's \"3\" (error 43)"}},
        {"FPGA image missing",
         {{"TR42E_/TR42E1.00", "TR42E\n..\\MPEGDecoder\\FPGA$1_05.bin\n;\n" + kRecords + kEnd}},
         {"ROOT/TR42E_/TR42E1.00:2: image \"..\\MPEGDecoder\\FPGA$1_05.bin\" not found"}},
        {"image found despite backslashes and letter case",
         {{"TR44A_/TR44A1.00", "TR44A\n;\n..\\mpegdecoder\\DEC$1_05.BIN\n" + kRecords + kEnd},
          {"MPEGDecoder/dec$1_05.bin", std::string(40, 'i')}},
         {}},
        {"image empty",
         {{"TR44A_/TR44A1.00", "TR44A\n;\n..\\MPEGDecoder\\DEC$1_05.bin\n" + kRecords + kEnd},
          {"MPEGDecoder/DEC$1_05.bin", ""}},
         {"ROOT/TR44A_/TR44A1.00:3: image \"..\\MPEGDecoder\\DEC$1_05.bin\" is empty"}},
        {"image path too long for a base-unit run",
         {{"TQ424_/TQ4241.00", "TQ424\n;\n..\\MPEGDecoder\\" + std::string(90, 'd') + ".bin\n" + kRecords + kEnd},
          {"MPEGDecoder/" + std::string(90, 'd') + ".bin", "image"}},
         {"ROOT/TQ424_/TQ4241.00:3: header line longer than 97 characters: a base-unit run cuts it"}},
        {"record without colon",
         {{"TR49M_1/TR49M1.00", "TR49M\n;\n;\n" + kRecords + "10002000\n" + kEnd}},
         {"ROOT/TR49M_1/TR49M1.00:6: not a record: does not begin with ':' (the update stops with error 41)"}},
        {"record with a foreign character",
         {{"TR49M_1/TR49M1.00", "TR49M\n;\n;\n:0400200001G20304D2\n" + kEnd}},
         {"ROOT/TR49M_1/TR49M1.00:4: not a record: character 12 is not a hexadecimal digit (the update stops with error 41)"}},
        {"record length",
         {{"TR49M_1/TR49M1.00", "TR49M\n;\n;\n:0500200001020304D5\n" + kEnd}},
         {"ROOT/TR49M_1/TR49M1.00:4: length: the count says 5 data bytes, the record holds 4 (the update stops with error 41)"}},
        {"record checksum",
         {{"TR49M_1/TR49M1.00", "TR49M\n;\n;\n:0400200001020304D5\n" + kEnd}},
         {"ROOT/TR49M_1/TR49M1.00:4: record checksum D5, the record's bytes need D2 (the update stops with error 41)"}},
        {"record type unknown",
         {{"TR49M_1/TR49M1.00", "TR49M\n;\n;\n:0400200701020304CB\n" + kEnd}},
         {"ROOT/TR49M_1/TR49M1.00:4: unknown record type 07 (the update stops with error 41)"}},
        {"data past FFFF",
         {{"TR49M_1/TR49M1.00", "TR49M\n;\n;\n:04FFFE0001020304F5\n" + kEnd}},
         {"ROOT/TR49M_1/TR49M1.00:4: data runs past address FFFF of its segment"}},
        {"bytes written twice",
         {{"TR49M_1/TR49M1.00", "TR49M\n;\n;\n" + kRecords + ":04000C0001020304E6\n" + kEnd}},
         {"ROOT/TR49M_1/TR49M1.00:6: address 000C: bytes already written by line 4"}},
        {"same offsets in another segment are no overlap",
         {{"TR49M_1/TR49M1.00", "TR49M\n;\n;\n" + kRecords + ":020000040001F9\n" + kRecords + kEnd}},
         {}},
        {"empty line among the records",
         {{"TR49M_1/TR49M1.00", "TR49M\n;\n;\n" + kRecords + "\n" + kEnd}},
         {"ROOT/TR49M_1/TR49M1.00:6: empty line among the records (the update stops with error 41)"}},
        {"record too long for its buffer",
         {{"TR49M_1/TR49M1.00", "TR49M\n;\n;\n" + longRecord + kEnd}},
         {"ROOT/TR49M_1/TR49M1.00:4: record longer than 97 characters: at most 43 data bytes"
          " (the update stops with error 41)"}},
        {"no end record",
         {{"TR49M_1/TR49M1.00", "TR49M\n;\n;\n" + kRecords}},
         {"ROOT/TR49M_1/TR49M1.00:6: no end record :00000001FF (the update stops with error 41)"}},
        {"header and end record only",
         {{"TR49M_1/TR49M1.00", "TR49M\n;\n;\n" + kEnd}},
         {"ROOT/TR49M_1/TR49M1.00:4: no data record before the end record (the update stops with error 41)"}},
        {"byte-order mark before the module type",
         {{"TR49M_1/TR49M1.00", "\xEF\xBB\xBF" + kGood}},
         {"ROOT/TR49M_1/TR49M1.00:1: byte-order mark before the module type (the update stops with error 42)",
          "ROOT/TR49M_1/TR49M1.00:1: module type \"\xEF\xBB\xBFTR\" does not match the folder TR49M_1 (error 42)"}},
        {"blank lines and an end-of-file mark after the end record",
         {{"TR49M_1/TR49M1.00", kGood + "\r\n\n\x1A"}},
         {}},
        {"text after the end record",
         {{"TR49M_1/TR49M1.00", kGood + "\n" + kRecords}},
         {"ROOT/TR49M_1/TR49M1.00:8: records after the end record (the update stops with error 41)"}},
        {"end record the program does not know",
         {{"TR49M_1/TR49M1.00", "TR49M\n;\n;\n" + kRecords + ":00001001EF\n" + kEnd}},
         {"ROOT/TR49M_1/TR49M1.00:6: end record other than :00000001FF (the update stops with error 41)"}},
        {"record across a page is information",
         {{"TR49M_1/TR49M1.00", "TR49M\n;\n;\n:10003800000102030405060708090A0B0C0D0E0F40\n" + kEnd}},
         {"ROOT/TR49M_1/TR49M1.00:4: info: 1 record crosses a 64-byte page (first here): an extended module gets "
          "each as two records"}},
        {"empty folder", {{"TR49M_1/.keep", ""}}, {"ROOT/TR49M_1:0: no update files (Connect offers no version)"}},
        {"network file name with a blank",
         {{"TR49M_6/TR49M 1.00", kGood}},
         {"ROOT/TR49M_6/TR49M 1.00:0: file name holds a blank, comma or tab: a network update would send \"TR49M\" "
          "as \"1.00\""}},
        {"extended update file: file to send missing",
         {{"TR49M_6/TR49M1.00", kGood}, {"MPEGDecoder/TR49M_6_TR49M1_00.upd", "; demo\nwait=2\ndsp.bin dsp\nwfcr\n"}},
         {"ROOT/MPEGDecoder/TR49M_6_TR49M1_00.upd:3: file \"dsp.bin\" to send is not in MPEGDecoder (TFTP error "
          "2009)"}},
        {"extended update file: transfer without remote name",
         {{"TR49M_6/TR49M1.00", kGood}, {"MPEGDecoder/TR49M_6_TR49M1_00.upd", "dsp.bin\n"}, {"MPEGDecoder/dsp.bin", "x"}},
         {"ROOT/MPEGDecoder/TR49M_6_TR49M1_00.upd:1: transfer needs 'local_name remote_name' (TFTP error 2006)"}},
        {"extended update file: wait without number",
         {{"TR49M_6/TR49M1.00", kGood}, {"MPEGDecoder/TR49M_6_TR49M1_00.upd", "wait=x\n"}},
         {"ROOT/MPEGDecoder/TR49M_6_TR49M1_00.upd:1: wait without a number of seconds after '=' (waits nothing)"}},
        {"extended update file: too many steps",
         {{"TR49M_6/TR49M1.00", kGood},
          {"MPEGDecoder/TR49M_6_TR49M1_00.upd", [] {
               std::string s;
               for (int i = 0; i < 101; ++i) s += "; step\n";
               return s;
           }()}},
         {"ROOT/MPEGDecoder/TR49M_6_TR49M1_00.upd:101: more than 100 steps: this line and the rest are never read"}},
        {"extended update file missing beside others",
         {{"TR49M_6/TR49M1.00", kGood}, {"TR49M_6/TR49M1.05", kGood}, {"MPEGDecoder/TR49M_6_TR49M1_00.upd", "wfcr\n"}},
         {"ROOT/TR49M_6/TR49M1.05:0: no extended update file \"..\\MPEGDecoder\\TR49M_6_TR49M1_05.upd\" (a "
          "network update asks whether to abort, error 2040)"}},
        {"extended update file: files outside MPEGDecoder",
         {{"TR49M_6/TR49M1.00", kGood},
          {"MPEGDecoder/TR49M_6_TR49M1_00.upd", "../TR49M_6/TR49M1.00 a\n..\\..\\outside.txt b\n/etc/hostname c\n"}},
         {"ROOT/MPEGDecoder/TR49M_6_TR49M1_00.upd:1: file \"../TR49M_6/TR49M1.00\" to send lies outside MPEGDecoder: "
          "refused (TFTP error 2009)",
          "ROOT/MPEGDecoder/TR49M_6_TR49M1_00.upd:2: file \"..\\..\\outside.txt\" to send lies outside MPEGDecoder: "
          "refused (TFTP error 2009)",
          "ROOT/MPEGDecoder/TR49M_6_TR49M1_00.upd:3: file \"/etc/hostname\" to send lies outside MPEGDecoder: refused "
          "(TFTP error 2009)"}},
    };
    for (const BrokenTree& c : cases) {
        SCOPED_TRACE(c.name);
        // A new tree for each row, so files of an earlier row cannot add findings to this one.
        TempTree tree;
        // Made for every row, with or without files to put in it, so rows differ only in the files
        // they list.
        tree.MakeDir("MPEGDecoder");
        for (const auto& [path, contents] : c.files) tree.MakeFile(path, contents);
        // The empty second argument means that no paths were named, and the program directory
        // given first is checked instead.
        EXPECT_EQ(Output(CheckUpdateTrees(tree.Root(), {}), tree.Root()), Lines(c.expected));
    }
}

// An extended update file or a file it sends that is there but no regular
// file is a problem of its own (a FIFO used to hang the check).
TEST(TreeCheck, ExtendedFilesThatAreNoRegularFiles) {
    // Both kinds must lead to the same two findings, so the expected text stands once, outside any
    // choice by kind.
    for (const TempTree::NotAFile kind : {TempTree::NotAFile::Folder, TempTree::NotAFile::Fifo}) {
        SCOPED_TRACE(NotAFileName(kind));
        TempTree tree;
        tree.MakeFile("TR49M_6/TR49M1.00", kGood);
        tree.MakeFile("TR49M_6/TR49M1.05", kGood);
        // This one is a regular file and readable; its fault lies in the file it names. It is
        // needed so that the check gets as far as dsp.bin.
        tree.MakeFile("MPEGDecoder/TR49M_6_TR49M1_05.upd", "dsp.bin dsp\n");
        // The name is made of the folder, the update file and .upd, with the dot of the version as
        // '_': TR49M_6 and TR49M1.00 give TR49M_6_TR49M1_00.upd. This is the extended update file
        // itself being the wrong kind.
        tree.MakeInstead("MPEGDecoder/TR49M_6_TR49M1_00.upd", kind);
        tree.MakeInstead("MPEGDecoder/dsp.bin", kind);
        // The line numbers tell the two faults apart: 0 for a file that could not be read at all,
        // 1 for the line of the readable file that names dsp.bin.
        EXPECT_EQ(Output(CheckUpdateTrees(tree.Root(), {}), tree.Root()),
                  Lines({"ROOT/MPEGDecoder/TR49M_6_TR49M1_00.upd:0: cannot read: not a regular file (a network update "
                         "asks whether to abort, error 2040)",
                         "ROOT/MPEGDecoder/TR49M_6_TR49M1_05.upd:1: file \"dsp.bin\" to send: cannot read: not a "
                         "regular file (TFTP error 2009)"}));
    }
}

TEST(TreeCheck, PathsNameFoldersFilesOrProgramDirectories) {
    TempTree tree;
    tree.MakeFile("TR49M_1/TR49M1.00", kGood);
    tree.MakeFile("TR49M_1/TR49M1.05", "TR49M\n;\n");
    tree.MakeFile("TR57A_/TR57A1.00", "TR57A\n");
    const std::string missing3 = "ROOT/TR49M_1/TR49M1.05:3: header line 3 missing (the update stops with error 41)\n";
    // Two header lines are missing here but only the first of them is reported, because reading
    // the file stops there.
    const std::string missing2 = "ROOT/TR57A_/TR57A1.00:2: header line 2 missing (the update stops with error 41)\n";
    // A file, a folder, the program directory given as a path.
    EXPECT_EQ(Output(CheckUpdateTrees("/nonexistent", {tree.Path("TR49M_1/TR49M1.05")}), tree.Root()), missing3);
    // The program directory does not exist in this call, which shows that named paths are checked
    // in its place. The slash at the end of the folder must not change the finding.
    EXPECT_EQ(Output(CheckUpdateTrees("/nonexistent", {tree.Path("TR57A_/")}), tree.Root()), missing2);
    // The root is given with a slash at its end, yet the expected lines have a single one after
    // ROOT. Output cuts off the root without that slash, so a doubled separator in a finding would
    // show up here.
    EXPECT_EQ(Output(CheckUpdateTrees(tree.Root() + "/", {}), tree.Root()), missing3 + missing2);
    EXPECT_EQ(Output(CheckUpdateTrees("/nonexistent", {tree.Root()}), tree.Root()), missing3 + missing2);
    EXPECT_EQ(Output(CheckUpdateTrees("/nonexistent", {tree.Path("nothing")}), tree.Root()),
              "ROOT/nothing:0: cannot be read: No such file or directory\n");
}

// Tells whether a finding is a real problem and leaves out those that are information only. The
// problems are appended to shown, which is not cleared first, so the caller passes an empty
// string.
bool AnyProblem(const std::vector<TreeFinding>& findings, std::string& shown) {
    bool any = false;
    // Goes on after the first problem so that a failure message lists them all.
    for (const auto& f : findings) {
        if (f.problem) {
            any = true;
            shown += FormatFinding(f) + "\n";
        }
    }
    return any;
}

// Writes the three kinds of demo tree into separate folders and checks each as a program directory
// of its own. Information lines are allowed, since records of extended modules may cross a page;
// only problems fail the test.
TEST(TreeCheck, DemoTreesCheckClean) {
    TempTree tree;
    std::string error;
    // Modules of several families (revision rules, TR02 revision line).
    for (const char* type : {"TR49M", "TR02A", "TR42E", "TR09A", "PN21A", "TQ49M"}) {
        sim::DemoTreeOptions options;
        options.type = type;
        // The same revision is asked for with each type, whether or not its folders carry a
        // revision suffix, so the tree writer has to apply the rules of each family.
        options.hardwareRevision = 3;
        // Version 1.05 as a pair of major and minor number; the helper chooses the versions placed
        // around it.
        options.versions = sim::DemoVersionsAround({1, 0x05});
        ASSERT_TRUE(sim::WriteDemoTree(tree.Path("modules"), options, error)) << error;
    }
    ASSERT_TRUE(sim::WriteNetworkDemoTree(tree.Path("network"), 1, 0x05, error)) << error;
    sim::BaseUnitConfig unit;
    // Slots are filled from 1 upwards in the order of the list, so the six modules take slots 1 to
    // 6.
    unsigned slot = 1;
    for (int id : {0x53, 0x6C, 0x6D, 0x5E, 0x67, 0x63}) {
        auto module = sim::SlotModuleOf(static_cast<uint8_t>(id));
        // Stops the test for an id that SlotModuleOf does not know, before the result is
        // dereferenced below.
        ASSERT_TRUE(module);
        // Has to be set before the module is handed to Seat, as the tree is written from the
        // seated unit.
        module->subdeviceVersion = "v1.04";
        unit.Seat(slot++, *module);
    }
    ASSERT_TRUE(sim::WriteBaseUnitDemoTree(tree.Path("base"), unit, error)) << error;

    for (const char* root : {"modules", "network", "base"}) {
        SCOPED_TRACE(root);
        const auto findings = CheckUpdateTrees(tree.Path(root), {});
        std::string shown;
        EXPECT_FALSE(AnyProblem(findings, shown)) << shown;
        // Something was read: the extended slot modules' records cross pages.
        if (std::string(root) == "base") {
            // Without this, a check that read nothing would pass as well, since it too reports no
            // problem. The base-unit tree is known to give information lines, so an empty list
            // here means its files were not looked at.
            EXPECT_FALSE(findings.empty());
        }
    }
}

}  // namespace
