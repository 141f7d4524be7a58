#include "cli/read_back.h"

#include <cctype>
#include <chrono>
#include <ostream>
#include <sstream>
#include <thread>

#include "app/TR02UpdateDlg.h"
#include "app/resource.h"
#include "cli/render.h"
#include "serial/serial_port.h"
#include "serial/ui_hooks.h"
#include "updatefiles/catalog.h"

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

namespace {

// One Connect in a dialog of its own; the device field afterwards (empty when
// the module was not identified). The line is left at 19200 and the port closed.
// `interrupted`: the Connect saw Escape, which its window took.
std::string ConnectOnce(unsigned port, const std::optional<std::string>& programDir, TerminalIo io,
                        bool& interrupted) {
    io.changed = {};
    TerminalWindow wnd(io, BoxAnswer::No);
    std::string device;
    {
        CTR02UpdateDlg dlg(wnd);
        wnd.Attach(dlg);
        if (programDir) dlg.SetProgramDirectoryOverride(*programDir);
        dlg.OnInitDialog();
        // Identified at 19200: no speed raise, so nothing is left to put back.
        if (!wnd.GetCheck(IDC_LOWSPEED)) wnd.Click(IDC_LOWSPEED);
        const std::string entry = "Com " + std::to_string(port);
        bool selected = false;
        if (port <= 4 && wnd.IsControlVisible(IDC_COM1 + static_cast<int>(port) - 1)) {
            selected = wnd.Click(IDC_COM1 + static_cast<int>(port) - 1);
        } else {
            selected = wnd.ChooseListEntry(IDC_COM_PORT, entry);
        }
        if (selected && wnd.Click(IDC_CONNECT)) device = wnd.GetText(IDC_DEVICE);
        wnd.FinishStatusLine();
        if (!wnd.Click(IDC_EXIT)) dlg.OnCancel();
    }
    interrupted = wnd.Interrupted();
    return device;
}

}  // namespace

ReadBack ReadSerialModuleBack(unsigned port, const std::optional<std::string>& programDir, TerminalIo io,
                              const std::string& fileName, int attempts, int pauseMs) {
    UiHooks& previous = CurrentUiHooks();
    ReadBack back;
    std::string lastText;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (attempt > 0) {
            // The module may still be restarting; a signal or Ctrl-C ends the wait.
            for (int waited = 0; waited < pauseMs && !back.interrupted; waited += 100) {
                if (io.ending && io.ending() != 0) break;
                back.interrupted = io.escape && io.escape();
                if (!back.interrupted) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
        if (back.interrupted || (io.ending && io.ending() != 0)) break;
        std::ostringstream quiet;
        TerminalIo attemptIo{quiet, nullptr, false, false, io.escape, io.ending};
        // Ctrl-C in an attempt's Connect is taken by that attempt's window;
        // the run must still learn of it.
        bool interrupted = false;
        back.device = ConnectOnce(port, programDir, attemptIo, interrupted);
        back.interrupted = interrupted && !(io.ending && io.ending() != 0);
        lastText = quiet.str();
        if (!back.device.empty() || back.interrupted) break;
    }
    SetUiHooks(&previous);
    if (back.device.empty()) {
        io.err << lastText;
        back.outcome = ReadBackOutcome::NoAnswer;
        back.text = "the module could not be identified after the update; it may not run the new firmware\n"
                    "Error Code: " + std::to_string(kReadBackSilentCode);
        return back;
    }
    if (VersionsAgree(back.device, fileName)) {
        back.outcome = ReadBackOutcome::Agrees;
        back.text = "the module reports " + back.device + ", the version of " + fileName;
        return back;
    }
    back.outcome = ReadBackOutcome::Differs;
    back.text = "the module reports " + back.device + " after the update, not the version of " + fileName +
                "\nError Code: " + std::to_string(kReadBackMismatchCode);
    return back;
}
