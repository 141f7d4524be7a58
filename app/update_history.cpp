/*
 * Turns each update run into one JSON line of the update history, and parses such a line back into
 * an entry. UpdateRunStarted captures what the run begins with, including the hashes of the chosen
 * files, BoxShown adds the first error text while the run lasts, and UpdateRunEnded completes the
 * entry from the verdict. The finished entry is written at once or, when writing is deferred,
 * waits in m_last until Settle amends and writes it.
 */
#include "app/update_history.h"
#include "workflows/update_run.h"
#include "workflows/verdict.h"

#include <cstdlib>

#include "app/box_text.h"
#include "app/update_history_platform.h"
#include "app/resource.h"
#include "common/json.h"
#include "common/outside_file.h"
#include "common/sha256.h"
#include "serial/com_map.h"
#include "updatefiles/paths.h"

namespace {

// An update directory as the dialog keeps it (".\\TR49M_1a") as a folder name.
std::string FolderName(std::string dir) {
    // Only one leading prefix is cut, so ".\\TR49M_1a" becomes "TR49M_1a"; a path without one is
    // returned unchanged.
    if (dir.rfind(".\\", 0) == 0 || dir.rfind("./", 0) == 0) dir.erase(0, 2);
    return dir;
}

// Without a folder no slash is added, since a leading one would turn the name into an absolute
// path.
std::string Joined(const std::string& folder, const std::string& file) {
    return folder.empty() ? file : folder + "/" + file;
}

// Read like the run reads the data file: a FIFO or a device in its place
// must not hold up the run before it starts.
std::string HashOrEmpty(const std::string& path) {
    // A file that can't be read gives an empty hash, so the run still goes on and is still
    // recorded.
    const OutsideFileRead file = ReadOutsideFile(ResolvePath(path), kMaxDataFileBytes);
    return file ? Sha256Hex(file.bytes) : "";
}

}  // namespace

// The optional keys "kept", "estimatedMs" and "slots" are left out when they hold nothing, so a
// reader must cope without them, as ParseHistoryLine does.
std::string FormatHistoryLine(const HistoryEntry& e) {
    json::Writer w;
    w.BeginObject()
        .Key("time").String(e.time)
        .Key("frontEnd").String(e.frontEnd)
        .Key("mode").String(e.mode)
        .Key("port").String(e.port)
        .Key("device").String(e.device)
        .Key("before").String(e.before)
        .Key("after").String(e.after)
        .Key("file").String(e.file)
        .Key("sha256").String(e.sha256)
        .Key("result").Int(e.result)
        .Key("verdict").String(e.verdict)
        .Key("verified").Bool(e.verified);
    if (!e.kept.empty()) w.Key("kept").String(e.kept);
    w.Key("error").String(e.error)
        .Key("durationMs").Int(e.durationMs);
    if (e.estimatedMs > 0) w.Key("estimatedMs").Int(e.estimatedMs);
    if (!e.slotList.empty()) {
        w.Key("slots").BeginArray();
        for (const HistorySlot& s : e.slotList) {
            w.BeginObject()
                .Key("slot").Int(s.slot)
                .Key("type").String(s.type)
                .Key("version").String(s.version)
                .Key("file").String(s.file)
                .Key("sha256").String(s.sha256)
                .Key("state").String(s.state)
                .EndObject();
        }
        w.EndArray();
    }
    w.EndObject();
    return w.Text();
}

