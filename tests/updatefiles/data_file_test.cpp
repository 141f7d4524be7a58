// Update data files: the fixed line buffers,
// record recognition, and the extended update file of network mode.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/temp_tree.h"
#include "updatefiles/update_data_file.h"

namespace {

TEST(TextLineReader, CutsLongLinesAtTheBufferAndHandsTheRestOn)
{
    TempTree tree;
    // 120 characters: a 99-character buffer takes 98, the rest is the next line.
    const std::string longLine(120, 'A');
    // Covers three line ends at once: a carriage return with line feed, a bare line feed after a
    // lone carriage return, and a last line with no end, which must still be returned.
    tree.MakeFile("f", longLine + "\r\nend\rx\n" + "last");
    TextLineReader reader;
    ASSERT_TRUE(reader.Open(tree.Path("f")));
    std::vector<std::string> lines;
    std::string line;
    while (reader.ReadLine(kRecordLineBuffer, line)) {
        lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], std::string(98, 'A'));
    // 120 - 98 leaves 22 characters, and the carriage return and line feed after them arrive as a
    // single line feed.
    EXPECT_EQ(lines[1], std::string(22, 'A') + "\n");
    EXPECT_EQ(lines[2], "end\rx\n");  // a lone carriage return stays
    EXPECT_EQ(lines[3], "last");
    // The position counts the bytes of the file, carriage returns included.
    EXPECT_EQ(reader.Position(), reader.Length());
    // 120 letters, 2 bytes of line end, 6 for "end\rx\n" and 4 for "last" make 132 bytes, more
    // than the characters handed out.
    EXPECT_EQ(reader.Length(), 120u + 2 + 6 + 4);
}

TEST(TextLineReader, ACarriageReturnLineFeedAtTheCutCountsAsOneCharacter)
{
    TempTree tree;
    // 97 letters and the line end are 99 bytes but 98 characters once the pair is folded, so they
    // just fit. Counting the carriage return would cut between the pair and hand out a stray empty
    // line next.
    tree.MakeFile("f", std::string(97, 'B') + "\r\nC\n");
    TextLineReader reader;
    ASSERT_TRUE(reader.Open(tree.Path("f")));
    std::string line;
    ASSERT_TRUE(reader.ReadLine(kRecordLineBuffer, line));
    EXPECT_EQ(line, std::string(97, 'B') + "\n");
    ASSERT_TRUE(reader.ReadLine(kRecordLineBuffer, line));
    EXPECT_EQ(line, "C\n");
}

TEST(RecordRecognition, EndAndSkippedRecords)
{
    // In Intel HEX the eighth and ninth characters hold the record type. Both skipped rows have 05
    // there, with different lengths and addresses. The last row ends before that field and must be
    // neither kind.
    struct Case {
        const char* line;
        bool end;
        bool skipped;
    } cases[] = {
        {":00000001FF\n", true, false},
        {":00000001ff\n", true, false},
        {":00000001Ff", true, false},
        {":00000001F\n", false, false},
        {":0100000501f9\n", false, true},
        {":02123405AAbbCC\n", false, true},
        {":10003800000102030405060708090A0B0C0D0E0F00\n", false, false},
        {":0400000001020304F2\n", false, false},
        {":0000", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsEndRecord(c.line), c.end) << c.line;
        EXPECT_EQ(IsSkippedRecord(c.line), c.skipped) << c.line;
    }
}

TEST(ImageLines, UsedOnlyWhenNotACommentAndLongEnough)
{
    EXPECT_FALSE(IsImageLine(";\n"));
    EXPECT_FALSE(IsImageLine(";dec.bin\n"));
    // The limit is four characters including the line feed, so "abc\n" below is the shortest line
    // accepted.
    EXPECT_FALSE(IsImageLine("ab\n"));  // three characters with the line feed
    EXPECT_TRUE(IsImageLine("abc\n"));
    EXPECT_EQ(ImagePathOf("..\\MPEGDecoder\\d.bin\n"), "..\\MPEGDecoder\\d.bin");
}

TEST(ExtendedUpdateFile, NameReplacesTheFirstDotOnly)
{
    // The dots of the directory prefix stay; only the name's first dot turns into an underscore,
    // and the prefix is joined on without a separator.
    EXPECT_EQ(ExtendedUpdateFileName("..\\MPEGDecoder\\TR49M_3_", "x1.05.b"),
              "..\\MPEGDecoder\\TR49M_3_x1_05.b.upd");
    EXPECT_EQ(ExtendedUpdateFileName("d_", "nodot"), "d_nodot.upd");
}

TEST(ExtendedUpdateFile, StopsAfterOneHundredStoredLines)
{
    TempTree tree;
    std::string contents;
    // Each pass writes one line long enough to store and one too short. Short lines must not use
    // up the limit: if they did, the last stored line would be line1049 instead of line1099.
    for (int i = 0; i < 130; ++i) {
        contents += "line" + std::to_string(1000 + i) + "\n";
        contents += "x\n";
    }
    tree.MakeFile("e.upd", contents);
    std::vector<std::string> lines;
    ASSERT_TRUE(ReadExtendedLines(tree.Path("e.upd"), lines));
    ASSERT_EQ(lines.size(), 100u);
    EXPECT_EQ(lines.back(), "line1099\n");
}

}  // namespace
