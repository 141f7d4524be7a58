/*
 * Checks update folders and their data files on disk and collects what an update would stumble
 * over, as findings with a path, a line number, a text and a problem flag. CheckUpdateTrees sorts
 * the given paths into program directories, update folders and single files; all of them end in
 * CheckDataFile. That reads three header lines and hands the same reader on to CheckRecords, so
 * the reading order and the line numbers carried along must stay in step. The helpers share one
 * Findings object, which appends to the vector returned at the end.
 */
#include "cli/tree_check.h"

#include "common/outside_file.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>

#include "common/utf8_path.h"
#include "network/tftp_client.h"
#include "protocol/records.h"
#include "updatefiles/catalog.h"
#include "updatefiles/paths.h"
#include "updatefiles/update_data_file.h"
#include "workflows/record_split.h"

namespace {

class Findings {
public:
    explicit Findings(std::vector<TreeFinding>& out) : m_out(out) {}
    void Problem(const std::string& path, int line, const std::string& text) { m_out.push_back({path, line, text, true}); }
    void Info(const std::string& path, int line, const std::string& text) { m_out.push_back({path, line, text, false}); }

private:
    std::vector<TreeFinding>& m_out;
};

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// `digits` is a minimum width, not a limit: with 4, 0x1F0 gives "01F0" and 0x12345 gives "12345".
std::string Hex(unsigned value, int digits) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*X", digits, value);
    return buf;
}

// The error_code overload makes a missing or unreadable path count as "not a directory" instead of
// throwing.
bool IsDirectory(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_directory(PathFromUtf8(path), ec);
}

