// The slot scan: which module sits in each slot of the base unit, its
// version, and the update files offered for it.
#include "baseunit/slot_scan.h"

#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/utf8_path.h"
#include "protocol/slot_commands.h"
#include "updatefiles/catalog.h"
#include "updatefiles/paths.h"
#include "workflows/identify_module.h"
#include "workflows/wait_countdown.h"

namespace {

// One row ties a reported id to a five-character type and the flags the scan copies into its
// result. Several ids may share a type, as 0x53 and 0x57 to 0x59 do for TQ424. LookUpSlotType
// builds the folder as ".\", the type, "_" and dirSuffix, so a type that already ends in an
// underscore gets two: TQ70_ gives ".\TQ70__", while TQ49M with suffix 2 gives ".\TQ49M_2".
struct SlotTypeRow {
    uint8_t id;
    const char* type;
    bool updatable;
    bool extended;
    const char* dirSuffix;  // after the "_" that follows the type
};

// One row per id the base unit reports.
constexpr std::array kSlotTypes{
    SlotTypeRow{0x42, "TQ85_", false, false, ""}, SlotTypeRow{0x43, "TQ82_", false, false, ""},
    SlotTypeRow{0x44, "TQ86_", false, false, ""}, SlotTypeRow{0x45, "TQ89_", false, false, ""},
    SlotTypeRow{0x4A, "TQ84_", false, false, ""}, SlotTypeRow{0x50, "TQ11_", false, false, ""},
    SlotTypeRow{0x51, "TQ11S", false, false, ""}, SlotTypeRow{0x52, "TQ19_", false, false, ""},
    SlotTypeRow{0x53, "TQ424", true, false, ""},  SlotTypeRow{0x54, "TQ51_", false, false, ""},
    SlotTypeRow{0x55, "TQ51S", false, false, ""}, SlotTypeRow{0x56, "TQ49_", true, false, ""},
    SlotTypeRow{0x57, "TQ424", true, false, ""},  SlotTypeRow{0x58, "TQ424", true, false, ""},
    SlotTypeRow{0x59, "TQ424", true, false, ""},  SlotTypeRow{0x5A, "TQ49_", true, false, ""},
    SlotTypeRow{0x5C, "TQ88_", false, false, ""}, SlotTypeRow{0x5D, "TQ88_", false, false, ""},
    SlotTypeRow{0x5E, "TQ48_", true, false, ""},  SlotTypeRow{0x5F, "TQ19A", false, false, ""},
    SlotTypeRow{0x60, "TQ87_", false, false, ""}, SlotTypeRow{0x61, "TQ80_", false, false, ""},
    SlotTypeRow{0x62, "TQ18_", false, false, ""}, SlotTypeRow{0x63, "TQ40C", true, false, ""},
    SlotTypeRow{0x64, "TQ40T", true, false, ""},  SlotTypeRow{0x65, "TQ51A", false, false, ""},
    SlotTypeRow{0x66, "TQ11A", false, false, ""}, SlotTypeRow{0x67, "TQ724", true, true, ""},
    SlotTypeRow{0x68, "TQ724", true, true, ""},   SlotTypeRow{0x69, "TQ724", true, true, ""},
    SlotTypeRow{0x6A, "TQ724", true, true, ""},   SlotTypeRow{0x6B, "TQ49H", true, false, ""},
    SlotTypeRow{0x6C, "TQ70_", true, true, ""},   SlotTypeRow{0x6D, "TQ49M", true, false, "2"},
};

constexpr uint8_t kProbeSync[] = {0x55, 0x55};
// The queries are sent as text exactly as written; the view's length excludes the terminator, so
// no zero byte goes out with them.
constexpr std::string_view kLegacyTypeQuery = ":0100000501f9";
constexpr std::string_view kRevisionQuery = ":0100000503f7";
constexpr std::string_view kBootLoaderConnect = ":02000002880173";
constexpr std::string_view kExtendedTypeQuery = ":050000090000000010E2";

// The waits of the probe's requests (the sync and the extended connect are
// short, the type and revision queries long).
constexpr unsigned kShortProbeWaitMs = 30;
constexpr unsigned kLongProbeWaitMs = 1000;

// ScanSlots compares exactly the ten characters of this text, so the length given there has to
// change along with it.
constexpr const char* kUnreadableVersion = "Ver.: ?.??";
constexpr int kVersionReads = 3;
// The step number doubles as the bar position, so one sweep runs from 1 to 100 and sleeps 100 x 5
// = 500 ms in total.
constexpr int kSweepSteps = 100;
constexpr unsigned kSweepStepMs = 5;

SlotType EmptySlot() { return SlotType{kEmptySlotType, false, false, std::string(".\\") + kEmptySlotType + "_"}; }

// Sends a text payload through SlotTransact and passes its result on. The reply buffer must hold
// at least replyLength bytes, since only the pointer is handed over.
bool Forward(ComPort* port, uint8_t slot, uint8_t command, std::string_view payload, uint8_t* reply,
             unsigned replyLength, unsigned waitMs) {
    return SlotTransact(port, slot, command, reinterpret_cast<const uint8_t*>(payload.data()),
                        static_cast<unsigned>(payload.size()), reply, replyLength, waitMs);
}

}  // namespace

