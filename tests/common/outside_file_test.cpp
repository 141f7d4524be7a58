// Files from outside: whatever a path names, the answer comes at once, and
// only a regular file of bounded size is read.
#include "common/outside_file.h"

#include <gtest/gtest.h>

#include <chrono>

#include "tests/support/temp_tree.h"

namespace {

TEST(OutsideFile, OnlyRegularFilesOfBoundedSizeAreReadAndNothingBlocks) {
    TempTree tree;
    tree.MakeFile("file", "abc\ndef");
    tree.MakeFile("empty", "");
    tree.MakeInstead("folder", TempTree::NotAFile::Folder);
    // Nothing writes to it, so a plain open for reading would wait without end.
    tree.MakeInstead("fifo", TempTree::NotAFile::Fifo);
    struct Case {
        std::string path;
        // Inclusive: the 7 bytes of "file" are read with a limit of 7 and refused with 6.
        uint64_t max;
        OutsideFileFault fault;
        // Compared for equality below, so this is the whole reason; empty where the read succeeds.
        std::string reasonStart;
        // Empty with each fault: a file over the limit gives no partial contents.
        std::string bytes;
    };
    const Case cases[] = {
        {tree.Path("file"), 100, OutsideFileFault::None, "", "abc\ndef"},
        {tree.Path("file"), 7, OutsideFileFault::None, "", "abc\ndef"},
        {tree.Path("empty"), 100, OutsideFileFault::None, "", ""},
        {tree.Path("file"), 6, OutsideFileFault::TooLarge, "too large (7 bytes, at most 6)", ""},
        {tree.Path("missing"), 100, OutsideFileFault::Missing, "no such file", ""},
        {tree.Path("file/below"), 100, OutsideFileFault::Missing, "no such file", ""},
        {tree.Path("folder"), 100, OutsideFileFault::NotRegular, "not a regular file", ""},
        {tree.Path("fifo"), 100, OutsideFileFault::NotRegular, "not a regular file", ""},
        {"/dev/zero", 100, OutsideFileFault::NotRegular, "not a regular file", ""},
        {"/dev/null", 100, OutsideFileFault::NotRegular, "not a regular file", ""},
        {"", 100, OutsideFileFault::Missing, "no such file", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // A steady clock, since a change of the system time must not fail the test.
        const auto start = std::chrono::steady_clock::now();
        const OutsideFileRead read = ReadOutsideFile(c.path, c.max);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        EXPECT_EQ(read.fault, c.fault);
        EXPECT_EQ(read.reason, c.reasonStart);
        EXPECT_EQ(read.bytes, c.bytes);
        std::string reason;
        // The probe takes no limit, so it cannot find a file too large: the 7-byte file with a
        // limit of 6 is None here and TooLarge for the read. The other faults must be the same for
        // both.
        EXPECT_EQ(ProbeOutsideFile(c.path, reason), c.fault == OutsideFileFault::TooLarge ? OutsideFileFault::None : c.fault);
    }
}

}  // namespace