// Trailing slashes go first, so "up/TR49M_2/" gives "TR49M_2" and not an empty name.
std::string BaseName(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Counterpart of BaseName: "up/TR49M_2" gives "up", a name without a slash gives "." and "/up"
// gives "/", so the result can always be passed to Join.
std::string DirName(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// An absolute name replaces `dir` altogether. The root directory is handled apart so that no path
// starts with "//".
std::string Join(const std::string& dir, const std::string& name) {
    if (!name.empty() && name[0] == '/') return name;
    return dir == "/" ? "/" + name : dir + "/" + name;
}

// Takes off one line feed at most; a carriage return before it would stay part of the text.
std::string WithoutLineFeed(const std::string& line) {
    return !line.empty() && line.back() == '\n' ? line.substr(0, line.size() - 1) : line;
}

// The update folders below a program directory: subdirectories with "_" in
// the name, not hidden, in name order.
std::vector<std::string> UpdateFoldersOf(const std::string& programDir) {
    std::vector<std::string> folders;
    std::error_code ec;
    // A directory that cannot be opened gives an empty list, just as one without update folders
    // does.
    std::filesystem::directory_iterator dir(PathFromUtf8(programDir), ec);
    if (ec) return folders;
    for (; dir != std::filesystem::directory_iterator(); dir.increment(ec)) {
        if (ec) break;
        // u8string() may return a string of char8_t, so its bytes are copied one by one into a
        // plain string.
        const std::u8string utf8 = dir->path().filename().u8string();
        const std::string name(utf8.begin(), utf8.end());
        if (name.empty() || name[0] == '.' || name.find('_') == std::string::npos) continue;
        if (IsDirectory(Join(programDir, name))) folders.push_back(Join(programDir, name));
    }
    // The order of directory iteration is unspecified; sorting keeps the order of the findings the
    // same from run to run.
    std::sort(folders.begin(), folders.end());
    return folders;
}

// A folder suffix the program can form for `type`: the rule of its family,
// or the hexadecimal revision every network Connect uses.
bool SuffixFitsType(const std::string& type, const std::string& suffix) {
    // One or two hexadecimal digits, the first of two not being 0: "0", "A" and "1F" pass, "0A"
    // and "100" do not.
    auto isHex = [](const std::string& s) {
        return !s.empty() && s.size() <= 2 && (s.size() == 1 || s[0] != '0') &&
               std::all_of(s.begin(), s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
    };
    // Tested before the family rules, for every type. Those rules therefore decide only about
    // suffixes that are not such a number, for example an empty one.
    if (isHex(suffix)) return true;
    switch (RevisionSourceForType(type)) {
    case RevisionSource::HardwareDigit:
    case RevisionSource::HardwareDigitOrOne:
    case RevisionSource::BootLoaderOrHardware: return suffix.size() == 1;
    // A fitting hexadecimal suffix has already been accepted above, so whatever gets here does not
    // fit.
    case RevisionSource::HardwareHex: return false;
    case RevisionSource::BootLoaderTwo: return suffix.empty() || suffix == "2";
    case RevisionSource::None: return suffix.empty();
    }
    return false;
}

// rfind from position 0 can match only at the start, so this is a prefix test. Letter case counts,
// and the "x" in "TR4xA" is compared as a plain character.
bool IsFpgaOverControllerType(const std::string& type) {
    for (const char* prefix : {"TR42E", "TR4xA", "TR40A", "TR57"}) {
        if (type.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

// An image named by a header line, opened as the FPGA and decoder steps open
// it: relative to the update folder, separators and letter case resolved.
void CheckImage(Findings& f, const std::string& file, int line, const std::string& folderPath,
                const std::string& imagePath) {
    const std::string resolved = ResolvePath(Join(folderPath, imagePath));
    const OutsideFileRead image = ReadOutsideFile(resolved, kMaxImageFileBytes);
    switch (image.fault) {
    case OutsideFileFault::None:
        if (image.bytes.empty()) f.Problem(file, line, "image " + Quoted(imagePath) + " is empty");
        break;
    case OutsideFileFault::Missing: f.Problem(file, line, "image " + Quoted(imagePath) + " not found"); break;
    case OutsideFileFault::NotRegular: f.Problem(file, line, "image " + Quoted(imagePath) + " is not a file"); break;
    // The remaining faults share one text, with the cause taken from the reader.
    default: f.Problem(file, line, "image " + Quoted(imagePath) + " cannot be read: " + image.reason); break;
    }
}

// Reads a header line; false (with the problem noted) when the file ends first.
bool ReadHeaderLine(Findings& f, const std::string& file, TextLineReader& reader, size_t buffer, int number,
                    std::string& line) {
    // Each call takes the next piece from the reader, so the header lines must be asked for in
    // file order. `number` is used only in the findings and does not move the reader.
    if (!reader.ReadLine(buffer, line)) {
        f.Problem(file, number,
                  "header line " + std::to_string(number) + " missing (the update stops with error 41)");
        return false;
    }
    // A piece that fills the buffer without a line feed was cut. With a buffer of 10, a read
    // yields at most 9 characters, so a whole line has at most 8 plus its line feed. The result is
    // still true, because the following read goes on with the rest, as the update's would. back()
    // needs a successful read to deliver at least one character.
    if (line.back() != '\n' && line.size() == buffer - 1) {
        f.Problem(file, number,
                  "header line longer than " + std::to_string(buffer - 2) +
                      " characters: its rest is read as the next line");
    }
    return true;
}

// Carried from record to record within one data file; CheckRecords starts each file with a fresh
// one.
struct RecordState {
    uint32_t base = 0;  // from address records (types 02 and 04)
    // Bytes written so far: start -> (end, line); no two intervals overlap.
    std::map<uint32_t, std::pair<uint32_t, int>> written;
    // Counts only the records that can be split at the page; the others are reported one by one.
    int pageCrossings = 0;
    int firstCrossing = 0;
};

// High digit first: "1F" gives 1 * 16 + 15 = 31. There is no length check, so the caller must make
// sure that at + 1 lies inside the text.
unsigned ByteAt(const std::string& text, size_t at) {
    return HexCharToNibble(text[at]) * 16u + HexCharToNibble(text[at + 1]);
}

// One sound record (line feed removed), looked at for what the module will
// make of its type and addresses.
void AnalyseRecord(Findings& f, const std::string& file, int number, const std::string& line, const std::string& text,
                   RecordState& state) {
    // Character 0 is the start mark; count, address and type follow as hexadecimal pairs, and the
    // data begins at position 9. ":1000F000" thus means 16 bytes at 00F0, type 00. Only records
    // that passed CheckRecordLines get here, which is why the fixed positions can be read without
    // a test.
    const unsigned count = ByteAt(text, 1);
    const unsigned address = ByteAt(text, 3) * 256u + ByteAt(text, 5);
    const unsigned type = ByteAt(text, 7);
    switch (type) {
    case 0x00: {
        // Ending exactly at the segment's end is allowed: 16 bytes at FFF0 reach 0x10000 and pass,
        // 16 bytes at FFF1 do not.
        if (address + count > 0x10000) {
            f.Problem(file, number, "data runs past address FFFF of its segment");
            return;
        }
        if (count == 0) return;
        const uint32_t start = state.base + address;
        const uint32_t end = start + count;
        // Since the stored intervals never overlap, only the two neighbours of `start` need a
        // look. The ends are exclusive, so touching intervals do not clash. With 0x100 to 0x110
        // stored, a record of 16 bytes at 0x108 clashes with its predecessor, one at 0x110 with
        // nothing. If both neighbours overlap, the lower one's line is named.
        auto next = state.written.lower_bound(start);
        int clash = 0;
        if (next != state.written.end() && next->first < end) clash = next->second.second;
        if (next != state.written.begin()) {
            auto prev = std::prev(next);
            if (prev->second.first > start) clash = prev->second.second;
        }
        if (clash != 0) {
            f.Problem(file, number,
                      "address " + Hex(start, 4) + ": bytes already written by line " + std::to_string(clash));
        } else {
            // Only a record without a clash is stored; this keeps the intervals free of overlap,
            // which the search above depends on.
            state.written.emplace(start, std::make_pair(end, number));
        }
        // A record at 0x30 with 32 bytes covers offsets 48 to 79 and so crosses the 64-byte page.
        // One that ends exactly at the page's end does not.
        if (address % kFlashPageSize + count > kFlashPageSize) {
            // SplitAtPage gets the record with its line feed, unlike the reads above. Two parts
            // mean that the split worked.
            if (SplitAtPage(line).size() == 2) {
                if (state.pageCrossings++ == 0) state.firstCrossing = number;
            } else {
                f.Problem(file, number, "crosses a 64-byte page and cannot be split for an extended module");
            }
        }
        return;
    }
    case 0x02:
    case 0x04:
        if (count != 2) {
            f.Problem(file, number, "address record with " + std::to_string(count) + " data bytes instead of 2");
            return;
        }
        // The new base replaces the old one and holds until the next address record. Type 04 gives
        // the upper 16 bits, type 02 a multiple of 16: data 0001 under 04 and data 1000 under 02
        // both give 0x10000.
        state.base = (ByteAt(text, 9) * 256u + ByteAt(text, 11)) << (type == 0x04 ? 16 : 4);
        return;
    // Other types write no bytes and leave the base as it is.
    default: return;
    }
}

// The records as an update reads them before it touches the module (every
// fault there refuses the file), then what the sound ones will do.
void CheckRecords(Findings& f, const std::string& file, TextLineReader& reader, int firstLine) {
    // The reader already stands behind the header; `firstLine` makes the numbers count from the
    // top of the file.
    const RecordCheck check = CheckRecordLines(reader, firstLine);
    for (const RecordFault& fault : check.faults) {
        f.Problem(file, fault.line, fault.text + " (the update stops with error 41)");
    }
    RecordState state;
    // This second pass comes after all faults have been reported, so a finding here may carry a
    // lower line number than one before it.
    for (const RecordLine& record : check.records) {
        AnalyseRecord(f, file, record.line, record.text, WithoutLineFeed(record.text), state);
    }
    if (state.pageCrossings > 0) {
        f.Info(file, state.firstCrossing,
               std::to_string(state.pageCrossings) +
                   (state.pageCrossings == 1 ? " record crosses" : " records cross") +
                   " a 64-byte page (first here): an extended module gets each as two records");
    }
}

// The extended update file of a network module's data file, as a network
// Update reads and runs it: lines of more than 4 characters are steps (at
// most 100), transfers name a file of the MPEGDecoder folder.
void CheckExtendedFile(Findings& f, const std::string& dataFile, const std::string& folderName, const std::string& fileName, const std::string& programDir,
                       bool hasExtendedFiles) {
    // What a network Connect makes of the folder: "..\MPEGDecoder\TYPE_suffix_".
    const std::string name = ExtendedUpdateFileName("..\\MPEGDecoder\\" + folderName + "_", fileName);
    const std::string decoderDir = ResolvePath(Join(programDir, "MPEGDecoder"));
    // Shown from the program directory rather than through "..".
    const std::string path = ResolvePath(Join(decoderDir, ExtendedUpdateFileName(folderName + "_", fileName)));
    TextLineReader reader;
    // `path` is the file that is opened; `name`, the form with "..", serves only for the message
    // below.
    if (!reader.Open(path, kMaxExtendedFileBytes)) {
        // Only a folder whose other versions have extended update files is
        // meant for network updates; a module updated on its serial line needs
        // none. A file that is there but cannot be read is wrong either way.
        if (reader.Fault() != OutsideFileFault::Missing) {
            f.Problem(path, 0, "cannot read: " + reader.Reason() +
                                   " (a network update asks whether to abort, error 2040)");
        } else if (hasExtendedFiles) {
            // Filed under the data file, as there is no extended file to point to.
            f.Problem(dataFile, 0,
                      "no extended update file " + Quoted(name) +
                          " (a network update asks whether to abort, error 2040)");
        }
        return;
    }
    size_t stored = 0;
    int physical = 1;
    std::string line;
    while (reader.ReadLine(kExtendedLineBuffer, line)) {
        const int number = physical;
        const bool complete = line.back() == '\n';
        if (complete) ++physical;
        // The size includes the line feed: "abc" with its line feed has 4 characters and is passed
        // over, "abcd" has 5 and counts. This test precedes the limit, so blank lines after the
        // last permitted step raise no finding.
        if (line.size() <= 4) continue;  // not stored
        if (stored == kMaxExtendedLines) {
            f.Problem(path, number, "more than 100 steps: this line and the rest are never read");
            break;
        }
        // Counted before the line is classified, so comments and skipped lines use up the limit
        // too.
        ++stored;
        if (!complete && line.size() == kExtendedLineBuffer - 1) {
            f.Problem(path, number, "line longer than 253 characters: its rest is read as another step");
        }
        int seconds = 0;
        switch (ClassifyExtendedLine(line, seconds)) {
        case ExtendedStep::Wait: {
            // A wait without '=' is accepted as it stands. After '=', blanks and tabs may precede
            // the number: "= 5" passes, while "=", "=x" and "=-5" are reported.
            const size_t eq = line.find('=');
            if (eq != std::string::npos) {
                const std::string value = WithoutLineFeed(line.substr(eq + 1));
                const size_t digits = value.find_first_not_of(" \t");
                if (digits == std::string::npos || !std::isdigit(static_cast<unsigned char>(value[digits]))) {
                    f.Problem(path, number, "wait without a number of seconds after '=' (waits nothing)");
                }
            }
            break;
        }
        case ExtendedStep::Transfer: {
            std::array<std::string, 3> tokens;
            const int count = SplitCommand(line, tokens);
            if (count < 2) {
                f.Problem(path, number, "transfer needs 'local_name remote_name' (TFTP error 2006)");
                break;
            }
            if (count > 2) f.Problem(path, number, "transfer with more than two names: the rest is ignored");
            std::string reason;
            // The folder test comes first, so a name it rejects is not looked up on disk.
            if (!StaysInsideFolder(tokens[0])) {
                f.Problem(path, number, "file " + Quoted(tokens[0]) + " to send lies outside MPEGDecoder: refused (TFTP error 2009)");
            } else if (const OutsideFileFault fault = ProbeOutsideFile(Join(decoderDir, tokens[0]), reason);
                       fault == OutsideFileFault::Missing) {
                f.Problem(path, number, "file " + Quoted(tokens[0]) + " to send is not in MPEGDecoder (TFTP error 2009)");
            } else if (fault != OutsideFileFault::None) {
                f.Problem(path, number, "file " + Quoted(tokens[0]) + " to send: cannot read: " + reason + " (TFTP error 2009)");
            }
            break;
        }
        case ExtendedStep::Skip:
            f.Problem(path, number, "neither a step nor a comment: skipped");
            break;
        case ExtendedStep::WaitForRestart:
        case ExtendedStep::Comment: break;
        }
    }
}

void CheckDataFile(Findings& f, const std::string& file, const std::string& folderPath, const std::string& programDir) {
    const std::string folderName = BaseName(folderPath);
    const std::string fileName = BaseName(file);
    TextLineReader reader;
    if (!reader.Open(file)) {
        f.Problem(file, 0, "cannot be opened (error 40): " + reader.Reason());
        return;
    }
    std::string line1, line2, line3;
    if (!ReadHeaderLine(f, file, reader, kTypeLineBuffer, 1, line1)) return;
    // Checking goes on after this finding; the mark stays in `typeText` and takes part in the
    // comparison with the folder.
    if (StartsWithByteOrderMark(line1)) {
        f.Problem(file, 1, "byte-order mark before the module type (the update stops with error 42)");
    }
    const std::string typeText = WithoutLineFeed(line1);
    // Only the first five characters form the type; text after them on the line is not looked at.
    const std::string type = typeText.substr(0, 5);
    std::string suffix;
    if (typeText.size() < 5) {
        f.Problem(file, 1, "module type " + Quoted(typeText) + " is shorter than 5 characters (error 42 for every module)");
    } else if (folderName.size() < 6 || !EqualNoCase(folderName.substr(0, 6), type + "_")) {
        f.Problem(file, 1, "module type " + Quoted(type) + " does not match the folder " + folderName + " (error 42)");
    } else {
        suffix = folderName.substr(6);
        if (!SuffixFitsType(type, suffix)) {
            f.Problem(file, 1, "folder " + folderName + ": " + Quoted(suffix) + " is no revision suffix of " + type);
        }
    }

    const int line2At = line1.back() == '\n' ? 2 : 1;
    if (!ReadHeaderLine(f, file, reader, kPathLineBuffer, line2At, line2)) return;
    if (type.rfind("TR02", 0) == 0) {
        // Compares single characters, with letter case counting. ReadHeaderLine has succeeded, so
        // line2[0] exists.
        if (!suffix.empty() && line2[0] != suffix[0]) {
            f.Problem(file, line2At,
                      "hardware revision " + Quoted(line2.substr(0, 1)) + " differs from the folder's " +
                          Quoted(suffix.substr(0, 1)) + " (error 43)");
        }
    } else if (IsFpgaOverControllerType(type) && IsImageLine(line2)) {
        CheckImage(f, file, line2At, folderPath, ImagePathOf(line2));
    }
    const int line3At = line2At + (line2.back() == '\n' ? 1 : 0);
    if (!ReadHeaderLine(f, file, reader, kPathLineBuffer, line3At, line3)) return;
    if (IsImageLine(line3)) CheckImage(f, file, line3At, folderPath, ImagePathOf(line3));
    // Slot modules are also updated through a base unit, whose run reads
    // every header line into the short buffer of line 1.
    if (type.rfind("TQ", 0) == 0) {
        // The pairs hold references, so the lines are not copied; both strings live until the
        // function ends.
        for (const auto& [at, text] : {std::pair<int, const std::string&>{line2At, line2}, {line3At, line3}}) {
            // The two places taken off are for the line feed and the terminating zero.
            if (WithoutLineFeed(text).size() > kTypeLineBuffer - 2) {
                f.Problem(file, at,
                          "header line longer than " + std::to_string(kTypeLineBuffer - 2) +
                              " characters: a base-unit run cuts it");
            }
        }
    }

    CheckRecords(f, file, reader, line3At + (line3.back() == '\n' ? 1 : 0));

    if (type == "TR49M") {
        // A network update sends the data file by the command "NAME flash".
        std::array<std::string, 3> tokens;
        // Splits the very command that would be sent. A file called "my file" yields "my", "file"
        // and "flash", three parts instead of two. Comparing the first part as well catches a name
        // that changes although the count is right, such as one with a leading blank.
        if (SplitCommand(fileName + " flash", tokens) != 2 || tokens[0] != fileName) {
            f.Problem(file, 0, "file name holds a blank, comma or tab: a network update would send " +
                                   Quoted(tokens[0]) + " as " + Quoted(tokens[1]));
        }
        // Does any extended update file belong to this folder?
        std::vector<std::string> decoderFiles;
        bool hasExtendedFiles = false;
        // If the folder cannot be listed, the flag stays false and a missing extended file is not
        // reported.
        if (ListPlainFiles(ResolvePath(Join(programDir, "MPEGDecoder")), decoderFiles)) {
            const std::string prefix = folderName + "_";
            for (const std::string& name : decoderFiles) {
                // At least one character must stand between prefix and ending: for folder TR49M_2,
                // "TR49M_2_x.upd" counts and "TR49M_2_.upd" does not. The size test also keeps
                // size() - 4 from wrapping around.
                if (name.size() > prefix.size() + 4 && EqualNoCase(name.substr(0, prefix.size()), prefix) &&
                    EqualNoCase(name.substr(name.size() - 4), ".upd"))
                    hasExtendedFiles = true;
            }
        }
        CheckExtendedFile(f, file, folderName, fileName, programDir, hasExtendedFiles);
    }
}

void CheckFolder(Findings& f, const std::string& folderPath) {
    std::vector<std::string> names;
    if (!ListPlainFiles(folderPath, names)) {
        // The cause comes from errno, so no call that may change it should be put between the
        // listing and this line.
        f.Problem(folderPath, 0, std::string("cannot be listed (error 30): ") + std::strerror(errno));
        return;
    }
    if (names.empty()) {
        f.Problem(folderPath, 0, "no update files (Connect offers no version)");
        return;
    }
    std::sort(names.begin(), names.end());
    // The parent of the update folder is passed as the program directory, because MPEGDecoder is
    // looked for beside the update folders.
    for (const std::string& name : names) CheckDataFile(f, Join(folderPath, name), folderPath, DirName(folderPath));
}

}  // namespace

std::string FormatFinding(const TreeFinding& finding) {
    return finding.path + ":" + std::to_string(finding.line) + ": " + (finding.problem ? "" : "info: ") + finding.text;
}

// Without paths, `programDir` itself is checked; otherwise it is not used, and each path supplies
// its own program directory.
std::vector<TreeFinding> CheckUpdateTrees(const std::string& programDir, const std::vector<std::string>& paths) {
    std::vector<TreeFinding> out;
    Findings f(out);
    auto checkProgramDir = [&](const std::string& dir) {
        if (!IsDirectory(dir)) {
            f.Problem(dir, 0, "is not a directory");
            return;
        }
        const std::vector<std::string> folders = UpdateFoldersOf(dir);
        if (folders.empty()) f.Problem(dir, 0, "holds no update folder (TYPE_suffix)");
        for (const std::string& folder : folders) CheckFolder(f, folder);
    };
    if (paths.empty()) {
        // Trailing slashes are removed so that joined paths hold no double slash; a lone "/" is
        // kept.
        std::string dir = programDir;
        while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
        checkProgramDir(dir);
        return out;
    }
    for (std::string path : paths) {
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        std::error_code ec;
        const std::filesystem::file_status status = std::filesystem::status(PathFromUtf8(path), ec);
        // The error is taken as a value, so one unreadable path becomes a finding and the loop
        // goes on with the next.
        if (ec) {
            f.Problem(path, 0, "cannot be read: " + ec.message());
        } else if (std::filesystem::is_directory(status)) {
            // An underscore in the last name decides: "TR49M_2" is checked as one update folder,
            // "release" is searched for such folders.
            if (BaseName(path).find('_') != std::string::npos) {
                CheckFolder(f, path);
            } else {
                checkProgramDir(path);
            }
        } else {
            // Both directories are derived from the file's own path: "up/TR49M_2/a" gives the
            // folder "up/TR49M_2" and the program directory "up".
            const std::string folder = DirName(path);
            CheckDataFile(f, path, folder, DirName(folder));
        }
    }
    return out;
}
