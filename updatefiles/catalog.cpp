/*
 * Reads versions out of texts, orders versions and file names, and maps a module type to the
 * source of its directory suffix. VersionNumber packs a version into one int, while
 * ReadWholeVersion fills a WholeVersion in a normal form: no leading zeros in the major, lower
 * case in the minor. CompareWholeVersions and SameWholeVersion compare those texts directly, so a
 * value built any other way must keep that form. The functions share no changing state.
 */
#include "updatefiles/catalog.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <utility>


namespace {

// Bytes outside A to Z, those above 0x7F included, come back unchanged in any locale.
unsigned char LowerAscii(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }

struct SuffixRule {
    std::string_view prefix;
    RevisionSource source;
};

// Tested in this order; the first matching prefix decides.
constexpr std::array kSuffixRules{
    SuffixRule{"TR02", RevisionSource::HardwareDigit},
    SuffixRule{"TR49S", RevisionSource::HardwareDigit},
    SuffixRule{"TR424", RevisionSource::HardwareDigit},
    SuffixRule{"TR40", RevisionSource::HardwareDigit},
    SuffixRule{"TQ49M", RevisionSource::HardwareDigit},
    SuffixRule{"PN91", RevisionSource::HardwareDigit},
    SuffixRule{"TR49M", RevisionSource::HardwareHex},
    SuffixRule{"PN2x", RevisionSource::HardwareDigitOrOne},
    SuffixRule{"TR09", RevisionSource::BootLoaderTwo},
    SuffixRule{"TR19D", RevisionSource::BootLoaderOrHardware},
};

// Parsing stops at the first character that is no digit: "1.23" gives 1, and ".5" gives 0.
long ToLong(const std::string& piece) { return std::strtol(piece.c_str(), nullptr, 10); }

}  // namespace

int VersionNumber(const std::string& text) {
    const size_t len = text.size();
    if (len == 0) return 0;
    // The last "." at an index above 0; 0 when there is none.
    size_t dot = 0;
    // Index 0 is left out so that dot - 1 below stays inside the text.
    for (size_t i = len - 1; i > 0; --i) {
        if (text[i] == '.') {
            dot = i;
            break;
        }
    }
    // "V1.23" gives the piece "1.23", read as 1. Without a dot the last four characters serve:
    // "1005" gives 1005 * 100 + 5 = 100505.
    const std::string majorPiece = dot > 0 ? text.substr(dot - 1, 4) : text.substr(len >= 4 ? len - 4 : 0);
    const std::string minorPiece = text.substr(len >= 2 ? len - 2 : 0);
    // Pieces are at most 4 characters, so neither value can overflow an int.
    return static_cast<int>(ToLong(majorPiece) * 100 + ToLong(minorPiece));
}

namespace {

bool IsDecimal(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDecimal(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

// Scans from the right and skips a separator without fitting neighbours: in "1.05." the closing
// dot is passed over and the result is "1" and "05". On false, version is left untouched.
bool ReadWholeVersion(std::string_view text, WholeVersion& version, std::string_view separators) {
    for (size_t i = text.size(); i > 0; --i) {
        const size_t dot = i - 1;
        if (separators.find(text[dot]) == std::string_view::npos) continue;
        if (dot == 0 || !IsDecimal(text[dot - 1]) || dot + 1 >= text.size() || !IsHex(text[dot + 1])) continue;
        size_t begin = dot;
        while (begin > 0 && IsDecimal(text[begin - 1])) --begin;
        size_t end = dot + 1;
        while (end < text.size() && IsHex(text[end])) ++end;
        std::string major(text.substr(begin, dot - begin));
        const size_t first = major.find_first_not_of('0');
        // "007" becomes "7" and "00" becomes "0". CompareWholeVersions depends on this, as it
        // takes the longer major for the greater.
        version.major = first == std::string::npos ? "0" : major.substr(first);
        version.minor.clear();
        for (size_t k = dot + 1; k < end; ++k)
            version.minor.push_back(static_cast<char>(LowerAscii(static_cast<unsigned char>(text[k]))));
        return true;
    }
    return false;
}

int CompareWholeVersions(const WholeVersion& a, const WholeVersion& b) {
    // Comparing lengths first orders numbers without converting them, so long ones cannot
    // overflow: "9" is below "12".
    if (a.major.size() != b.major.size()) return a.major.size() < b.major.size() ? -1 : 1;
    if (const int c = a.major.compare(b.major); c != 0) return c < 0 ? -1 : 1;
    // Lower-case hexadecimal digits sort by their value in ASCII.
    const size_t n = std::max(a.minor.size(), b.minor.size());
    // 1.5 is newer than 1.05, because '5' meets '0' at the first position.
    for (size_t i = 0; i < n; ++i) {
        const char ca = i < a.minor.size() ? a.minor[i] : '0';
        const char cb = i < b.minor.size() ? b.minor[i] : '0';
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    return 0;
}

bool SameWholeVersion(const WholeVersion& a, const WholeVersion& b) {
    return a.major == b.major && a.minor == b.minor;
}

bool SameVersionText(std::string_view a, std::string_view b, std::string_view separators) {
    WholeVersion va;
    WholeVersion vb;
    return ReadWholeVersion(a, va, separators) && ReadWholeVersion(b, vb, separators) && SameWholeVersion(va, vb);
}

int CompareNoCase(std::string_view a, std::string_view b) {
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        // The unsigned cast sorts bytes above 0x7F after ASCII even where char is signed.
        const int ca = LowerAscii(static_cast<unsigned char>(a[i]));
        const int cb = LowerAscii(static_cast<unsigned char>(b[i]));
        if (ca != cb) return ca - cb;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

void SortVersionsDescending(std::vector<std::string>& names) {
    // Swapping neighbours only while one is smaller than the next never moves
    // equal names past each other, so that order is the stable descending
    // order: a stable sort gives it in n log n (20,000 names took seconds).
    std::stable_sort(names.begin(), names.end(),
                     [](const std::string& a, const std::string& b) { return CompareNoCase(a, b) > 0; });
}

bool IsSafeModuleType(const std::string& type) {
    if (!type.empty() && type.front() == '.') return false;
    if (type.find("..") != std::string::npos) return false;
    for (const char c : type) {
        // Where char is signed, a byte such as 0xE4 would be negative and be refused as below
        // 0x20. An empty type never gets here and passes.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F) return false;
    }
    return true;
}

RevisionSource RevisionSourceForType(std::string_view type) {
    // A type shorter than a prefix does not match it. Letter case counts, so "tr02" ends at None.
    for (const SuffixRule& rule : kSuffixRules)
        if (type.substr(0, rule.prefix.size()) == rule.prefix) return rule.source;
    return RevisionSource::None;
}

std::string RevisionDigit(uint8_t revision) {
    return std::string(1, static_cast<char>(static_cast<uint8_t>(revision + '0')));
}

std::string RevisionHex(uint8_t revision) {
    // Holds the longest text, "ff", and its terminator.
    std::array<char, 4> buf{};
    std::snprintf(buf.data(), buf.size(), "%x", static_cast<unsigned>(revision));
    return buf.data();
}
