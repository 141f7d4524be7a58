#include "cli/run.h"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <iomanip>
#include <ostream>
#include <set>
#include <sstream>

#include "app/TR02UpdateDlg.h"
#include "app/resource.h"
#include "cli/console.h"
#include "common/utf8_path.h"
#include "cli/history_command.h"
#include "cli/render.h"
#include "cli/report.h"
#include "protocol/identify.h"
#include "serial/com_map.h"
#include "serial/port_diagnosis.h"
#include "serial/usb_adapter.h"
#include "updatefiles/catalog.h"
#include "workflows/update_run.h"
#include "workflows/verdict.h"
#include "workflows/verify.h"
#include "updatefiles/paths.h"

namespace {

constexpr unsigned kProbedPorts = 32;

bool DeviceExists(const std::string& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::exists(PathFromUtf8(path), ec);
}

// Typing an address into the four octet fields.
bool TypeAddress(TerminalWindow& wnd, const std::array<std::string, 4>& octets) {
    constexpr int kFields[4] = {IDC_IP1, IDC_IP2, IDC_IP3, IDC_IP4};
    for (size_t i = 0; i < 4; ++i) {
        if (!wnd.Type(kFields[i], octets[i])) return false;
    }
    return true;
}

// Why the window does not offer "COM n", looked at now.
std::string NotOfferedCause(unsigned port) {
    const ComPortDiagnosis d = DiagnoseComPort(port);
    // It opens now, but did not when the window probed it (or its settings
    // were refused).
    if (d.condition == ComPortCondition::Free) return "could not be opened or configured";
    return d.text;
}

// Selects the serial port as a technician would: the radio button while the
// window shows radios, otherwise the entry "Com n" of the drop-down list.
bool SelectPort(TerminalWindow& wnd, unsigned port, std::ostream& err) {
    const std::string entry = "Com " + std::to_string(port);
    if (port <= 4 && wnd.IsControlVisible(IDC_COM1 + static_cast<int>(port) - 1)) {
        const int radio = IDC_COM1 + static_cast<int>(port) - 1;
        if (wnd.Click(radio)) return true;
    } else if (wnd.ChooseListEntry(IDC_COM_PORT, entry)) {
        return true;
    }
    wnd.FinishStatusLine();
    // A path may hold any byte but '\0' (a line feed would forge a line).
    err << "trtqupdate-cli: COM " << port << " (" << ShowableText(ComDevicePath(port), false) << ") is not offered: "
        << ShowableText(NotOfferedCause(port), false) << '\n';
    return false;
}

// Every probed or mapped number with its device and state: "offered", or why
// the window does not offer it. True when at least one is offered.
bool PrintPorts(TerminalWindow& wnd, std::ostream& out) {
    std::set<unsigned> offered;
    for (int i = 0; i < wnd.ListCount(IDC_COM_PORT); ++i) {
        const std::string entry = wnd.ListEntry(IDC_COM_PORT, i);
        if (entry.rfind("Com ", 0) != 0) continue;
        offered.insert(static_cast<unsigned>(std::stoul(entry.substr(4))));
    }
    for (unsigned n : ComNumbersToProbe()) {
        const std::string path = ComDevicePath(n);
        if (path.empty()) continue;  // nothing mapped, nothing probed
        const std::string adapter = DescribeUsbAdapter(ReadUsbAdapterInfo(path));
        out << "COM " << n << '\t' << ShowableText(path, false) << '\t'
            << ShowableText(offered.count(n) ? "offered" : NotOfferedCause(n), false);
        if (!adapter.empty()) out << '\t' << ShowableText(adapter, false);
        out << '\n';
    }
    return !offered.empty();
}

void PrintConnection(TerminalWindow& wnd, std::ostream& out) {
    out << "Connected Device: " << ShowableText(wnd.GetText(IDC_DEVICE), false) << '\n';
    const int count = wnd.ListCount(IDC_VERSION);
    const int selected = wnd.GetListSelection(IDC_VERSION);
    out << "Update versions:" << (count == 0 ? " none" : "") << '\n';
    for (int i = 0; i < count; ++i) {
        out << (i == selected ? "* " : "  ") << ShowableText(wnd.ListEntry(IDC_VERSION, i), false) << '\n';
    }
}

// Whether a row is offered for update, or why not, as its controls show it.
std::string SlotOffer(const TerminalWindow& wnd, int slot) {
    if (wnd.IsControlEnabled(kSlotCheckIds[slot])) {
        if (wnd.ListCount(kSlotVersionIds[slot]) == 0) return "offered, no file";
        return wnd.GetCheck(kSlotCheckIds[slot]) ? "offered" : "offered, left out";
    }
    if (!wnd.IsControlEnabled(kSlotVerLabelIds[slot])) return "not updatable";
    const std::string version = wnd.GetText(kSlotVerLabelIds[slot]);
    if (version.size() >= 4 && version.compare(version.size() - 4, 4, "?.??") == 0) return "version unreadable";
    return "no update folder";
}

// The row's chosen file, and the other files it offers.
std::string SlotFiles(const TerminalWindow& wnd, int slot) {
    const int list = kSlotVersionIds[slot];
    const int selected = wnd.GetListSelection(list);
    if (selected < 0 || !wnd.IsControlEnabled(list)) return "-";
    std::string text = wnd.ListEntry(list, selected);
    std::string others;
    for (int i = 0; i < wnd.ListCount(list); ++i) {
        if (i == selected) continue;
        others += (others.empty() ? "" : ", ") + wnd.ListEntry(list, i);
    }
    if (!others.empty()) text += "  (also " + others + ")";
    return text;
}

// Base unit: the slot panel as a table, one line per row the window shows.
// Before a scan (a connect that failed) no row has a type: no table then.
void PrintSlots(TerminalWindow& wnd, std::ostream& out) {
    bool scanned = false;
    for (int slot = 0; slot < 9; ++slot)
        scanned = scanned || (wnd.IsControlVisible(kSlotTypeIds[slot]) && !wnd.GetText(kSlotTypeIds[slot]).empty());
    if (!scanned) return;
    std::ostringstream table;
    table << std::left << std::setw(6) << "Slot" << std::setw(7) << "Type" << std::setw(12) << "Version"
          << std::setw(20) << "Offer" << "File" << '\n';
    for (int slot = 0; slot < 9; ++slot) {
        if (!wnd.IsControlVisible(kSlotTypeIds[slot])) continue;
        table << std::setw(6) << slot + 1 << std::setw(7) << wnd.GetText(kSlotTypeIds[slot]) << std::setw(12)
              << wnd.GetText(kSlotVerLabelIds[slot]) << std::setw(20) << SlotOffer(wnd, slot)
              << SlotFiles(wnd, slot) << '\n';
    }
    out << ShowableText(table.str(), true);
}

// The slots the run will update, with their files.
void PrintChosenSlots(TerminalWindow& wnd, std::ostream& out) {
    out << "Updating slots:";
    bool any = false;
    for (int slot = 0; slot < 9; ++slot) {
        if (!wnd.IsControlVisible(kSlotCheckIds[slot]) || !wnd.GetCheck(kSlotCheckIds[slot])) continue;
        const int list = kSlotVersionIds[slot];
        const int selected = wnd.GetListSelection(list);
        out << ' ' << slot + 1 << '=' << (selected >= 0 ? ShowableText(wnd.ListEntry(list, selected), false) : "-");
        any = true;
    }
    out << (any ? "" : " none") << '\n' << std::flush;
}

// Each slot's outcome after the run, from the run's verdict; a failed, aborted
// or not started slot carries its code from `codes` (0: none).
void PrintSlotOutcomes(const CTR02UpdateDlg& dlg, const std::array<int, 9>& states, const std::array<int, 9>& codes,
                       const TerminalWindow& wnd, std::ostream& out) {
    const int count = dlg.BaseUnit().m_nSlotCount < 9 ? dlg.BaseUnit().m_nSlotCount : 9;
    for (int slot = 0; slot < count; ++slot) {
        const int state = states[static_cast<size_t>(slot)];
        std::string outcome;
        switch (state) {
        case SLOT_UPDATED:
        case SLOT_UNVERIFIED:
        case SLOT_DECLINED:
        case SLOT_SKIPPED: outcome = SlotStateName(state); break;
        case SLOT_NOT_STARTED:
        case SLOT_ABORTED:
        case SLOT_FAILED:
            outcome = SlotStateName(state);
            if (const int code = codes[static_cast<size_t>(slot)]; code != 0) {
                outcome += ", Error Code " + std::to_string(code);
            }
            break;
        default: continue;  // not part of the run
        }
        out << "Slot " << slot + 1 << ' ' << ShowableText(wnd.GetText(kSlotTypeIds[slot]), false) << ": " << outcome
            << '\n';
    }
}

// The versions of a module come from one folder; when none is offered the
// user needs to know which folder that was (the box names none).
void SayWhereVersionsWereSought(const CTR02UpdateDlg& dlg, std::ostream& err) {
    if (dlg.Module().m_szUpdateDir.empty()) return;  // the module was not identified
    std::string dir = dlg.Module().m_szUpdateDir;
    if (dir.rfind(".\\", 0) == 0) dir.erase(0, 2);
    const std::string base = dlg.Paths().m_szProgramDir == "/" ? std::string() : dlg.Paths().m_szProgramDir;
    err << "trtqupdate-cli: no update files found in " << ShowableText(ResolvePath(base + "/" + dir), false) << '\n';
}

// The echo before every network exchange needs an ICMP socket, which Linux
// gives only to the groups of net.ipv4.ping_group_range or with CAP_NET_RAW.
void SayHowToAllowEcho(const std::vector<ShownBox>& boxes, std::ostream& err) {
    for (const ShownBox& box : boxes) {
        if (box.text.rfind("Unable to locate ICMP.DLL !", 0) != 0) continue;
        err << "trtqupdate-cli: this user may not open ICMP sockets; allow its group with\n"
               "  sudo sysctl -w net.ipv4.ping_group_range=\"0 2147483647\"\n"
               "or run the program with CAP_NET_RAW (e.g. sudo setcap cap_net_raw+ep trtqupdate-cli)\n";
        return;
    }
}

bool SlotVersionsOffered(const TerminalWindow& wnd) {
    for (int slot = 0; slot < 9; ++slot) {
        if (wnd.IsControlVisible(kSlotVersionIds[slot]) && wnd.ListCount(kSlotVersionIds[slot]) > 0) return true;
    }
    return false;
}

// The slot choices of the command line, made on the slot rows like clicks.
bool ChooseSlots(const CliOptions& options, TerminalWindow& wnd, std::ostream& err) {
    for (const auto& [slot, name] : options.slotVersions) {
        if (!wnd.ChooseListEntry(kSlotVersionIds[slot - 1], name)) {
            err << "trtqupdate-cli: slot " << slot << " does not offer " << ShowableText(name, false) << '\n';
            return false;
        }
    }
    for (unsigned slot : options.skippedSlots) {
        const int check = kSlotCheckIds[slot - 1];
        if (wnd.GetCheck(check) && !wnd.Click(check)) {
            err << "trtqupdate-cli: slot " << slot << " cannot be left out\n";
            return false;
        }
    }
    return true;
}

// True when one of the run's looks at a slot or the network module confirmed
// what it found (a "verify" step Programmed).
bool AnyLookConfirmed(const std::vector<UpdateRun::Evidence>& evidence) {
    for (const UpdateRun::Evidence& e : evidence) {
        if (e.outcome == StepOutcome::Programmed) return true;
    }
    return false;
}

}  // namespace