// The first matching row wins, so an id may appear only once in the table. An id without a row
// gives the type "empty", which ScanSlots takes as its cue to probe.
SlotType LookUpSlotType(uint8_t id) {
    for (const SlotTypeRow& row : kSlotTypes) {
        if (row.id != id) continue;
        return SlotType{row.type, row.updatable, row.extended,
                        std::string(".\\") + row.type + "_" + row.dirSuffix};
    }
    return EmptySlot();
}

// Tries two protocols in turn. Silence to the legacy query ends the probe as empty; an answer
// beginning with "TQ" is itself the type; any other answer leads to the extended query. Each
// failure returns before id is touched.
SlotType ProbeSlotModule(StepContext& ctx, uint8_t slot, uint8_t& id, WaitCountdown* countdownGiven) {
    ComPort* port = ctx.port;
    if (port == nullptr) return EmptySlot();
    const auto Pause = [&](unsigned ms) { ctx.ui.Sleep(ms); };
    // An empty slot answers none of the first two requests: tens of seconds
    // with nothing moving but the time left beside the bar.
    std::optional<WaitCountdown> own;
    // The optional is declared outside this expression so that a countdown made here lives until
    // the probe returns. It starts with no tries and grows by AddTries as further requests become
    // necessary.
    WaitCountdown& countdown = countdownGiven != nullptr ? *countdownGiven : own.emplace(ctx.ui, 0);
    // The tries are worked out from the same wait constants that the two requests below use;
    // changing a wait in only one place would make the time left wrong.
    countdown.AddTries(SlotRequestTries(kShortProbeWaitMs) + SlotRequestTries(kLongProbeWaitMs));
    std::array<uint8_t, 16> reply{};
    // Wakes the module's line; whether it answers does not matter.
    SlotTransact(port, slot, SLOT_FWD_T, kProbeSync, sizeof kProbeSync, reply.data(), 2, kShortProbeWaitMs);
    Pause(5);
    // Clears what the sync may have left in the shared buffer, so that it can't be read as part of
    // the type.
    reply.fill(0);
    if (!Forward(port, slot, SLOT_FWD_P, kLegacyTypeQuery, reply.data(), 5, kLongProbeWaitMs)) return EmptySlot();

    SlotType found;
    const std::string answer(reinterpret_cast<const char*>(reply.data()), 5);
    if (answer.compare(0, 2, "TQ") == 0) {
        found.type = answer;
        found.updatable = true;
        found.directory = ".\\" + answer;
        if (answer == "TQ49M") {
            std::array<uint8_t, 8> revision{};
            // Added only now because just this type needs the extra request; counting it from the
            // start would overstate the wait for the others.
            countdown.AddTries(SlotRequestTries(kLongProbeWaitMs));
            if (!Forward(port, slot, SLOT_FWD_P, kRevisionQuery, revision.data(), 1, kLongProbeWaitMs)) {
                return EmptySlot();
            }
            found.directory += '_';
            // Turns the revision number into its digit: 2 becomes '2', giving ".\TQ49M_2", the
            // same folder the table names for id 0x6D.
            found.directory += static_cast<char>(static_cast<uint8_t>(revision[0] + '0'));
        } else {
            found.directory += '_';
        }
    } else {
        // Another family speaks the extended protocol variant.
        Pause(5);
        countdown.AddTries(SlotRequestTries(kShortProbeWaitMs) + SlotRequestTries(kLongProbeWaitMs));
        std::array<uint8_t, 8> ack{};
        // The result is ignored because the type query after it decides whether a module is there.
        Forward(port, slot, SLOT_FWD_T, kBootLoaderConnect, ack.data(), 2, kShortProbeWaitMs);
        Pause(5);
        reply.fill(0);
        if (!Forward(port, slot, SLOT_FWD_T, kExtendedTypeQuery, reply.data(), 7, kLongProbeWaitMs)) {
            return EmptySlot();
        }
        // Seven bytes are requested but only the first five form the type; the explicit length
        // means no terminator is needed.
        found.type.assign(reinterpret_cast<const char*>(reply.data()), 5);
        found.updatable = true;
        found.extended = true;
        found.directory = ".\\" + found.type + "_";
    }
    // The module names its own folder: one that could lead out of the program
    // directory or hide is not offered.
    if (!IsSafeModuleType(found.directory.substr(2))) return EmptySlot();
    // Set last, once the folder name has passed. ScanSlots passes row.id by reference, so its
    // version reads then use id 0, and UpdateSlotSubdevice later falls back on the version id of
    // its own table.
    id = 0;
    return found;
}

