/*
 * Turns captions, status texts and progress values into what the terminal shows, and reads a typed
 * yes or no. Text from outside passes through ShowableText, which escapes control characters and
 * invalid UTF-8. FormatProgressLine chains the helpers in a fixed order: trim, escape, cut, then
 * append the bar. The functions keep no state between calls.
 */
#include "cli/render.h"

#include <algorithm>
#include <cctype>

namespace {
constexpr int kBarWidth = 20;
// In bytes of the escaped text, with the closing "..." included.
constexpr size_t kStatusWidth = 48;
}  // namespace

namespace {

// Two upper-case hex digits, high half first: byte 0x1B becomes the four characters \x1B.
void AppendEscaped(std::string& out, unsigned char byte) {
    static const char kHex[] = "0123456789ABCDEF";
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0F];
}

// Length of the valid UTF-8 sequence at `at`, 0 when there is none (an
// overlong form, a surrogate or a value beyond U+10FFFF counts as invalid).
size_t Utf8SequenceLength(const std::string& text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    size_t length = 0;
    unsigned value = 0;
    // C0 and C1 could only start overlong two-byte forms, so they are refused here and the range
    // test at the end needs only lengths 3 and 4.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07u;
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        // Each following byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
        value = (value << 6) | (byte(at + i) & 0x3Fu);
    }
    if ((length == 3 && (value < 0x800 || (value >= 0xD800 && value <= 0xDFFF))) ||
        (length == 4 && (value < 0x10000 || value > 0x10FFFF)))
        return 0;
    return length;
}

}  // namespace

std::string ShowableText(const std::string& text, bool keepLineBreaks) {
    std::string out;
    out.reserve(text.size());
    // No step in the loop header: each branch moves `i` on by the bytes it consumed.
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            // A carriage return is escaped even when line breaks are kept, as it would move the
            // cursor back over the line.
            const bool kept = keepLineBreaks && (c == '\n' || c == '\t');
            if ((c < 0x20 || c == 0x7F) && !kept) {
                AppendEscaped(out, c);
            } else {
                out += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        const size_t length = Utf8SequenceLength(text, i);
        // U+0080 to U+009F are the C1 controls (a terminal takes U+009B as CSI).
        const bool c1 = length == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
        if (length == 0 || c1) {
            // After an invalid byte the scan resumes at the very next one, so valid text behind it
            // survives. A C1 control is escaped as a pair: C2 9B becomes \xC2\x9B.
            const size_t n = length == 0 ? 1 : length;
            for (size_t k = 0; k < n; ++k) AppendEscaped(out, static_cast<unsigned char>(text[i + k]));
            i += n;
        } else {
            out.append(text, i, length);
            i += length;
        }
    }
    return out;
}

std::string FormatBox(const std::string& caption, const std::string& text) {
    std::string out = ShowableText(caption, false) + ": " + ShowableText(text, true);
    if (out.empty() || out.back() != '\n') out += '\n';
    return out;
}

std::string TrimStatus(const std::string& text) {
    size_t end = text.size();
    while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\r' ||
                       text[end - 1] == '\n')) {
        --end;
    }
    return text.substr(0, end);
}

std::string CutText(const std::string& text, size_t width) {
    // A width below 3 has no room for the dots and returns the text uncut; this also keeps `width
    // - 3` from wrapping around.
    if (text.size() <= width || width < 3) return text;
    // Between characters, not inside one.
    size_t cut = width - 3;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut) + "...";
}

std::string FormatProgressLine(const std::string& status, int lower, int upper, int pos) {
    // One line of a terminal: keep the bar in sight even for long texts.
    const std::string shown = CutText(ShowableText(TrimStatus(status), false), kStatusWidth);
    long filled = 0;
    long percent = 0;
    if (upper > lower) {
        const long span = static_cast<long>(upper) - lower;
        const long at = std::clamp<long>(static_cast<long>(pos) - lower, 0, span);
        // Both divisions round down: position 3 in 0 to 8 fills 7 of 20 places and reads 37%, and
        // 100% appears only at the upper end.
        filled = at * kBarWidth / span;
        percent = at * 100 / span;
    }
    std::string bar(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(kBarWidth - filled), '-');
    std::string pct = std::to_string(percent);
    // Pads to three places so the line keeps its length; the min stops the unsigned subtraction
    // from wrapping.
    pct.insert(0, 3 - std::min<size_t>(3, pct.size()), ' ');
    std::string line;
    if (!shown.empty()) line = shown + " ";
    return line + "[" + bar + "] " + pct + "%";
}

int ParseYesNo(const std::string& line) {
    std::string word;
    for (char c : line) {
        // Blanks are dropped anywhere in the line, so "y e s" counts as yes; an empty line ends as
        // -1.
        if (std::isspace(static_cast<unsigned char>(c))) continue;
        word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (word == "y" || word == "yes") return 1;
    if (word == "n" || word == "no") return 0;
    return -1;
}
