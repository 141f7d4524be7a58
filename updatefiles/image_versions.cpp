#include "updatefiles/image_versions.h"

#include <array>
#include <cstdint>
#include <cstdio>

#include "protocol/flash_commands.h"
#include "protocol/loader_commands.h"
#include "serial/serial_port.h"
#include "updatefiles/catalog.h"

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
// runs from after the nearest "v" before that dot up to a blank or `to`.
// False when there is no such dot.
bool PairVersion(const std::string& answer, size_t from, size_t to, std::string& version)
{
    const size_t dot = LastOf(answer, '.', from, to);
    if (dot == std::string::npos || dot < 2 || answer[dot - 1] == '?' || answer[dot - 2] != 'v') {
        return false;
    }
    const size_t v = LastOf(answer, 'v', 0, dot);
    version.clear();
    for (size_t i = v + 1; i < to && answer[i] != ' '; ++i) {
        version.push_back(answer[i]);
    }
    return true;
}

std::string Lower(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// A file side against a module's version word, both whole: where the file
// side holds a separator ("1_05") the versions are read and compared; a file
// side without one ("1005") is compared as the digits it is, every "." of
// the module's word read as "0", the whole word and nothing but it.
bool SameAsFile(const std::string& fileSide, const std::string& installed)
{
    WholeVersion file;
    if (ReadWholeVersion(fileSide, file, "_.")) {
        WholeVersion module;
        return ReadWholeVersion(installed, module, ".") && SameWholeVersion(file, module);
    }
    return !fileSide.empty() && Lower(fileSide) == Lower(Replaced(installed, '.', '0'));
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

std::string SwidVersionWord(const std::string& answer)
{
    std::string word;
    for (size_t i = 0; i < answer.size() && i < 20; ++i) {
        const char c = answer[i];
        if (c == '\0' || c == ' ') {
            break;
        }
        word.push_back(c);
    }
    return word;
}

bool CheckSwidVersion(const std::string& path, const std::string& answer, bool forcedCheck)
{
    if (forcedCheck && IsForcedName(path)) {
        return false;
    }
    const std::string tag = ImageTag(path);
    if (tag.empty()) {
        return false;
    }
    std::string installed;
    for (const char c : SwidVersionWord(answer)) {
        if (c != 'v' && c != 'V') {
            installed.push_back(c);
        }
    }
    return SameAsFile(tag, installed);
}

namespace {

char HexDigit(unsigned nibble)
{
    return "0123456789abcdef"[nibble & 0xF];
}

// The FPGA digits the file's tag names: "1_05" gives "1005", "10050" stays;
// empty when the tag names no FPGA version (not four or five hexadecimal
// digits, or a version of more than one digit before its separator).
std::string FpgaFileDigits(const std::string& path)
{
    const std::string tag = Lower(ImageTag(path));
    const size_t sep = tag.find('_');
    std::string digits;
    if (sep == std::string::npos) {
        digits = tag;
    } else if (sep == 1 && tag.find('_', sep + 1) == std::string::npos) {
        digits = tag.substr(0, 1) + "0" + tag.substr(2);
    } else {
        return {};
    }
    if (digits.size() < 4 || digits.size() > 5) {
        return {};
    }
    for (const char c : digits) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return {};
        }
    }
    return digits;
}

}  // namespace

bool FpgaVersionMatches(const std::string& path, unsigned char a, unsigned char b, bool forcedCheck)
{
    if (forcedCheck && IsForcedName(path)) {
        return false;
    }
    const std::string file = FpgaFileDigits(path);
    // 00 00: the FPGA holds no configuration, whatever the file names.
    if (file.empty() || (a == 0 && b == 0)) {
        return false;
    }
    const unsigned high = a;
    const unsigned low = b;
    const std::string installed{HexDigit(high >> 4), '0', HexDigit(high), HexDigit(low >> 4), HexDigit(low)};
    return installed.compare(0, file.size(), file) == 0;
}

std::string FpgaVersionText(unsigned char a, unsigned char b)
{
    char text[8];
    std::snprintf(text, sizeof text, "%02X %02X", static_cast<unsigned>(a), static_cast<unsigned>(b));
    return text;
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

std::string SubdeviceAnswerText(const std::string& answer)
{
    const std::string text = answer.substr(0, answer.find('\0'));
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

bool CheckSubdeviceVersionS(const std::string& path, const std::string& answer, bool forcedCheck)
{
    const std::string stem = Replaced(ImageStem(path), '_', '.');
    if ((forcedCheck && IsForcedName(path)) || stem.empty()) {
        return false;
    }
    const std::string text = answer.substr(0, answer.find('\0'));
    WholeVersion file;
    WholeVersion module;
    const bool fileHasOne = ReadWholeVersion(stem, file, ".");
    const bool moduleHasOne = ReadWholeVersion(text, module, ".");
    if (fileHasOne || moduleHasOne) {
        return fileHasOne && moduleHasOne && SameWholeVersion(file, module);
    }
    // Neither side holds a dotted version ("105"): the texts themselves.
    return !text.empty() && text == stem;
}

InstalledVersion CheckSubdeviceVersionNewer(const std::string& path, const std::string& answer, bool forcedCheck)
{
    InstalledVersion found;
    const std::string tag = ImageTag(path);
    if ((forcedCheck && IsForcedName(path)) || tag.empty()) {
        return found;
    }
    const size_t dot = answer.rfind('.');
    if (dot == std::string::npos || dot < 1 || answer[dot - 1] == '?') {
        return found;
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
    const std::string word =
        answer.substr(start, blankAfter == std::string::npos ? std::string::npos : blankAfter - start);
    found.version = word;
    WholeVersion file;
    WholeVersion module;
    if (ReadWholeVersion(tag, file, "_.")) {
        if (!ReadWholeVersion(word, module, ".")) {
            return found;
        }
        if (SameWholeVersion(file, module)) {
            found.image = InstalledImage::Same;
        } else if (CompareWholeVersions(module, file) > 0) {
            found.image = InstalledImage::Newer;
        }
        return found;
    }
    // A tag without separator is compared as the digits it is.
    if (SameAsFile(tag, word)) {
        found.image = InstalledImage::Same;
    }
    return found;
}

bool CheckSubdeviceVersionPair(const std::string& path, const std::string& answer, bool forcedCheck)
{
    const std::string tag = ImageTag(path);
    if ((forcedCheck && IsForcedName(path)) || tag.empty() || answer.size() < 30) {
        return false;
    }
    std::string first;
    std::string second;
    if (!PairVersion(answer, 1, 16, first) || !PairVersion(answer, 17, answer.size(), second)) {
        return false;
    }
    return SameAsFile(tag, first) && SameAsFile(tag, second);
}
