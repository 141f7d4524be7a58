#include "app/update_history.h"
#include "workflows/verdict.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "app/box_text.h"
#include "app/resource.h"
#include "common/json.h"
#include "common/sha256.h"
#include "serial/com_map.h"
#include "updatefiles/paths.h"

namespace {

std::string UtcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

// An update directory as the dialog keeps it (".\\TR49M_1a") as a folder name.
std::string FolderName(std::string dir) {
    if (dir.rfind(".\\", 0) == 0 || dir.rfind("./", 0) == 0) dir.erase(0, 2);
    return dir;
}

std::string Joined(const std::string& folder, const std::string& file) {
    return folder.empty() ? file : folder + "/" + file;
}

std::string HashOrEmpty(const std::string& path) { return Sha256OfFile(ResolvePath(path)).value_or(""); }

// Creates the directories above `path` that are missing, each with 0700.
bool MakeParentDirectories(const std::string& path, std::string& error) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        const std::string dir = path.substr(0, slash);
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
            error = dir + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

}  // namespace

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
        .Key("error").String(e.error)
        .Key("durationMs").Int(e.durationMs);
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
    e.result = static_cast<int>(v->IntOr("result", 1));
    e.error = v->StringOr("error");
    e.durationMs = v->IntOr("durationMs", 0);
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

std::string DefaultHistoryPath() {
    std::string base;
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && state[0] == '/') {
        base = state;
    } else {
        const char* home = std::getenv("HOME");
        std::string homeDir = home && home[0] == '/' ? home : "";
        if (homeDir.empty()) {
            if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/') homeDir = pw->pw_dir;
        }
        if (homeDir.empty()) return "";
        base = homeDir + "/.local/state";
    }
    return base + "/trtqupdate/history.jsonl";
}

bool AppendHistoryLine(const std::string& path, const std::string& line, std::string& error) {
    if (!MakeParentDirectories(path, error)) return false;
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    const std::string text = line + "\n";
    // One write: with O_APPEND the kernel places it whole at the end, so
    // lines of concurrent writers never interleave. A regular file takes it
    // in one piece; a short write is reported rather than continued, since a
    // second write could land after another writer's line.
    ssize_t written;
    do {
        written = ::write(fd, text.data(), text.size());
    } while (written < 0 && errno == EINTR);
    const int writeErrno = errno;
    const bool closed = ::close(fd) == 0;
    if (written < 0) {
        error = path + ": " + std::strerror(writeErrno);
        return false;
    }
    if (static_cast<size_t>(written) != text.size()) {
        error = path + ": short write";
        return false;
    }
    if (!closed) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

UpdateHistoryRecorder::UpdateHistoryRecorder(std::string path, std::string frontEnd,
                                             std::function<void(const std::string&)> warn)
    : m_path(std::move(path)), m_frontEnd(std::move(frontEnd)), m_warn(std::move(warn)) {}

void UpdateHistoryRecorder::BoxShown(const std::string& text, const std::string& caption, BoxIcon icon) {
    if (!m_running) return;
    if (caption == "Attention" && text.rfind(kSuccessText, 0) == 0) m_sawSuccess = true;
    if (icon != BoxIcon::Error && caption != "Error message") return;
    if (!m_sawError) {
        m_sawError = true;
        m_entry.error = text;
    }
    if (!m_firstCode) m_firstCode = ErrorCodeInText(text);
}

void UpdateHistoryRecorder::UpdateRunStarted(CTR02UpdateDlg& dlg) {
    DialogWindow& wnd = dlg.Window();
    m_running = true;
    m_sawSuccess = false;
    m_sawError = false;
    m_firstCode.reset();
    m_start = std::chrono::steady_clock::now();
    m_entry = HistoryEntry{};
    m_entry.time = UtcNow();
    m_entry.frontEnd = m_frontEnd;
    m_entry.before = dlg.m_strDevice;
    if (wnd.GetCheck(IDC_BASE_UNIT)) {
        m_entry.mode = "base-unit";
    } else if (wnd.GetCheck(IDC_TFTP)) {
        m_entry.mode = "network";
    } else {
        m_entry.mode = "serial";
    }
    if (m_entry.mode == "network") {
        const auto& ip = dlg.m_strIp;
        m_entry.device = ip[0] + "." + ip[1] + "." + ip[2] + "." + ip[3];
    } else if (dlg.m_nComIndex >= 0) {
        const unsigned port = static_cast<unsigned>(dlg.m_nComIndex) + 1;
        m_entry.port = "COM " + std::to_string(port);
        m_entry.device = ComDevicePath(port);
    }
    if (m_entry.mode == "base-unit") {
        const int count = dlg.m_nSlotCount < 9 ? dlg.m_nSlotCount : 9;
        for (int k = 0; k < count; ++k) {
            const size_t i = static_cast<size_t>(k);
            HistorySlot slot;
            slot.slot = k + 1;
            slot.type = dlg.m_strSlotType[i];
            slot.version = dlg.m_strSlotVersion[i];
            if (wnd.GetCheck(kSlotCheckIds[i]) && !dlg.m_szSlotFile[i].empty()) {
                const std::string folder = FolderName(dlg.m_szSlotDir[i]);
                slot.file = Joined(folder, dlg.m_szSlotFile[i]);
                slot.sha256 = HashOrEmpty(dlg.m_szProgramDir + "/" + slot.file);
            }
            m_entry.slotList.push_back(std::move(slot));
        }
    } else {
        // The update directory is the current directory until the run ends.
        m_entry.file = Joined(FolderName(dlg.m_szUpdateDir), dlg.m_szUpdateFile);
        m_entry.sha256 = HashOrEmpty(dlg.m_szUpdateFile);
    }
}

void UpdateHistoryRecorder::UpdateRunEnded(CTR02UpdateDlg& dlg, const UpdateRun&) {
    if (!m_running) return;
    m_running = false;
    m_entry.after = dlg.m_strDevice;
    m_entry.durationMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_start).count();
    // The window counts a slot whose data file was refused as not failed;
    // the record must not call such a run a success.
    bool slotRefused = false;
    for (HistorySlot& slot : m_entry.slotList) {
        const int state = dlg.m_slotState[static_cast<size_t>(slot.slot - 1)];
        slot.state = SlotStateName(state);
        if (state == SLOT_NOT_STARTED) slotRefused = true;
    }
    if (m_sawSuccess && !slotRefused) {
        m_entry.result = 0;
    } else {
        m_entry.result = m_firstCode && *m_firstCode != 0 ? *m_firstCode : 1;
    }
    m_last = m_entry;
    if (m_path.empty()) {
        if (m_warn) m_warn("update history not written: no home directory known (set XDG_STATE_HOME or give --history)");
        return;
    }
    std::string error;
    if (!AppendHistoryLine(m_path, FormatHistoryLine(m_entry), error) && m_warn) {
        m_warn("update history not written: " + error);
    }
}
