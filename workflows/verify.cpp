#include "workflows/verify.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "protocol/identify.h"
#include "serial/serial_port.h"
#include "updatefiles/catalog.h"
#include "workflows/identify_module.h"

bool VersionTextsAgree(const std::string& versionText, const std::string& fileName) {
    if (VersionNumber(versionText) != VersionNumber(fileName)) return false;
    // VersionNumber reads the last two characters as decimal digits and stops
    // at a letter, but modules print their minor version in hexadecimal:
    // V1.0a and x1.00 give the same number. Where both texts end in two
    // hexadecimal digits, those must agree too; a text of another form (a
    // slot's raw characters, padded) keeps the number alone.
    const auto minorDigits = [](const std::string& text) {
        std::string digits;
        if (text.size() < 2) return digits;
        for (size_t i = text.size() - 2; i < text.size(); ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            if (!std::isxdigit(c)) return std::string();
            digits += static_cast<char>(std::tolower(c));
        }
        return digits;
    };
    const std::string a = minorDigits(versionText);
    const std::string b = minorDigits(fileName);
    return a.empty() || b.empty() || a == b;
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