// Refuses only text that doesn't parse, a value that is no object, or a missing "time" string.
// Other keys that are absent get defaults, so a sparse line still loads.
std::optional<HistoryEntry> ParseHistoryLine(const std::string& line, std::string& error) {
    const std::optional<json::Value> v = json::Parse(line, &error);
    if (!v) return std::nullopt;
    if (v->type != json::Type::Object) {
        error = "not a JSON object";
        return std::nullopt;
    }
    const json::Value* time = v->Find("time");
    if (!time || time->type != json::Type::String) {
        error = "no \"time\"";
        return std::nullopt;
    }
    HistoryEntry e;
    e.time = time->string;
    e.frontEnd = v->StringOr("frontEnd");
    e.mode = v->StringOr("mode");
    e.port = v->StringOr("port");
    e.device = v->StringOr("device");
    e.before = v->StringOr("before");
    e.after = v->StringOr("after");
    e.file = v->StringOr("file");
    e.sha256 = v->StringOr("sha256");
    // The default is 1, so a line without a result isn't read as 0.
    e.result = v->IntOr("result", 1);  // as stored: a big value must not wrap to 0
    e.verdict = v->StringOr("verdict");
    if (const json::Value* verified = v->Find("verified"); verified && verified->type == json::Type::Bool)
        e.verified = verified->boolean;
    e.kept = v->StringOr("kept");
    e.error = v->StringOr("error");
    e.durationMs = v->IntOr("durationMs", 0);
    e.estimatedMs = v->IntOr("estimatedMs", 0);
    // Serial and network runs write no slots, which leaves slotList empty here.
    if (const json::Value* slots = v->Find("slots"); slots && slots->type == json::Type::Array) {
        for (const json::Value& s : slots->array) {
            HistorySlot slot;
            slot.slot = static_cast<int>(s.IntOr("slot", 0));
            slot.type = s.StringOr("type");
            slot.version = s.StringOr("version");
            slot.file = s.StringOr("file");
            slot.sha256 = s.StringOr("sha256");
            slot.state = s.StringOr("state");
            e.slotList.push_back(std::move(slot));
        }
    }
    return e;
}

UpdateHistoryRecorder::UpdateHistoryRecorder(std::string path, std::string frontEnd,
                                             std::function<void(const std::string&)> warn)
    : m_path(std::move(path)), m_frontEnd(std::move(frontEnd)), m_warn(std::move(warn)) {}

// Counts a box as an error by its icon or its caption, and only during a run. The first one is
// kept, so a general failure report at the end doesn't replace the specific error before it.
void UpdateHistoryRecorder::BoxShown(const std::string& text, const std::string& caption, BoxIcon icon) {
    if (!m_running) return;
    if (icon != BoxIcon::Error && caption != "Error message") return;
    if (!m_sawError) {
        m_sawError = true;
        m_entry.error = text;
    }
}

// Has to be called before the run's first step: the device version is read here as "before" and
// again at the end as "after".
void UpdateHistoryRecorder::UpdateRunStarted(CTR02UpdateDlg& dlg) {
    DialogWindow& wnd = dlg.Window();
    m_running = true;
    m_sawError = false;
    // The steady clock keeps the duration right when the wall clock is changed during a run.
    m_start = std::chrono::steady_clock::now();
    m_entry = HistoryEntry{};
    m_entry.time = HistoryTimeNow();
    m_entry.frontEnd = m_frontEnd;
    m_entry.before = dlg.Module().m_strDevice;
    // Base unit is tested before network, in the same order as OnUpdate, so the recorded mode is
    // the one that runs.
    if (wnd.GetCheck(IDC_BASE_UNIT)) {
        m_entry.mode = "base-unit";
    } else if (wnd.GetCheck(IDC_TFTP)) {
        m_entry.mode = "network";
    } else {
        m_entry.mode = "serial";
    }
    if (m_entry.mode == "network") {
        const auto& ip = dlg.Network().m_strIp;
        m_entry.device = ip[0] + "." + ip[1] + "." + ip[2] + "." + ip[3];
    } else if (dlg.ComIndex() >= 0) {
        // The index counts from 0, so index 2 is recorded as "COM 3".
        const unsigned port = static_cast<unsigned>(dlg.ComIndex()) + 1;
        m_entry.port = "COM " + std::to_string(port);
        m_entry.device = ComDevicePath(port);
    }
    if (m_entry.mode == "base-unit") {
        const BaseUnitTarget& unit = dlg.BaseUnit();
        const int count = unit.m_nSlotCount < 9 ? unit.m_nSlotCount : 9;
        for (int k = 0; k < count; ++k) {
            const size_t i = static_cast<size_t>(k);
            const SlotRow& row = unit.rows[i];
            HistorySlot slot;
            slot.slot = k + 1;
            slot.type = row.m_strSlotType;
            slot.version = row.m_strSlotVersion;
            // An unticked slot stays in the list without file or hash, because its state is still
            // filled in at the end.
            if (wnd.GetCheck(kSlotCheckIds[i]) && !row.m_szSlotFile.empty()) {
                const std::string folder = FolderName(row.m_szSlotDir);
                slot.file = Joined(folder, row.m_szSlotFile);
                // The entry keeps the relative path; the program directory is put in front only
                // for hashing.
                slot.sha256 = HashOrEmpty(dlg.Paths().m_szProgramDir + "/" + slot.file);
            }
            m_entry.slotList.push_back(std::move(slot));
        }
    } else {
        // The update directory is the current directory until the run ends.
        m_entry.file = Joined(FolderName(dlg.Module().m_szUpdateDir), dlg.Module().m_szUpdateFile);
        m_entry.sha256 = HashOrEmpty(dlg.Module().m_szUpdateFile);
    }
}

