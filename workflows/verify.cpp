#include "workflows/verify.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>

#include "protocol/identify.h"
#include "serial/serial_port.h"
#include "updatefiles/catalog.h"
#include "workflows/identify_module.h"

namespace {

// The whole version of a text: every decimal digit just before its last dot
// (not only the one VersionNumber reads: TR49M12.34 is not V2.34), and the
// two characters that end it. A file name begins with its module type
// ("TQ424", "TR49M"), whose digits belong to the type: where the dot stands
// after the fifth character, the major digits are sought after it only.
struct ReadBackVersion {
    bool valid = false;
    long major = 0;
    std::string minor;  // two hexadecimal digits, lower case; empty for another form
    long minorNumber = 0;  // the last two characters read as VersionNumber reads them
};

ReadBackVersion ReadVersionOfText(const std::string& text) {
    ReadBackVersion v;
    const size_t dot = text.rfind('.');
    if (dot == std::string::npos || dot == 0) return v;
    const size_t floor = dot > 5 ? 5 : 0;
    size_t first = dot;
    while (first > floor && std::isdigit(static_cast<unsigned char>(text[first - 1]))) --first;
    if (first == dot) return v;  // "Ver.: ?.??": no version
    v.major = std::stol(text.substr(first, std::min<size_t>(dot - first, 9)));
    if (text.size() < dot + 2) return v;
    const std::string tail = text.substr(text.size() >= 2 ? text.size() - 2 : 0);
    // Modules print their minor version in hexadecimal (V1.0a); a text of
    // another form (a slot's raw characters, padded: "1.5 ") keeps the
    // number VersionNumber reads.
    if (tail.size() == 2 && std::isxdigit(static_cast<unsigned char>(tail[0])) &&
        std::isxdigit(static_cast<unsigned char>(tail[1]))) {
        for (char c : tail) v.minor += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    v.minorNumber = std::strtol(tail.c_str(), nullptr, 10);
    v.valid = true;
    return v;
}

}  // namespace

bool VersionTextsAgree(const std::string& versionText, const std::string& fileName) {
    const ReadBackVersion a = ReadVersionOfText(versionText);
    const ReadBackVersion b = ReadVersionOfText(fileName);
    if (!a.valid || !b.valid || a.major != b.major) return false;
    if (!a.minor.empty() && !b.minor.empty()) return a.minor == b.minor;
    return a.minorNumber == b.minorNumber;
}

bool VersionsAgree(const std::string& deviceText, const std::string& fileName) {
    // The device text is "%s V%x.%02x"; without " V" nothing was identified.
    if (deviceText.find(" V") == std::string::npos) return false;
    return VersionTextsAgree(deviceText, fileName);
}

StepResult CompareModuleVersion(const std::string& deviceText, const std::string& fileName) {
    StepResult r = VersionsAgree(deviceText, fileName) ? StepResult::Of(StepOutcome::Programmed)
                                                       : StepResult::Of(StepOutcome::Failed, kReadBackMismatchCode);
    r.reported = deviceText;
    return r;
}

namespace {

constexpr unsigned kPauseStepMs = 100;

// Waits `ms` in short steps; false when Escape ended the wait.
bool PauseUnlessEscape(StepContext& ctx, unsigned ms) {
    for (unsigned waited = 0; waited < ms; waited += kPauseStepMs) {
        if (ctx.ui.EscapePressed()) return false;
        ctx.ui.Sleep(std::min(kPauseStepMs, ms - waited));
    }
    return !ctx.ui.EscapePressed();
}


// One identification as Connect makes it at 19200: the type first (it
// decides the protocol variant), then type, software and boot-loader version.
bool IdentifyAt19200(StepContext& ctx, ModuleTarget& module) {
    SetComBaudRate(ctx.port, 19200);
    SetComParity(ctx.port, PARITY_NONE);
    PurgeComInput(ctx.port);
    std::array<char, 9> type{};
    if (!GetModuleType(ctx.port, type.data())) return false;
    return IdentifyModule(ctx, module);
}

}  // namespace

StepResult VerifyModule(StepContext& ctx, ModuleTarget& module, const VerifyOptions& options) {
    for (int attempt = 0; attempt < options.attempts; ++attempt) {
        // The module may still be restarting.
        if (attempt > 0 && !PauseUnlessEscape(ctx, options.pauseMs)) return StepResult::Of(StepOutcome::Aborted);
        if (attempt == 0 && ctx.ui.EscapePressed()) return StepResult::Of(StepOutcome::Aborted);
        if (IdentifyAt19200(ctx, module)) return CompareModuleVersion(module.m_strDevice, options.fileName);
    }
    return StepResult::Of(StepOutcome::Failed, kReadBackSilentCode);
}

std::string VerificationText(StepOutcome outcome, int code, const std::string& device, bool atRestart,
                             const std::string& fileName, bool interrupted)
{
    const bool agrees = outcome == StepOutcome::Programmed;
    const std::string mismatch = "\nError Code: " + std::to_string(kReadBackMismatchCode);
    if (atRestart) {
        return "the module reported " + device + " after its restart" +
               (agrees ? ", the version of " + fileName : ", not the version of " + fileName + mismatch);
    }
    if (agrees) {
        return "the module reports " + device + ", the version of " + fileName;
    }
    if (code == kReadBackMismatchCode) {
        return "the module reports " + device + " after the update, not the version of " + fileName + mismatch;
    }
    if (interrupted) {
        // Not the module's silence: the person stopped the look.
        return "the module was not identified again after the update: interrupted";
    }
    return "the module could not be identified after the update; it may not run the new firmware\nError Code: " +
           std::to_string(kReadBackSilentCode);
}
