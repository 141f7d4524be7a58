#pragma once
// The update file catalog: where a module's update files lie, how the offered
// versions are ordered, and how a version number is read from a text.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Answer of ListUpdateVersions.
enum class UpdateListResult {
    Listed,       // at least one entry, the first selected
    Empty,        // the update directory holds no file
    Unavailable,  // the update directory cannot be listed
};

struct UpdateVersions {
    UpdateListResult result = UpdateListResult::Unavailable;
    std::vector<std::string> names;  // greatest first; empty unless Listed
};

// Makes the update directory (relative to the current directory, as the
// rules build its name: ".\\TR49M_1") current and lists its files greatest
// first. Unavailable leaves the current directory as it was.
UpdateVersions ListUpdateVersions(const std::string& updateDir);

// 100 x the digit before the last "." plus the number of the last two
// characters: "TR49M V1.23" and "xx1.23" give 123, "TR49M V12.34" gives 234.
int VersionNumber(const std::string& text);

// A version read whole out of a text: every decimal digit right before its
// separator and every hexadecimal digit after it ("TR49M V12.3a" gives 12 and
// "3a"). VersionNumber keeps only one digit before the dot and reads the last
// two characters as decimal, so TR49M12.34 and V2.34 look alike to it; a
// comparison that decides whether an image is already in a device must not.
struct WholeVersion {
    std::string major;  // decimal digits, leading zeros removed ("0" for none left)
    std::string minor;  // hexadecimal digits in lower case, never empty
};

// The version of `text` at its last separator (one of `separators`) that has
// a decimal digit before it and a hexadecimal digit after it; false when
// there is none.
bool ReadWholeVersion(std::string_view text, WholeVersion& version, std::string_view separators = ".");

// <0 when `a` is older than `b`, 0 when they are the same version, >0 when
// newer: the major numbers as numbers, then the minor digits position by
// position (a shorter minor part counted as ending in zeros, "1.5" = "1.50"
// in the order; SameWholeVersion still tells them apart).
int CompareWholeVersions(const WholeVersion& a, const WholeVersion& b);
// Exactly the same version: the same major number and the same minor digits.
bool SameWholeVersion(const WholeVersion& a, const WholeVersion& b);
// The same for two texts; false when either holds no version.
bool SameVersionText(std::string_view a, std::string_view b, std::string_view separators = ".");

// Byte-wise comparison ignoring ASCII letter case (both sides taken in lower
// case, as the Windows run-time's case-insensitive compare does): <0, 0, >0.
int CompareNoCase(std::string_view a, std::string_view b);

// Greatest first, in the order that passes swapping neighbours while one is
// smaller than the next give (a stable sort): names equal but for case keep
// their order.
void SortVersionsDescending(std::vector<std::string>& names);

// Names of the plain files of `dir` (regular files, symbolic links to them
// included; no directories, no hidden dot files), in directory order. `dir` is
// opened as given (already resolved). False when it cannot be listed.
bool ListPlainFiles(const std::string& dir, std::vector<std::string>& names);

// A module type as reported becomes part of a folder name below the program
// directory. False for one that could lead elsewhere or hide: it holds "/",
// "\\", "..", a control byte, or begins with ".".
bool IsSafeModuleType(const std::string& type);

// Which module query decides the update directory suffix of a module type.
enum class RevisionSource {
    HardwareDigit,        // hardware revision + '0'; no revision: error 22
    HardwareHex,          // hardware revision in lower-case hex; no revision: error 22
    HardwareDigitOrOne,   // hardware revision + '0'; no revision: the digit 1
    BootLoaderTwo,        // "2" when the first boot-loader byte is 2, else nothing
    BootLoaderOrHardware, // "1" when the first boot-loader byte is below 3, else hardware + '0'
    None,                 // no suffix: the directory name ends with the underscore
};

// The rule of a five-character module type, by its leading characters as written.
RevisionSource RevisionSourceForType(std::string_view type);

// Suffix forms: the revision as one character from '0' on, and as lower-case
// hexadecimal without leading zero (3 -> "3", 0x1A -> "1a").
std::string RevisionDigit(uint8_t revision);
std::string RevisionHex(uint8_t revision);

// Path texts are kept within the 259 characters of the original buffers.
constexpr size_t kMaxPathText = 259;
