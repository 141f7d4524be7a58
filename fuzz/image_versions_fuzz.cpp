// Image file names and the seven version checks.
//
// Properties: the name parts are pieces of the path where the naming rules put
// them, within their 255 characters; a forced name or a missing version is
// never taken as installed; each check answers as the rule of its kind reads
// (a second reading of the rules, written from the device answers' side);
// the checks that ask the module send their query only when they have a file
// side to compare, and wait for exactly that text.
#include <array>
#include <string>
#include <vector>

#include "fuzz/fake_serial.h"
#include "fuzz/fuzz_support.h"
#include "updatefiles/image_versions.h"

namespace {

std::string Swap(std::string s, char from, char to)
{
    for (char& c : s)
        if (c == from) c = to;
    return s;
}

bool Begins(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

struct Parts {
    std::string name, stem, extension, tag;
    bool forced = false;
    bool hasTag = false;
};

Parts Reference(const std::string& path)
{
    Parts p;
    const size_t slash = path.find_last_of('\\');
    p.name = slash == std::string::npos ? path : path.substr(slash + 1);
    p.forced = !p.name.empty() && (p.name[0] == 'U' || p.name[0] == 'u');
    const size_t dot = p.name.find('.');
    p.stem = p.name.substr(0, std::min<size_t>(dot, 255));
    if (dot != std::string::npos) p.extension = p.name.substr(dot + 1, 255);
    const size_t dollar = path.find_last_of('$');
    p.hasTag = dollar != std::string::npos;
    if (p.hasTag) {
        std::string after = path.substr(dollar + 1);
        p.tag = after.substr(0, std::min<size_t>(after.find('.'), 255));
    }
    return p;
}

bool Dec(char c) { return c >= '0' && c <= '9'; }
bool Hex(char c) { return Dec(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
std::string Low(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return s;
}

// A version read whole: scanning forward, the last separator with a decimal
// digit before it and a hexadecimal digit after it; the decimal run before
// it without leading zeros, the hexadecimal run after it in lower case.
bool WholeOf(const std::string& text, const std::string& seps, std::string& major, std::string& minor)
{
    bool found = false;
    for (size_t i = 1; i + 1 < text.size(); ++i) {
        if (seps.find(text[i]) == std::string::npos || !Dec(text[i - 1]) || !Hex(text[i + 1])) continue;
        size_t b = i;
        while (b > 0 && Dec(text[b - 1])) --b;
        size_t e = i + 1;
        while (e < text.size() && Hex(text[e])) ++e;
        major = text.substr(b, i - b);
        while (major.size() > 1 && major[0] == '0') major.erase(0, 1);
        minor = Low(text.substr(i + 1, e - i - 1));
        found = true;
    }
    return found;
}

// The file side against a version word: whole where the file side has a
// separator, else the digits as they are, "." read as "0".
bool SameAsFileRule(const std::string& file, const std::string& word)
{
    std::string fm, fn, wm, wn;
    if (WholeOf(file, "_.", fm, fn)) return WholeOf(word, ".", wm, wn) && fm == wm && fn == wn;
    return !file.empty() && Low(file) == Low(Swap(word, '.', '0'));
}

bool SwidRule(const Parts& p, const std::string& answer, bool forcedCheck)
{
    if (forcedCheck && p.forced) return false;
    if (p.tag.empty()) return false;
    std::string word;
    for (size_t i = 0; i < 20 && i < answer.size() && answer[i] != ' ' && answer[i] != '\0'; ++i)
        if (answer[i] != 'v' && answer[i] != 'V') word += answer[i];
    return SameAsFileRule(p.tag, word);
}

bool FpgaRule(const Parts& p, uint8_t a, uint8_t b)
{
    if (p.forced || (a == 0 && b == 0)) return false;
    const std::string tag = Low(p.tag);
    std::string file;
    const size_t sep = tag.find('_');
    if (sep == std::string::npos) {
        file = tag;
    } else if (sep == 1 && tag.find('_', 2) == std::string::npos) {
        file = tag.substr(0, 1) + "0" + tag.substr(2);
    } else {
        return false;
    }
    if (file.size() < 4 || file.size() > 5) return false;
    for (char c : file)
        if (!Dec(c) && !(c >= 'a' && c <= 'f')) return false;
    const char* digits = "0123456789abcdef";
    const std::string installed{digits[a >> 4], '0', digits[a & 15], digits[b >> 4], digits[b & 15]};
    return Begins(installed, file);
}

bool SRule(const Parts& p, const std::string& answer)
{
    const std::string stem = Swap(p.stem, '_', '.');
    if (p.forced || stem.empty()) return false;
    const std::string text = answer.substr(0, answer.find('\0'));
    std::string fm, fn, am, an;
    const bool f = WholeOf(stem, ".", fm, fn);
    const bool m = WholeOf(text, ".", am, an);
    if (f || m) return f && m && fm == am && fn == an;
    return !text.empty() && text == stem;
}

// 0: to be programmed, 1: the file's version, 2: a newer one.
int NewerRule(const Parts& p, const std::string& answer)
{
    if (p.forced || p.tag.empty()) return 0;
    const size_t dot = answer.find_last_of('.');
    if (dot == std::string::npos || dot < 1 || answer[dot - 1] == '?') return 0;
    const size_t blank = answer.find_last_of(' ', dot);
    size_t from = blank == std::string::npos ? 0 : blank + 1;
    // The version letter before the digits is no part of the version.
    while (from < dot && (answer[from] == 'v' || answer[from] == 'V')) ++from;
    const size_t to = answer.find(' ', dot);
    const std::string word = answer.substr(from, to == std::string::npos ? std::string::npos : to - from);
    std::string fm, fn, wm, wn;
    if (!WholeOf(p.tag, "_.", fm, fn)) return SameAsFileRule(p.tag, word) ? 1 : 0;
    if (!WholeOf(word, ".", wm, wn)) return 0;
    if (fm == wm && fn == wn) return 1;
    if (wm.size() != fm.size()) return wm.size() > fm.size() ? 2 : 0;
    if (wm != fm) return wm > fm ? 2 : 0;
    const size_t n = std::max(wn.size(), fn.size());
    wn.resize(n, '0');
    fn.resize(n, '0');
    return wn > fn ? 2 : 0;
}

// One version of the double answer: the last "." in [from, to) at index 1 or
// later, no "?" before it, a "v" two before it; the text after the nearest
// "v" up to a blank or `to`.
bool PairPart(const std::string& answer, size_t from, size_t to, std::string& version)
{
    size_t dot = std::string::npos;
    for (size_t i = from; i < to; ++i)
        if (answer[i] == '.') dot = i;
    if (dot == std::string::npos || dot < 2 || answer[dot - 1] == '?' || answer[dot - 2] != 'v') return false;
    size_t v = dot - 1;
    while (answer[v] != 'v') --v;
    version.clear();
    for (size_t i = v + 1; i < to && answer[i] != ' '; ++i) version += answer[i];
    return true;
}

bool PairRule(const Parts& p, const std::string& answer)
{
    if (p.forced || p.tag.empty() || answer.size() < 30) return false;
    std::string first, second;
    if (!PairPart(answer, 1, 16, first) || !PairPart(answer, 17, answer.size(), second)) return false;
    return SameAsFileRule(p.tag, first) && SameAsFileRule(p.tag, second);
}

ComPort g_port;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The path and the module's answer one a line, the FPGA bytes, a flags
    // byte, then the chunks of the FPGA query's reply (a count byte, the bytes).
    ByteReader in(data, size);
    const std::string path = in.Line(600);
    const std::string answer = in.Line(64);
    const uint8_t a = in.Byte();
    const uint8_t b = in.Byte();
    const uint8_t flags = in.Byte();
    const bool forcedCheck = (flags & 1) != 0;
    const bool seen = (flags & 2) != 0;
    const Parts p = Reference(path);

    // The parts.
    const std::string name = ImageNamePart(path);
    FUZZ_CHECK(name == p.name, "the name part follows the last backslash");
    FUZZ_CHECK(IsForcedName(path) == p.forced, "a forced name begins with U or u");
    FUZZ_CHECK(ImageStem(path) == p.stem && p.stem.size() <= 255, "the stem runs to the first dot");
    FUZZ_CHECK(ImageExtension(path) == p.extension && p.extension.size() <= 255, "the extension follows the first dot");
    FUZZ_CHECK(ImageTag(path) == p.tag && p.tag.size() <= 255, "the tag runs from the last $ to the next dot");

    // The checks on answers already read.
    const bool swid = CheckSwidVersion(path, answer, forcedCheck);
    FUZZ_CHECK(swid == SwidRule(p, answer, forcedCheck), "swid rule");
    const bool fpga = FpgaVersionMatches(path, a, b);
    FUZZ_CHECK(fpga == FpgaRule(p, a, b), "FPGA rule");
    FUZZ_CHECK(CheckSubdeviceVersionS(path, answer) == SRule(p, answer), "decoder S rule");
    const InstalledImage image = CheckSubdeviceVersionNewer(path, answer).image;
    const int expected = NewerRule(p, answer);
    FUZZ_CHECK(image == (expected == 1 ? InstalledImage::Same : expected == 2 ? InstalledImage::Newer : InstalledImage::Other),
               "newer-or-equal rule");
    const bool newer = image != InstalledImage::Other;
    FUZZ_CHECK(CheckSubdeviceVersionPair(path, answer) == PairRule(p, answer), "pair rule");
    if (p.forced || !p.hasTag || p.tag.empty()) {
        FUZZ_CHECK(!fpga && !newer && !CheckSubdeviceVersionPair(path, answer) &&
                       !(forcedCheck && swid),
                   "a forced name or a name without version is never taken as installed");
    }

    // The checks that ask the module.
    g_port.Reset();
    g_port.textSeen = seen;
    const bool echo = CheckVersionByEcho(&g_port, path);
    if (p.forced || p.stem.empty()) {
        FUZZ_CHECK(!echo && g_port.written.empty(), "no VERS without a version to compare");
    } else {
        FUZZ_CHECK(std::string(g_port.written.begin(), g_port.written.end()) == "VERS", "VERS is sent");
        FUZZ_CHECK(g_port.awaitedTexts.size() == 1 && g_port.awaitedTexts[0] == Swap(p.stem, '_', '.'),
                   "the decoder's answer must be the stem with dots");
        FUZZ_CHECK(echo == seen && g_port.purges >= 1, "installed exactly when the decoder echoes it");
    }

    g_port.Reset();
    g_port.textSeen = seen;
    const bool loader = CheckLoaderVersion(&g_port, path);
    if (p.forced || p.extension.empty()) {
        FUZZ_CHECK(!loader && g_port.written.empty(), "no version request without a version to compare");
    } else {
        const std::vector<uint8_t> request{0x02, 0x53, 0x00, 0x01, 0x56};
        FUZZ_CHECK(g_port.written == request, "the loader's version request is sent");
        FUZZ_CHECK(g_port.awaitedTexts.size() == 1 && g_port.awaitedTexts[0] == p.extension,
                   "the loader's answer must be the extension");
        FUZZ_CHECK(loader == seen, "installed exactly when the loader sends it");
    }

    g_port.Reset();
    while (!in.Empty() && g_port.chunks.size() < 8) {
        const size_t n = in.Byte() % 7;
        g_port.AddChunk(in.Bytes(n));
    }
    const bool fpgaAsked = CheckFpgaVersion(&g_port, path);
    if (p.forced || p.tag.empty()) {
        FUZZ_CHECK(!fpgaAsked && g_port.written.empty(), "no FPGA query without a version to compare");
    } else {
        FUZZ_CHECK(std::string(g_port.written.begin(), g_port.written.end()) == ":0100000509F1", "the FPGA query is sent");
        if (fpgaAsked) {
            FUZZ_CHECK(g_port.inputPos >= 2 && FpgaRule(p, g_port.input[0], g_port.input[1]),
                       "installed only on both answer bytes that match the tag");
        }
    }
    return 0;
}
