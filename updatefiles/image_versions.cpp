#include "updatefiles/image_versions.h"

#include <array>
#include <cstdint>

#include "protocol/flash_commands.h"
#include "protocol/loader_commands.h"
#include "serial/serial_port.h"

namespace {

// Name parts are read into buffers of 256 characters.
constexpr size_t kMaxPart = 255;

std::string Limited(std::string text)
{
    if (text.size() > kMaxPart) {
        text.resize(kMaxPart);
    }
    return text;
}

std::string Replaced(std::string text, char from, char to)
{
    for (char& c : text) {
        if (c == from) {
            c = to;
        }
    }
    return text;
}

bool StartsWith(const std::string& text, const std::string& prefix)
{
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// The file side of the tag checks: "1_05" is compared as "1005".
std::string TagVersion(const std::string& path)
{
    return Replaced(ImageTag(path), '_', '0');
}

// The file side of the newer and pair checks ends in a mark above every
// character, so a file side shorter than the installed version loses.
constexpr int kEndMark = 0x100;

int At(const std::string& text, size_t i)
{
    return i < text.size() ? static_cast<unsigned char>(text[i]) : kEndMark;
}

// Last index of `c` in [from, to) of `text`; npos when none.
size_t LastOf(const std::string& text, char c, size_t from, size_t to)
{
    for (size_t i = to; i > from; --i) {
        if (text[i - 1] == c) {
            return i - 1;
        }
    }
    return std::string::npos;
}

// One version of a pair answer: the last "." in [from, to) that stands at
// index 1 or later, after no "?" and two characters after a "v". The version
// runs from after the nearest "v" before that dot up to a blank or `to`, every
// "." turned into "0". False when there is no such dot.
bool PairVersion(const std::string& answer, size_t from, size_t to, std::string& version)
{
    const size_t dot = LastOf(answer, '.', from, to);
    if (dot == std::string::npos || dot < 2 || answer[dot - 1] == '?' || answer[dot - 2] != 'v') {
        return false;
    }
    const size_t v = LastOf(answer, 'v', 0, dot);
    version.clear();
    for (size_t i = v + 1; i < to && answer[i] != ' '; ++i) {
        version.push_back(answer[i] == '.' ? '0' : answer[i]);
    }
    return true;
}

}  // namespace

std::string ImageNamePart(const std::string& path)
{
    const size_t slash = path.rfind('\\');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsForcedName(const std::string& path)
{
    const std::string name = ImageNamePart(path);
    return !name.empty() && (name[0] == 'U' || name[0] == 'u');
}

std::string ImageStem(const std::string& path)
{
    const std::string name = ImageNamePart(path);
    return Limited(name.substr(0, name.find('.')));
}

std::string ImageExtension(const std::string& path)
{
    const std::string name = ImageNamePart(path);
    const size_t dot = name.find('.');
    return dot == std::string::npos ? std::string() : Limited(name.substr(dot + 1));
}

std::string ImageTag(const std::string& path)
{
    const size_t dollar = path.rfind('$');
    if (dollar == std::string::npos) {
        return {};
    }
    const size_t dot = path.find('.', dollar + 1);
    return Limited(path.substr(dollar + 1, dot == std::string::npos ? std::string::npos : dot - dollar - 1));
}

bool CheckVersionByEcho(ComPort* port, const std::string& path)
{
    const std::string stem = ImageStem(path);
    if (IsForcedName(path) || stem.empty()) {
        return false;
    }
    return QueryDecoderVersion(port, Replaced(stem, '_', '.'));
}

bool CheckSwidVersion(const std::string& path, const std::string& answer, bool forcedCheck)
{
    if (forcedCheck && IsForcedName(path)) {
        return false;
    }
    const std::string file = TagVersion(path);
    if (file.empty()) {
        return false;
    }
    std::string installed;
    for (size_t i = 0; i < answer.size() && i < 20; ++i) {
        const char c = answer[i];
        if (c == '\0' || c == ' ') {
            break;
        }
        if (c == 'v' || c == 'V') {
            continue;
        }
        installed.push_back(c == '.' ? '0' : c);
    }
    return StartsWith(installed, file);
}

bool FpgaVersionMatches(const std::string& path, unsigned char a, unsigned char b)
{
    if (IsForcedName(path)) {
        return false;
    }
    const std::string file = TagVersion(path);
    if (file.empty()) {
        return false;
    }
    if (a == 0 && b == 0) {
        return true;
    }
    const std::string installed{static_cast<char>((a >> 4) + '0'), '0', static_cast<char>((a & 0xF) + '0'),
                                static_cast<char>((b >> 4) + '0'), static_cast<char>((b & 0xF) + '0')};
    // A tag longer than the five characters never matches.
    return StartsWith(installed, file);
}

bool CheckFpgaVersion(ComPort* port, const std::string& path)
{
    if (IsForcedName(path) || ImageTag(path).empty()) {
        return false;
    }
    std::array<uint8_t, 2> version{};
    if (!ReadFpgaVersion(port, version)) {
        return false;
    }
    return FpgaVersionMatches(path, version[0], version[1]);
}

bool CheckLoaderVersion(ComPort* port, const std::string& path)
{
    const std::string extension = ImageExtension(path);
    if (IsForcedName(path) || extension.empty() || port == nullptr) {
        return false;
    }
    SendLoaderVersionRequest(port);
    const bool seen = WaitForReplyText(port, static_cast<unsigned>(extension.size()), extension.c_str(), 200);
    PurgeComInput(port);
    return seen;
}

bool CheckSubdeviceVersionS(const std::string& path, const std::string& answer)
{
    const std::string stem = Replaced(ImageStem(path), '_', '.');
    if (IsForcedName(path) || stem.empty()) {
        return false;
    }
    const size_t fileDot = stem.rfind('.');
    const std::string f = fileDot == std::string::npos ? stem : stem.substr(fileDot + 1);
    const size_t answerDot = answer.rfind('.');
    const std::string a = answerDot == std::string::npos ? answer : answer.substr(answerDot + 1);
    if (a.empty()) {
        return false;
    }
    // The first five characters, a shorter text taking part with its end.
    for (size_t i = 0; i < 5; ++i) {
        if (At(f, i) != At(a, i)) {
            return false;
        }
        if (At(f, i) == kEndMark) {
            break;
        }
    }
    return true;
}

bool CheckSubdeviceVersionNewer(const std::string& path, const std::string& answer)
{
    const std::string file = TagVersion(path);
    if (IsForcedName(path) || file.empty()) {
        return false;
    }
    const size_t dot = answer.rfind('.');
    if (dot == std::string::npos || dot < 1 || answer[dot - 1] == '?') {
        return false;
    }
    const size_t blankBefore = LastOf(answer, ' ', 0, dot);
    size_t start = blankBefore == std::string::npos ? 0 : blankBefore + 1;
    // Modules answer "TQ48 V1.05": the version letter is no digit of the
    // version, and compared as one it would make every module look newer than
    // any file, so the FPGA would never be updated.
    while (start < dot && (answer[start] == 'v' || answer[start] == 'V')) {
        ++start;
    }
    const size_t blankAfter = answer.find(' ', dot);
    const std::string installed =
        Replaced(answer.substr(start, blankAfter == std::string::npos ? std::string::npos : blankAfter - start), '.', '0');
    for (size_t i = 0; i < installed.size(); ++i) {
        const int f = At(file, i);
        const int m = static_cast<unsigned char>(installed[i]);
        if (f > m) {
            return false;
        }
        if (f < m) {
            return true;
        }
    }
    return true;
}

bool CheckSubdeviceVersionPair(const std::string& path, const std::string& answer)
{
    const std::string file = TagVersion(path);
    if (IsForcedName(path) || file.empty() || answer.size() < 30) {
        return false;
    }
    std::string first;
    std::string second;
    if (!PairVersion(answer, 1, 16, first) || !PairVersion(answer, 17, answer.size(), second)) {
        return false;
    }
    for (size_t i = 0; i < second.size(); ++i) {
        const int s = static_cast<unsigned char>(second[i]);
        if (At(file, i) != s || At(first, i) != s) {
            return false;
        }
    }
    return true;
}