void ScanSlots(StepContext& ctx, BaseUnitTarget& unit) {
    ComPort* port = ctx.port;
    const std::string& programDir = ctx.paths.m_szProgramDir;
    ctx.ui.SetStatusText("search for modules in TQ13A ...");

    const char* const unitName = unit.m_nSlotCount == 9 ? "TQ13B" : "TQ13A";
    for (size_t i = 0; i < unit.m_nSlotCount && i < 9; ++i) {
        SlotRow& row = unit.rows[i];
        // Rows count from 0, slots on the line from 1: row 0 is slot 1.
        const auto slot = static_cast<uint8_t>(i + 1);
        char status[40];
        std::snprintf(status, sizeof status, "search in %s slot %u", unitName, static_cast<unsigned>(slot));
        ctx.ui.SetStatusText(status);

        SlotType found = LookUpSlotType(row.id);
        // A slot the table does not know is probed, and when nothing answers
        // its version is asked all the same: one wait of half a minute, of
        // which the time left shows.
        std::optional<WaitCountdown> countdown;
        if (found.type == kEmptySlotType) {
            // The version read's tries are included before the probe starts, while row.id is still
            // the reported one, so the time left covers both waits without jumping up between
            // them.
            countdown.emplace(ctx.ui, SlotVersionReadTries(row.id, false));
            found = ProbeSlotModule(ctx, slot, row.id, &*countdown);
        }
        row.m_strSlotType = found.type;
        row.m_szSlotDir = found.directory.substr(0, kMaxPathText);
        row.variant = found.extended ? 1 : 0;
        row.updatable = found.updatable;
        row.ticked = found.updatable;
        // Emptied before any row is shown, so files from an earlier scan don't appear beside the
        // new type.
        row.versions.clear();

        if (!found.updatable) {
            // The version is still read and shown for a module that can't be updated, but no
            // folder is listed for it.
            row.m_strSlotVersion = ReadSlotVersionText(port, slot, row.id, nullptr, row.variant != 0);
            countdown.reset();
            ChangeDirectory(programDir);
            ctx.ui.ShowSlotRow(static_cast<int>(i), row);
            continue;
        }

        countdown.reset();
        // A module that has just been seated may still be starting: give it
        // half a second between reads.
        for (int read = 0; read < kVersionReads; ++read) {
            row.m_strSlotVersion = ReadSlotVersionText(port, slot, row.id, nullptr, row.variant != 0);
            // Any readable version ends the loop. Otherwise the row is shown with the unreadable
            // text, and a sweep follows each failed read, the third included.
            if (row.m_strSlotVersion.compare(0, 10, kUnreadableVersion) != 0) break;
            ctx.ui.ShowSlotRow(static_cast<int>(i), row);
            ctx.ui.SetStatusText("waiting for controller ...");
            ctx.ui.SetProgress(0);
            ctx.ui.Repaint();
            for (int step = 1; step <= kSweepSteps; ++step) {
                ctx.ui.Sleep(kSweepStepMs);
                ctx.ui.SetProgress(step);
            }
        }

        // The slot's folder is relative to the program directory, so that directory is made
        // current before the path is resolved.
        ChangeDirectory(programDir);
        std::vector<std::string> names;
        const bool listed = ListPlainFiles(ResolvePath(row.m_szSlotDir), names);
        const std::string& version = row.m_strSlotVersion;
        if (!listed || (version.size() >= 4 && version.compare(version.size() - 4, 4, "?.??") == 0)) {
            // Offered as found, but neither ticked nor to be chosen from.
            row.ticked = false;
        } else if (!names.empty()) {
            // Sorting has to precede front(), which is taken as the chosen file and must be the
            // greatest version.
            SortVersionsDescending(names);
            row.m_szSlotFile = names.front().substr(0, kMaxPathText);
        }
        // Moved only after the chosen name has been copied out. An unticked row with an unreadable
        // version still receives its list.
        row.versions = std::move(names);
        ChangeDirectory(programDir);
        ctx.ui.ShowSlotRow(static_cast<int>(i), row);
    }

    ctx.ui.SetStatusText("search for modules ready");
}

// Without clear this only repaints. With it, the id, directory, variant and chosen file stay as
// they were.
void ResetSlotRow(StepContext& ctx, BaseUnitTarget& unit, int index, bool clear) {
    if (index < 0 || index > 8) return;
    SlotRow& row = unit.rows[static_cast<size_t>(index)];
    if (clear) {
        row.m_strSlotType.clear();
        row.m_strSlotVersion.clear();
        row.versions.clear();
        row.ticked = false;
        ChangeDirectory(ctx.paths.m_szProgramDir);
    }
    ctx.ui.ShowSlotRow(index, row);
}

// Only a first version byte of 1 gives false, and the slot count then plays no part in the name.
// Otherwise nine slots select TQ13B: bytes 2 and 21 show as "TQ13B  V2.21". UpdateSlotSubdevice
// later puts the stored text into its abort question.
bool ShowBaseUnitIdentity(StepContext& ctx, BaseUnitTarget& unit) {
    const std::array<uint8_t, 3>& version = unit.m_baseVersion;
    bool modern = true;
    if (version[0] == 1) {
        unit.m_strDevice = DeviceText("TQ13_  ", 1, version[1]);
        modern = false;
    } else {
        unit.m_strDevice = DeviceText(unit.m_nSlotCount == 9 ? "TQ13B  " : "TQ13A  ", version[0], version[1]);
    }
    ctx.ui.SetDeviceText(unit.m_strDevice);
    return modern;
}
