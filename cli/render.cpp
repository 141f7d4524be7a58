#include "cli/render.h"

#include <algorithm>
#include <cctype>

namespace {
constexpr int kBarWidth = 20;
constexpr size_t kStatusWidth = 48;
}  // namespace

std::string FormatBox(const std::string& caption, const std::string& text) {
    std::string out = caption + ": " + text;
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

std::string FormatProgressLine(const std::string& status, int lower, int upper, int pos) {
    std::string shown = TrimStatus(status);
    // One line of a terminal: keep the bar in sight even for long texts.
    if (shown.size() > kStatusWidth) shown = shown.substr(0, kStatusWidth - 3) + "...";
    long filled = 0;
    long percent = 0;
    if (upper > lower) {
        const long span = static_cast<long>(upper) - lower;
        const long at = std::clamp<long>(static_cast<long>(pos) - lower, 0, span);
        filled = at * kBarWidth / span;
        percent = at * 100 / span;
    }
    std::string bar(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(kBarWidth - filled), '-');
    std::string pct = std::to_string(percent);
    pct.insert(0, 3 - std::min<size_t>(3, pct.size()), ' ');
    std::string line;
    if (!shown.empty()) line = shown + " ";
    return line + "[" + bar + "] " + pct + "%";
}

int ParseYesNo(const std::string& line) {
    std::string word;
    for (char c : line) {
        if (std::isspace(static_cast<unsigned char>(c))) continue;
        word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (word == "y" || word == "yes") return 1;
    if (word == "n" || word == "no") return 0;
    return -1;
}