unsigned ApplyComMappings(const CliOptions& options) {
    std::set<unsigned> named;
    for (const auto& [n, path] : options.comMaps) {
        MapComPort(n, path);
        named.insert(n);
    }
    if (!options.device) return 0;
    unsigned chosen = 0;
    for (unsigned n = 1; n <= kProbedPorts && chosen == 0; ++n) {
        if (!named.count(n) && !DeviceExists(ComDevicePath(n))) chosen = n;
    }
    for (unsigned n = 1; n <= kProbedPorts && chosen == 0; ++n) {
        if (!named.count(n)) chosen = n;
    }
    if (chosen != 0) MapComPort(chosen, *options.device);
    return chosen;
}

CliRun RunCli(const CliOptions& options, TerminalIo io, std::ostream& stdoutStream) {
    const auto started = std::chrono::steady_clock::now();
    // With --json the text goes nowhere and one document closes the run.
    std::ostringstream textSink;
    std::ostream& out = options.json ? textSink : stdoutStream;
    std::ostream& err = io.err;
    CliRun run;
    CliReport report;
    report.command = options.command == CliCommand::Update ? "update" : "connect";
    if (options.tftp) {
        report.targetKind = "tftp";
        report.target = (*options.tftp)[0] + "." + (*options.tftp)[1] + "." + (*options.tftp)[2] + "." + (*options.tftp)[3];
    } else if (options.device) {
        report.targetKind = "device";
        report.target = *options.device;
    } else if (options.port) {
        report.targetKind = "port";
        report.target = "COM " + std::to_string(*options.port);
    }
    auto closingLine = [&](const std::vector<ShownBox>& boxes) {
        if (options.json) {
            const auto ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
            stdoutStream << FormatRunJson(report, boxes, run.result, run.exitStatus, ms.count()) << '\n' << std::flush;
        } else {
            out << "RESULT " << run.result << '\n' << std::flush;
        }
    };
    // The history line waits for the verdict; every way out writes it.
    std::optional<TerminalHistory> history;
    // The dialog's verdict of the update run, once it ended.
    std::optional<RunVerdict> runVerdict;
    // The look at a slot or the network module found it wrong: its line is
    // the history's error where no box gave one.
    bool lookFailed = false;
    // Ctrl-C came while the terminal identified the module again.
    bool readBackInterrupted = false;
    // The dialog once it exists (its Connect's record gives a failed
    // Connect's code).
    const CTR02UpdateDlg* dialog = nullptr;
    // `failureCode`: RESULT of a failed run where it is not the code of the
    // first error box (the look at the module after the update found it wrong).
    auto finish = [&](TerminalWindow& wnd, bool succeeded, std::optional<int> failureCode = std::nullopt) {
        wnd.FinishStatusLine();
        SayHowToAllowEcho(wnd.Boxes(), err);
        const int signal = wnd.EndingSignal();
        // A run a signal ended, or whose look at the module Ctrl-C cut, did
        // not do what was asked (Ctrl-C elsewhere reached the run's record
        // through its question or the step it cut).
        const bool interrupted = wnd.Interrupted() || readBackInterrupted;
        if (interrupted) succeeded = false;
        // The code of what failed, as the steps returned it: the look at the
        // module, the update run's record, or the Connect's.
        run.result = 0;
        if (!succeeded) {
            run.result = 1;
            if (failureCode) {
                run.result = *failureCode;
            } else if (runVerdict && runVerdict->result > 1) {
                run.result = runVerdict->result;
            } else if (!runVerdict && dialog && dialog->LastConnectCode() != 0) {
                run.result = dialog->LastConnectCode();
            }
        }
        run.exitStatus = run.result == 0 ? 0 : 1;
        if (signal != 0) {
            err << "trtqupdate-cli: run ended by SIG" << SignalName(signal) << '\n';
            run.exitStatus = 128 + signal;
        }
        if (report.verdict) {
            // The dialog's verdict, unless the look at the module or an
            // interruption the dialog did not count turned a success into none.
            if (!succeeded) {
                report.verified = false;
                if (report.verdict->rfind("updated", 0) == 0) report.verdict = interrupted ? "aborted" : "failed";
            }
            out << "Verdict: " << *report.verdict;
            // The slots a person declined, whatever became of the others.
            if (runVerdict && runVerdict->slotState[0] != SLOT_IDLE) {
                if (const std::string declined = DeclinedSlots(*runVerdict); !declined.empty()) {
                    out << " (declined: " << declined << ")";
                }
            }
            // An image the module kept is not the file's image installed.
            if (runVerdict && !runVerdict->kept.empty()) out << " (" << runVerdict->kept << ")";
            out << '\n';
        }
        if (history) {
            history->Settle([&](HistoryEntry& e) {
                e.result = run.result;
                e.verdict = report.verdict.value_or(succeeded ? "updated" : "failed");
                e.verified = report.verified;
                if (failureCode && report.readBack && e.error.empty()) e.error = *report.readBack;
                // A look of the run that failed first: its line, as the
                // window's box of it, not the summary box after it.
                if (lookFailed && report.readBack &&
                    (run.result == kReadBackMismatchCode || run.result == kReadBackSilentCode))
                    e.error = *report.readBack;
                if (!report.deviceAfterReadBack.empty()) e.after = report.deviceAfterReadBack;
            });
        }
        closingLine(wnd.Boxes());
        return run;
    };

    unsigned port = options.port.value_or(0);
    if (options.device) {
        port = ApplyComMappings(options);
        if (port == 0) {
            err << "trtqupdate-cli: no free COM number for " << ShowableText(*options.device, false) << '\n';
            closingLine({});
            return run;
        }
    } else {
        ApplyComMappings(options);
    }

    // Steps for a fleet, and the device text a run leaves behind.
    TerminalWindow* watched = nullptr;
    std::optional<ProgressWriter> progress;
    if (options.progressFd) progress.emplace(*options.progressFd);
    bool updating = false;
    std::string shownDevice;
    std::string lastDeviceOfRun;  // the device field as the run last showed it

    io.changed = [&]() {
        if (!watched) return;
        const std::string device = watched->GetText(IDC_DEVICE);
        // The module as the update read it again (the field changes only then).
        if (updating && !device.empty() && device != shownDevice) report.deviceAfter = device;
        if (updating && !device.empty()) lastDeviceOfRun = device;
        shownDevice = device;
        if (!progress) return;
        const std::string step = watched->IsControlVisible(IDC_STATUS) ? TrimStatus(watched->GetText(IDC_STATUS)) : "";
        int lower = 0;
        int upper = 0;
        watched->GetProgressRange(IDC_PROGRESS, lower, upper);
        progress->Report(step, ProgressPercent(lower, upper, watched->GetProgressPos(IDC_PROGRESS)), device);
    };
    TerminalWindow wnd(io, options.answer);
    watched = &wnd;
    // Every update run goes into the history unless told otherwise; a history
    // that cannot be written only earns a warning.
    if (options.command == CliCommand::Update && !options.noHistory) {
        history.emplace(wnd, HistoryPathOf(options), [&wnd, &err](const std::string& warning) {
            wnd.FinishStatusLine();
            err << "trtqupdate-cli: " << warning << '\n';
        });
    }
    CTR02UpdateDlg dlg(wnd);  // installs the window's hooks for its lifetime
    dialog = &dlg;
    if (history) dlg.SetUpdateRunObserver(&*history);
    wnd.Attach(dlg);
    if (options.programDir) dlg.SetProgramDirectoryOverride(*options.programDir);
    dlg.OnInitDialog();

    auto close = [&]() {
        if (wnd.Ended()) return;
        // This process ends here, and the next one starts talking at 19200: a
        // module left at the speed Connect raised it to would not answer it
        // until it is reset. (The window keeps Connect and Update in one
        // session and needs no such step.)
        if (!options.tftp && dlg.Port()) RestoreDefaultSpeed(dlg.Port());
        if (!wnd.Click(IDC_EXIT)) dlg.OnCancel();
    };

    if (options.command == CliCommand::Ports) {
        const bool any = PrintPorts(wnd, out);
        close();
        return finish(wnd, any);
    }

    // The check boxes first, as a technician ticks them before connecting.
    if (options.lowSpeed && !wnd.GetCheck(IDC_LOWSPEED)) wnd.Click(IDC_LOWSPEED);
    if (options.baseUnit && !wnd.GetCheck(IDC_BASE_UNIT)) wnd.Click(IDC_BASE_UNIT);

    bool targetSelected = false;
    if (options.tftp) {
        targetSelected = (wnd.GetCheck(IDC_TFTP) || wnd.Click(IDC_TFTP)) && TypeAddress(wnd, *options.tftp);
        if (!targetSelected) {
            wnd.FinishStatusLine();
            err << "trtqupdate-cli: network mode is not available\n";
        }
    } else {
        targetSelected = SelectPort(wnd, port, err);
    }
    if (!targetSelected || !wnd.Click(IDC_CONNECT)) {
        if (targetSelected) {
            wnd.FinishStatusLine();
            err << "trtqupdate-cli: Connect is not available\n";
        }
        close();
        return finish(wnd, false);
    }

    wnd.FinishStatusLine();
    if (wnd.EndingSignal() != 0) {
        close();
        return finish(wnd, false);
    }
    bool offered = false;
    report.deviceBefore = wnd.GetText(IDC_DEVICE);
    if (!options.baseUnit) {
        for (int i = 0; i < wnd.ListCount(IDC_VERSION); ++i) report.versions.push_back(wnd.ListEntry(IDC_VERSION, i));
    }
    if (options.baseUnit) {
        out << "Connected Device: " << ShowableText(wnd.GetText(IDC_DEVICE), false) << '\n';
        PrintSlots(wnd, out);
        offered = SlotVersionsOffered(wnd);
    } else {
        PrintConnection(wnd, out);
        offered = wnd.ListCount(IDC_VERSION) > 0;
        if (!offered) SayWhereVersionsWereSought(dlg, err);
    }
    if (options.command == CliCommand::Connect || !offered) {
        close();
        return finish(wnd, options.command == CliCommand::Connect && offered);
    }

    if (options.baseUnit) {
        if (!ChooseSlots(options, wnd, err)) {
            close();
            return finish(wnd, false);
        }
    } else if (options.version) {
        if (!wnd.ChooseListEntry(IDC_VERSION, *options.version)) {
            err << "trtqupdate-cli: version " << ShowableText(*options.version, false) << " is not offered\n";
            close();
            return finish(wnd, false);
        }
    }
    if (options.baseUnit) {
        PrintChosenSlots(wnd, out);
    } else {
        report.version = wnd.ListEntry(IDC_VERSION, wnd.GetListSelection(IDC_VERSION));
        out << "Updating to: " << ShowableText(*report.version, false) << '\n' << std::flush;
    }
    const unsigned identificationsBefore = dlg.Module().identifications;
    // The run looks at the module (the slots, the network module) again
    // after its last step; the terminal tells what the looks found in its
    // own lines, without their boxes, and the serial look decides RESULT here.
    dlg.SetVerifyAfterUpdate(!options.noVerify);
    updating = true;
    if (!wnd.Click(IDC_UPDATE)) {
        err << "trtqupdate-cli: Update is not available\n";
        close();
        return finish(wnd, false);
    }
    // The dialog's verdict of the run, computed once at its end.
    const std::optional<RunVerdict> verdict = dlg.LastVerdict();
    runVerdict = verdict;
    const std::optional<UpdateRun::Verification> look = dlg.LastVerification();
    // Ctrl-C in the pause between two looks; a signal there ends the look as
    // a module that did not answer.
    const bool lookInterrupted = look && look->outcome == StepOutcome::Aborted && wnd.EndingSignal() == 0;
    const bool updated = verdict && verdict->successBox;
    // The module identified after its restart with the same text as before
    // (the same version programmed again) left no change to notice; the
    // identification itself is the evidence, and after a decoder step the
    // module passes the line on to its decoder and cannot be asked again.
    if (!options.baseUnit && !options.tftp && !report.deviceAfter && dlg.Module().identifications > identificationsBefore)
        report.deviceAfter = dlg.Module().lastIdentifiedDevice;
    close();
    report.verdict = verdict ? verdict->text : "failed";
    std::array<int, 9> slotStates{};
    if (verdict) {
        slotStates = verdict->slotState;
    } else {
        for (size_t k = 0; k < 9; ++k) slotStates[k] = dlg.BaseUnit().rows[k].state;
    }
    // The run's own looks at the slots and at the network module.
    const std::vector<UpdateRun::Evidence>& looks = dlg.LastEvidence();
    if (options.baseUnit && !options.noVerify && !looks.empty()) {
        err << "trtqupdate-cli: reading the updated slots again...\n" << std::flush;
    }
    for (const UpdateRun::Evidence& found : looks) {
        const bool failed = found.outcome == StepOutcome::Failed;
        if (options.baseUnit && !options.noVerify) {
            err << "trtqupdate-cli: " << ShowableText(found.text, true) << '\n' << std::flush;
        } else if (options.tftp && failed) {
            err << "trtqupdate-cli: " << ShowableText(found.text, true) << '\n' << std::flush;
        }
        if (failed && !lookFailed) {
            lookFailed = true;
            report.readBack = found.text;
            if (options.tftp) {
                report.deviceAfter = lastDeviceOfRun;
                report.deviceAfterReadBack = lastDeviceOfRun;
            }
        }
    }
    if (options.baseUnit) {
        wnd.FinishStatusLine();
        std::ostringstream slotLines;
        PrintSlotOutcomes(dlg, slotStates, verdict ? verdict->slotCode : std::array<int, 9>{}, wnd, slotLines);
        out << slotLines.str();
        std::istringstream lines(slotLines.str());
        for (std::string line; std::getline(lines, line);) report.slots.push_back(line);
    }
    if (!updated || (wnd.Interrupted() && !lookInterrupted)) return finish(wnd, false);

    // The evidence: the module as it runs now, against the chosen file.
    const bool confirmed = verdict->kind == VerdictKind::Updated;
    if (options.tftp || options.baseUnit) {
        // The run compared what the module (each slot) reports with the file.
        report.verified = confirmed && AnyLookConfirmed(looks);
        if (!report.verified) report.verdict = "updated, not verified";
        return finish(wnd, true);
    }
    // A file of version 0 programs no controller: there is no version to compare.
    if (options.noVerify || VersionNumber(*report.version) == 0) {
        report.verdict = "updated, not verified";
        return finish(wnd, true);
    }
    // The core run looked at the module after its last step.
    const std::string& file = *report.version;
    if (!look) {
        report.readBack = "the module could not be identified after the update; it may not run the new firmware\n"
                          "Error Code: " + std::to_string(kReadBackSilentCode);
        err << "trtqupdate-cli: " << ShowableText(*report.readBack, true) << '\n' << std::flush;
        return finish(wnd, false, kReadBackSilentCode);
    }
    const bool agrees = look->outcome == StepOutcome::Programmed;
    if (!look->atRestart) {
        err << "trtqupdate-cli: identifying the module again at 19200...\n" << std::flush;
        readBackInterrupted = lookInterrupted;
    }
    const std::string text = VerificationText(look->outcome, look->code, look->device, look->atRestart, file,
                                              !look->atRestart && lookInterrupted);
    report.readBack = text;
    report.deviceAfterReadBack = look->device;
    if (!look->device.empty()) report.deviceAfter = look->device;
    err << "trtqupdate-cli: " << ShowableText(text, true) << '\n' << std::flush;
    if (agrees) {
        report.verified = confirmed;
        return finish(wnd, true);
    }
    if (lookInterrupted) return finish(wnd, false);
    return finish(wnd, false, look->code == kReadBackMismatchCode ? kReadBackMismatchCode : kReadBackSilentCode);
}