void UpdateHistoryRecorder::UpdateRunEnded(CTR02UpdateDlg& dlg, const UpdateRun& run) {
    if (!m_running) return;
    // Cleared first, so a second end without a new start is ignored.
    m_running = false;
    m_entry.after = dlg.Module().m_strDevice;
    m_entry.durationMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_start).count();
    m_entry.estimatedMs = run.estimatedMs.value_or(0);
    // The record states what the run's verdict says; a failed run carries
    // the code of its first failed step, as the terminal's RESULT does.
    const RunVerdict verdict = run.verdict ? *run.verdict : ComputeVerdict(run, run.mode);
    for (HistorySlot& slot : m_entry.slotList) {
        // Slot numbers start at 1 and slotState at 0: slot 1 takes slotState[0].
        slot.state = SlotStateName(verdict.slotState[static_cast<size_t>(slot.slot - 1)]);
    }
    m_entry.result = verdict.result;
    m_entry.verdict = verdict.text;
    m_entry.kept = verdict.kept;
    // Verified only where the run itself looked at what it updated and found
    // the file's version (a "verify" step that confirmed it), whatever the
    // mode: a run told not to look, or one that could not, is not verified.
    bool looked = false;
    for (const StepRecord& r : run.steps) {
        if (r.step == "verify" && r.outcome == StepOutcome::Programmed) looked = true;
    }
    // A confirmed verify step alone isn't enough; a run whose verdict is not Updated stays
    // unverified.
    m_entry.verified = verdict.kind == VerdictKind::Updated && looked;
    m_last = m_entry;
    // m_last holds a single entry, so a deferred one must be settled before the next run ends.
    m_unwritten = true;
    if (!m_deferred) Write();
}

// An empty amend writes the entry as it stands. A second call does nothing, since Write clears
// m_unwritten.
void UpdateHistoryRecorder::Settle(const std::function<void(HistoryEntry&)>& amend) {
    if (!m_unwritten || !m_last) return;
    if (amend) amend(*m_last);
    Write();
}

void UpdateHistoryRecorder::Write() {
    // Cleared before the attempt, so a failed write is reported but not repeated. Callers must
    // have set m_last.
    m_unwritten = false;
    if (m_path.empty()) {
        if (m_warn) m_warn("update history not written: no home directory known (set XDG_STATE_HOME or give --history)");
        return;
    }
    std::string error;
    // The append must stay left of the m_warn test, or nothing would be written when no warning
    // callback is set.
    if (!AppendHistoryLine(m_path, FormatHistoryLine(*m_last), error) && m_warn) {
        m_warn("update history not written: " + error);
    }
}
