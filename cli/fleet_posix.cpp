/*
 * Runs a child process for each target and follows them all from one loop, which passes stops on,
 * starts children while job slots are free, polls their pipes and reaps those that ended. A target
 * goes through an update child and, when that one identified the module, a second child that reads
 * the module again. The outcomes vector carries the state between the two, and both the live lines
 * and the final report read it. Progress lines only feed the display; the JSON document on a
 * child's stdout and its exit status decide the result. The signal handler just sets flags, which
 * the loop looks at in each round.
 */
#include "cli/fleet.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <ostream>
#include <set>
#include <sstream>

#include "cli/console.h"
#include "cli/read_back.h"
#include "cli/render.h"
#include "common/json.h"
#include "common/outside_file.h"
#include "common/wire_trace.h"

namespace {

using Clock = std::chrono::steady_clock;

// Used when the options name no job count; RunFleet also caps the number at the count of targets.
constexpr unsigned kDefaultJobs = 8;
// The number is told to the child as --progress-fd and is also the last index of the dup2 loop in
// Spawn, so the order of the targets array there depends on it being 3.
constexpr int kProgressFd = 3;
// What a child may print before it is cut off: a document is a few KiB.
constexpr size_t kMaxOutput = 4 * 1024 * 1024;
// After the stop was passed on, how long the children get to end their runs
// (a network put waits up to 5 s for a socket) before they are killed.
constexpr auto kStopGrace = std::chrono::seconds(30);

// Written by the handler and read by the loop, hence volatile sig_atomic_t. The signal number is
// kept for the exit status, the count tells a first stop from a later one.
volatile std::sig_atomic_t g_stopSignal = 0;
volatile std::sig_atomic_t g_stopCount = 0;

// The first signal stays recorded, so a SIGTERM followed by a Ctrl-C still ends with the status of
// SIGTERM. The count stops at 3 and so cannot overflow however often the key is pressed.
void OnStop(int signal) {
    if (g_stopSignal == 0) g_stopSignal = signal;
    if (g_stopCount < 3) g_stopCount = g_stopCount + 1;
}

// Takes '\r' off as well, so lines with Windows line ends parse like others. Text of blanks alone
// gives an empty string.
std::string Trim(const std::string& text) {
    const size_t begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos) return {};
    const size_t end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

// A line of a child's progress descriptor.
struct Step {
    // Empty when the child reports no step, as before its first one or at the end of its run.
    std::string step;
    int percent = 0;
    std::string device;
};

// One slot per target, used first by the update and then again by the check. A child is alive when
// pid is positive and reaped is false; every kill tests both, because the system may give the pid
// of a reaped child to another process.
struct Child {
    pid_t pid = -1;
    int fds[3] = {-1, -1, -1};  // stdout, stderr, progress
    std::string out;
    std::string err;
    std::string progress;  // an incomplete line
    bool reaped = false;
    int status = 0;
    Clock::time_point started;

    bool Open() const { return fds[0] >= 0 || fds[1] >= 0 || fds[2] >= 0; }
};

// Sets the caller's variable to -1, so closing twice does nothing and the poll loop sees that the
// stream is gone.
void CloseFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Starts `args` with stdin from /dev/null, stdout and stderr into pipes and,
// for an update, the progress pipe at descriptor 3; in a process group of its
// own, so that a Ctrl-C on the terminal reaches the fleet and the fleet alone
// decides how the children stop.
bool Spawn(const std::string& program, const std::vector<std::string>& args, bool withProgress, Child& child) {
    // All ends start at -1, so closeAll can run after any partial failure and closes only what was
    // opened.
    int pipes[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};
    auto closeAll = [&] {
        for (auto& p : pipes) {
            CloseFd(p[0]);
            CloseFd(p[1]);
        }
    };
    for (int i = 0; i < (withProgress ? 3 : 2); ++i) {
        // Close-on-exec keeps these ends out of children started later. If another child held a
        // copy of a write end, the stream would not end when its own child did.
        if (::pipe2(pipes[i], O_CLOEXEC) != 0) {
            closeAll();
            return false;
        }
    }
    // Built before the fork, so the child has only plain system calls left to make before execv.
    // The const_cast is needed for execv's signature; the strings are not written to.
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (devNull < 0) {
        closeAll();
        return false;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(devNull);
        closeAll();
        return false;
    }
    if (pid == 0) {
        ::setpgid(0, 0);
        // The write ends may sit on 0 to 3 themselves: move them up first.
        int targets[4] = {devNull, pipes[0][1], pipes[1][1], withProgress ? pipes[2][1] : -1};
        // With stdout closed in the parent, a pipe end could be descriptor 1 and would be
        // overwritten by the loop below before its turn. F_DUPFD_CLOEXEC with a minimum of 4 moves
        // such an end out of the range. It also rules out a dup2 of a descriptor onto itself,
        // which would leave close-on-exec set and lose the stream at execv.
        for (int& fd : targets) {
            if (fd >= 0 && fd <= kProgressFd) fd = ::fcntl(fd, F_DUPFD_CLOEXEC, kProgressFd + 1);
        }
        // The index is the descriptor number the child will see: 0 is /dev/null, then stdout,
        // stderr and progress. dup2 clears close-on-exec on the copy, so these survive execv while
        // the originals close. _exit leaves the parent's copied stream buffers unflushed.
        for (int i = 0; i < 4; ++i) {
            if (targets[i] >= 0 && ::dup2(targets[i], i) < 0) ::_exit(127);
        }
        // A check has no progress pipe, so whatever the parent had at this number is not handed
        // on.
        if (!withProgress) ::close(kProgressFd);
        struct sigaction dfl{};
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        // execv resets handlers but keeps ignored signals ignored. Without this the child would
        // inherit the fleet's SIG_IGN for SIGPIPE.
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::sigaction(s, &dfl, nullptr);
        sigset_t none;
        // The signal mask also survives execv; an empty one makes sure that the SIGTERM of a stop
        // gets through.
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    // Also here, so that a signal sent before the child ran setpgid finds the group.
    ::setpgid(pid, pid);
    ::close(devNull);
    // The parent must give up its write ends, or a read would never report the end of the stream.
    // Without progress both ends of the third pipe are -1, and the poll loop passes over it.
    for (int i = 0; i < 3; ++i) {
        CloseFd(pipes[i][1]);
        child.fds[i] = pipes[i][0];
    }
    child.pid = pid;
    child.started = Clock::now();
    // The slot may still hold the update's output when the check starts. Left in place, the old
    // document could be taken for the check's answer.
    child.out.clear();
    child.err.clear();
    child.progress.clear();
    child.reaped = false;
    child.status = 0;
    return true;
}

// Reads what is there; false at the end of the stream.
void Drain(int& fd, std::string& into) {
    char buf[4096];
    // One read per call, so one talkative child cannot hold up the others. The pipe is blocking,
    // so callers come here only when poll reported it or after the child has ended.
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
        // Past the limit the bytes are still read but dropped, because a child whose pipe fills up
        // would block and never end. The test comes before the append, so the text can exceed the
        // limit by less than one buffer.
        if (into.size() < kMaxOutput) into.append(buf, static_cast<size_t>(n));
        return;
    }
    // Nothing is wrong with the stream in these cases; it stays open and the next round reads
    // again.
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    CloseFd(fd);
}

// Parses the last line alone, so "note\n{...}\n" yields the object and the note is passed over. A
// line that is no JSON, or JSON other than an object, counts as no document.
std::optional<json::Value> LastDocument(const std::string& out) {
    std::string text = out;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    const size_t start = text.rfind('\n');
    auto doc = json::Parse(text.substr(start == std::string::npos ? 0 : start + 1));
    if (!doc || doc->type != json::Type::Object) return std::nullopt;
    return doc;
}

// Writes a parsed value again (the child's document inside the fleet's).
void WriteValue(json::Writer& w, const json::Value& v) {
    switch (v.type) {
    case json::Type::Null: w.Null(); break;
    case json::Type::Bool: w.Bool(v.boolean); break;
    case json::Type::Number: w.Int(v.integer.value_or(static_cast<int64_t>(v.number))); break;
    case json::Type::String: w.String(v.string); break;
    case json::Type::Array:
        w.BeginArray();
        // Elements are written by recursion, so nested arrays and objects come out in the fleet's
        // document with their structure kept.
        for (const auto& e : v.array) WriteValue(w, e);
        w.EndArray();
        break;
    case json::Type::Object:
        w.BeginObject();
        for (const auto& [k, e] : v.object) {
            w.Key(k);
            WriteValue(w, e);
        }
        w.EndObject();
        break;
    }
}

// These words appear in the live lines and also as "state" in the JSON output, so a change of
// wording here changes what scripts read.
const char* StateName(FleetState state) {
    switch (state) {
    case FleetState::Waiting: return "waiting";
    case FleetState::Updating: return "updating";
    case FleetState::Checking: return "checking";
    case FleetState::Updated: return "updated";
    case FleetState::UpdatedUnverified: return "updated, not verified";
    case FleetState::Failed: return "failed";
    case FleetState::Aborted: return "aborted";
    case FleetState::NotStarted: return "not started";
    }
    return "";
}

// Both states count as success in the summary and for the exit status; they differ only in whether
// the version was compared.
bool Programmed(FleetState state) {
    return state == FleetState::Updated || state == FleetState::UpdatedUnverified;
}

// The states left out are Waiting, Updating and Checking, in which a target can still change.
bool Finished(FleetState state) {
    return Programmed(state) || state == FleetState::Failed || state == FleetState::Aborted ||
           state == FleetState::NotStarted;
}

// One decimal: 12345 ms becomes "12.3 s".
std::string Seconds(long long ms) {
    std::ostringstream s;
    s << std::fixed << std::setprecision(1) << static_cast<double>(ms) / 1000.0 << " s";
    return s.str();
}

// A box text or an error message on one line.
std::string OneLine(const std::string& text) {
    // Lines are trimmed, empty ones dropped and the rest joined by a blank: "Put failed\n\n  no
    // answer" becomes "Put failed no answer". Table rows and live lines need this, as a line break
    // inside a reason would spoil them.
    std::string line;
    std::istringstream parts(text);
    for (std::string part; std::getline(parts, part);) {
        part = Trim(part);
        if (part.empty()) continue;
        line += (line.empty() ? "" : " ") + part;
    }
    return ShowableText(line, false);
}

// Why an update failed, from its document.
std::string ReasonOf(const json::Value& doc) {
    // The run's look at the module found it wrong: what the module reports
    // says more than the summary box that followed.
    if (const auto result = doc.IntOr("result", 1); result == kReadBackMismatchCode || result == kReadBackSilentCode) {
        // With an empty read_back the search goes on to the boxes below.
        if (const std::string back = doc.StringOr("read_back"); !back.empty()) return OneLine(back);
    }
    // The first box with the error caption wins; boxes with other captions are passed over. The
    // type is checked first because the document comes from another process.
    if (const json::Value* boxes = doc.Find("boxes"); boxes && boxes->type == json::Type::Array) {
        for (const json::Value& box : boxes->array) {
            if (box.StringOr("caption") == "Error message") return OneLine(box.StringOr("text"));
        }
    }
    if (const std::string back = doc.StringOr("read_back"); !back.empty() && doc.StringOr("verdict") != "updated")
        return OneLine(back);
    // A verdict of plain "failed" would only repeat the state's name, so it yields no reason.
    if (const std::string verdict = doc.StringOr("verdict"); !verdict.empty() && verdict != "failed") return verdict;
    return {};
}

// The last line a child wrote to stderr: its complaint when it gave no document.
std::string LastLine(std::string text) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    const size_t cut = text.rfind('\n');
    if (cut != std::string::npos) text.erase(0, cut + 1);
    const std::string prefix = "trtqupdate-cli: ";
    // The complaint is quoted inside a note that starts with the same program name, which would
    // otherwise appear twice on the line.
    if (text.rfind(prefix, 0) == 0) text.erase(0, prefix.size());
    return OneLine(text);
}

// A target that was aborted or not started shows its state in place of a number. The dash stands
// for an update whose process left no document.
std::string ResultText(const FleetOutcome& o) {
    if (o.state == FleetState::Aborted || o.state == FleetState::NotStarted) return StateName(o.state);
    return o.result ? std::to_string(*o.result) : "-";
}

// One target as it goes on: in place on a terminal, a line per change elsewhere.
class LiveLines {
public:
    // Keeps a reference to the outcomes, so that vector must outlive this object and keep its
    // size. The name column is as wide as the longest name in its displayed form.
    LiveLines(std::ostream& out, bool terminal, int columns, const std::vector<FleetOutcome>& outcomes)
        : m_out(out), m_terminal(terminal), m_columns(columns), m_outcomes(outcomes), m_shown(outcomes.size()) {
        for (const auto& o : outcomes) m_width = std::max(m_width, ShowableText(o.target.name, false).size());
    }

    // Call it after the outcome's state was changed, since the text is made from that state. An
    // empty step clears the running one, which is how the fleet reports a change of state.
    void Changed(size_t index, const Step& step) {
        m_steps.resize(m_outcomes.size());
        m_devices.resize(m_outcomes.size());
        m_stepSeen.resize(m_outcomes.size());
        // The end of a run empties the device field; the module is still the one shown.
        if (!step.device.empty()) m_devices[index] = step.device;
        // Remembers that a step was seen, so an empty step later reads as "finishing..." and not
        // as "connecting...".
        if (!step.step.empty()) m_stepSeen[index] = true;
        m_steps[index] = step;
        m_dirty = true;
        // On a terminal the change is only marked; Draw shows it later, together with others.
        if (m_terminal) return;
        // The running byte count of a transfer is progress, not a step.
        if (IsByteCount(step.step)) return;
        const std::string line = ChangeLine(index);
        // The change line holds no percentage, so a report that moves only the percentage gives
        // the same text and is not printed again.
        if (line == m_shown[index]) return;
        m_shown[index] = line;
        m_out << line << '\n' << std::flush;
    }

    // From now on the running targets are being stopped.
    void Stopping() {
        m_stopping = true;
        m_dirty = true;
    }

    // A line of its own above the live lines (or between the change lines).
    void Note(const std::string& text) {
        if (m_terminal && m_drawn) {
            // Goes up to the first live line and writes the note over it. With three targets the
            // next Draw then starts on the second row and fills three rows, so the block ends one
            // row lower and the note stays above it.
            m_out << "\x1b[" << m_outcomes.size() << "A\r" << text << "\x1b[K\n";
            m_drawn = false;  // the live lines follow below it
            m_dirty = true;
        } else {
            m_out << text << '\n';
        }
        m_out << std::flush;
    }

    // Redraws every line on a terminal, at most every 100 ms unless `now`.
    void Draw(bool now) {
        if (!m_terminal || !m_dirty) return;
        const auto t = Clock::now();
        // Returns with the dirty mark still set, so the change is not lost: a later round draws
        // it.
        if (!now && t - m_lastDraw < std::chrono::milliseconds(100)) return;
        m_lastDraw = t;
        m_dirty = false;
        std::string text;
        // Moves up only when the block stands right above the cursor. Before the first drawing, or
        // after a note, the lines are written from where the cursor is.
        if (m_drawn) text += "\x1b[" + std::to_string(m_outcomes.size()) + "A";
        // The cut comes before the erase sequence is added, so the sequence stays whole. Erasing
        // to the end of the row removes what a longer earlier text left there.
        for (size_t i = 0; i < m_outcomes.size(); ++i) text += "\r" + Cut(LiveLine(i)) + "\x1b[K\n";
        m_drawn = true;
        m_out << text << std::flush;
    }

private:
    std::string Name(size_t i) const {
        std::string name = ShowableText(m_outcomes[i].target.name, false);
        name.resize(std::max(name.size(), m_width), ' ');
        return name;
    }
    // Also brings the three per-target vectors to full size. Device calls it for that effect
    // alone, before it indexes m_devices.
    const Step& StepOf(size_t i) {
        m_steps.resize(m_outcomes.size());
        m_devices.resize(m_outcomes.size());
        m_stepSeen.resize(m_outcomes.size());
        return m_steps[i];
    }
    static bool IsByteCount(const std::string& step) {
        const size_t digits = step.find_first_not_of("0123456789");
        // True for "512 byte send": three digits, then the ten characters of the text. At least
        // one digit is needed, and a step of digits alone does not match. Only the beginning is
        // compared, so text may follow.
        return digits > 0 && digits != std::string::npos && step.compare(digits, 10, " byte send") == 0;
    }
    std::string Device(size_t i) {
        const FleetOutcome& o = m_outcomes[i];
        StepOf(i);
        // The identification after the update comes first, then the last one the running child
        // reported, then the one from before.
        const std::string& d = !o.deviceAfter.empty() ? o.deviceAfter
                               : !m_devices[i].empty() ? m_devices[i]
                                                       : o.deviceBefore;
        return d.empty() ? "-" : ShowableText(d, false);
    }
    std::string Doing(size_t i) {
        const FleetOutcome& o = m_outcomes[i];
        // Ended targets are dealt with before the stopping text, so a result already reached stays
        // visible while other targets are still being stopped.
        if (o.state == FleetState::Aborted || o.state == FleetState::NotStarted) return StateName(o.state);
        if (Finished(o.state)) {
            std::string text = std::string(StateName(o.state)) + ", RESULT " + ResultText(o);
            if (o.state == FleetState::Failed && !o.reason.empty()) text += ": " + o.reason;
            return text;
        }
        if (m_stopping) return "stopping...";
        if (o.state == FleetState::Waiting) return "waiting";
        if (o.state == FleetState::Checking) return "reading the module again...";
        const Step& s = StepOf(i);
        if (!s.step.empty()) return ShowableText(s.step, false);
        // No step now, but one was seen: the transfer is over and the child is winding up.
        if (m_stepSeen[i]) return "finishing...";
        return m_devices[i].empty() ? "connecting..." : "connected";
    }
    std::string ChangeLine(size_t i) { return Name(i) + "  " + Device(i) + "  " + Doing(i); }
    std::string LiveLine(size_t i) {
        std::string device = Device(i);
        device.resize(std::max<size_t>(device.size(), 16), ' ');
        const FleetOutcome& o = m_outcomes[i];
        const Step& s = StepOf(i);
        // The bar needs a running update with a step; in other cases the line says in words what
        // the target is doing.
        const bool bar = o.state == FleetState::Updating && !s.step.empty();
        return Name(i) + "  " + device + "  " + (bar ? FormatProgressLine(s.step, 0, 100, s.percent) : Doing(i));
    }
    std::string Cut(std::string line) const {
        // One column stays free: at 80 columns the text is cut to 79. A line that wrapped would
        // take two rows, and moving up by the number of targets would no longer reach the top of
        // the block. A width of 0, which means unknown, leaves the line whole.
        if (m_columns > 1 && line.size() >= static_cast<size_t>(m_columns)) line.resize(static_cast<size_t>(m_columns) - 1);
        return line;
    }

    std::ostream& m_out;
    bool m_terminal;
    int m_columns;
    const std::vector<FleetOutcome>& m_outcomes;
    std::vector<Step> m_steps;
    std::vector<std::string> m_devices;  // the last device text each target showed
    std::vector<bool> m_stepSeen;
    // The last change line printed for each target, used to suppress repeats when the output is no
    // terminal.
    std::vector<std::string> m_shown;
    size_t m_width = 0;
    bool m_dirty = true;
    // True while the live lines stand directly above the cursor, so that they can be overwritten.
    bool m_drawn = false;
    bool m_stopping = false;
    Clock::time_point m_lastDraw{};
};

bool ParseProgressLine(const std::string& line, Step& step) {
    auto v = json::Parse(line);
    // A line that is no JSON object leaves `step` as it was, so the caller keeps the last good
    // report.
    if (!v || v->type != json::Type::Object) return false;
    step.step = v->StringOr("step");
    // Clamped before the cast, so a value such as 250 shows as 100 and a huge one cannot overflow
    // int.
    step.percent = static_cast<int>(std::clamp<int64_t>(v->IntOr("progress", 0), 0, 100));
    step.device = v->StringOr("device");
    return true;
}

}  // namespace

bool ParseTargetsText(const std::string& text, const std::string& fileName, std::vector<FleetTarget>& targets,
                      std::string& error) {
    // Collected apart and appended at the end, so a bad line leaves the caller's list unchanged.
    std::vector<FleetTarget> parsed;
    std::istringstream lines(text);
    std::string line;
    // Counts blank and comment lines too, so the number in the error is the one an editor shows.
    for (int number = 1; std::getline(lines, line); ++number) {
        const size_t hash = line.find('#');
        // The comment may follow an entry: "/dev/ttyS0 # left rack" gives "/dev/ttyS0".
        const std::string entry = Trim(hash == std::string::npos ? line : line.substr(0, hash));
        if (entry.empty()) continue;
        std::array<std::string, 4> octets;
        const std::string where = fileName + ":" + std::to_string(number) + ": ";
        if (SplitDottedAddress(entry, octets)) {
            parsed.push_back({true, entry});
        } else if (entry[0] == '/' && entry.find_first_of(" \t") == std::string::npos) {
            parsed.push_back({false, entry});
        } else {
            error = where + "neither an address A.B.C.D nor a device path: '" + ShowableText(entry, false) + "'";
            return false;
        }
    }
    targets.insert(targets.end(), parsed.begin(), parsed.end());
    return true;
}

bool CollectFleetTargets(const CliOptions& options, std::vector<FleetTarget>& targets, std::string& error) {
    // The caller's list is replaced only at the end, when the sources were read and no target was
    // found twice.
    std::vector<FleetTarget> all;
    for (const auto& a : options.tftpTargets) all.push_back({true, a});
    for (const auto& d : options.deviceTargets) all.push_back({false, d});
    if (options.targetsFile) {
        const OutsideFileRead file = ReadOutsideFile(*options.targetsFile, kMaxTargetsFileBytes);
        if (!file) {
            error = "--targets " + *options.targetsFile + ": cannot be read: " + file.reason;
            return false;
        }
        if (!ParseTargetsText(file.bytes, *options.targetsFile, all, error)) return false;
    }
    if (all.empty()) {
        error = "no targets to update";
        return false;
    }
    // The kind is part of the key, so an address and a device path cannot collide.
    std::set<std::pair<bool, std::string>> seen;
    for (const auto& t : all) {
        // "127.0.0.01" and "127.0.0.1" are one module.
        std::string key = t.name;
        if (t.network) {
            std::array<std::string, 4> o;
            SplitDottedAddress(t.name, o);
            // stoi drops leading zeros, which makes both spellings one key. It needs digits in
            // each part, so a network name must be a dotted address by the time it gets here.
            key = std::to_string(std::stoi(o[0])) + "." + std::to_string(std::stoi(o[1])) + "." +
                  std::to_string(std::stoi(o[2])) + "." + std::to_string(std::stoi(o[3]));
        } else {
            std::error_code ec;
            // Follows symbolic links, so a link to a serial device and the device itself are found
            // to be the same port. If the path cannot be resolved, the name as given is the key.
            const std::string real = std::filesystem::weakly_canonical(t.name, ec).string();
            if (!ec) key = real;
        }
        if (!seen.insert({t.network, key}).second) {
            error = "target " + ShowableText(t.name, false) + " is named twice";
            return false;
        }
    }
    targets = all;
    return true;
}

std::vector<std::string> FleetChildArguments(const CliOptions& options, const FleetTarget& target, bool check,
                                             int progressFd) {
    // The first entry is only the name the child sees as its own; the file to execute is given to
    // Spawn separately.
    std::vector<std::string> args = {"trtqupdate-cli", check ? "connect" : "update",
                                     target.network ? "--tftp" : "--device", target.name, "--json"};
    if (!check) {
        // The options in this block concern programming and its record. The check only connects,
        // so it gets no version, no answer, no history and no progress descriptor.
        args.insert(args.end(), {"--progress-fd", std::to_string(progressFd)});
        if (options.version) args.insert(args.end(), {"--version", *options.version});
        if (options.answer) args.push_back(*options.answer == BoxAnswer::Yes ? "--yes" : "--no");
        // Each child appends its own line to the history (one write each).
        if (options.historyFile) args.insert(args.end(), {"--history", *options.historyFile});
        if (options.noHistory) args.push_back("--no-history");
        if (options.noVerify) args.push_back("--no-verify");
    }
    if (options.programDir) args.insert(args.end(), {"--program-dir", *options.programDir});
    if (options.lowSpeed) args.push_back("--lowspeed");
    // One trace per target: the children run at once and would mix their
    // lines. The read-back after the update adds to its target's trace.
    if (options.traceFile) {
        args.insert(args.end(), {check ? "--trace-append" : "--trace",
                                 wire_trace::TargetTracePath(*options.traceFile, target.name)});
    }
    return args;
}

std::string FormatFleetSummary(const std::vector<FleetOutcome>& outcomes) {
    const std::vector<std::string> head = {"Target", "Device before", "Version", "Device after", "RESULT", "Duration"};
    std::vector<std::vector<std::string>> rows = {head};
    for (const auto& o : outcomes) {
        // An empty field becomes a dash, so each column has something in it.
        auto shown = [](const std::string& s) { return s.empty() ? std::string("-") : ShowableText(s, false); };
        rows.push_back({shown(o.target.name), shown(o.deviceBefore), shown(o.version), shown(o.deviceAfter),
                        ResultText(o), o.state == FleetState::NotStarted ? "-" : Seconds(o.durationMs)});
    }
    std::vector<size_t> widths(head.size(), 0);
    // The heading is one of the rows, so a column is never narrower than its title.
    for (const auto& r : rows)
        for (size_t c = 0; c < r.size(); ++c) widths[c] = std::max(widths[c], r[c].size());
    std::ostringstream table;
    for (const auto& r : rows) {
        std::string line;
        for (size_t c = 0; c < r.size(); ++c) {
            std::string cell = r[c];
            // Cells are padded to the widest one plus two blanks. The last column is left
            // unpadded, so rows have no trailing blanks.
            if (c + 1 < r.size()) cell.resize(widths[c] + 2, ' ');
            line += cell;
        }
        table << line << '\n';
    }
    size_t updated = 0;
    size_t unverified = 0;
    for (const auto& o : outcomes) {
        updated += Programmed(o.state) ? 1 : 0;
        // Unverified targets are part of the updated count, not in addition to it: "3 of 4 targets
        // updated, 1 of them not verified" means two verified ones.
        unverified += o.state == FleetState::UpdatedUnverified ? 1 : 0;
    }
    table << updated << " of " << outcomes.size() << " targets updated";
    if (unverified > 0) table << ", " << unverified << " of them not verified";
    table << '\n';
    for (const auto& o : outcomes) {
        if (o.state == FleetState::Failed && !o.reason.empty())
            table << ShowableText(o.target.name, false) << ": " << o.reason << '\n';
    }
    return table.str();
}

void InstallFleetSignals() {
    struct sigaction sa{};
    sa.sa_handler = OnStop;
    sa.sa_flags = 0;  // no restart: the wait for the children wakes up at once
    sigemptyset(&sa.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(s, &sa, nullptr);
    // A reader of the output that goes away must not leave the children
    // without anyone to wait for them.
    ::signal(SIGPIPE, SIG_IGN);
}

int RunFleet(const CliOptions& options, const std::vector<FleetTarget>& targets, FleetIo io) {
    // With --json stdout carries the document alone, so the live lines go to stderr.
    std::ostream& live = options.json ? io.err : io.out;
    // Sized once and never resized, because LiveLines holds a reference to it. The vectors below
    // share its index, so i means the same target in each.
    std::vector<FleetOutcome> outcomes(targets.size());
    for (size_t i = 0; i < targets.size(); ++i) outcomes[i].target = targets[i];
    std::vector<Child> children(targets.size());
    std::vector<std::optional<json::Value>> documents(targets.size());
    std::vector<FleetState> verdicts(targets.size(), FleetState::Failed);  // of the update, while the check runs
    // Three targets with the default of eight give three jobs.
    const size_t jobs = std::min<size_t>(options.jobs.value_or(kDefaultJobs), targets.size());
    LiveLines lines(live, io.liveIsTerminal, io.terminalColumns, outcomes);
    for (size_t i = 0; i < targets.size(); ++i) lines.Changed(i, {});

    size_t next = 0;
    int stopsSeen = 0;
    std::optional<Clock::time_point> killAt;
    // Counts states, not processes: a target keeps its job slot from the start of its update to
    // the end of its check.
    auto running = [&] {
        size_t n = 0;
        for (const auto& o : outcomes) n += (o.state == FleetState::Updating || o.state == FleetState::Checking) ? 1 : 0;
        return n;
    };
    auto fail = [&](size_t i, FleetState state) {
        outcomes[i].state = state;
        lines.Changed(i, {});
    };

    while (true) {
        // A stop: pass it on once as SIGTERM (a child's Ctrl-C would only
        // ask the question nobody can answer), start nothing more; a second
        // one, or children that outlive the grace, are killed.
        if (g_stopCount > stopsSeen) {
            const bool first = stopsSeen == 0;
            // Takes over the whole count, so signals that arrived since the last round are handled
            // as one stop.
            stopsSeen = g_stopCount;
            for (size_t i = 0; i < children.size(); ++i) {
                // The negative pid addresses the process group Spawn made, so helpers the child
                // started get the signal too.
                if (children[i].pid > 0 && !children[i].reaped) ::kill(-children[i].pid, first ? SIGTERM : SIGKILL);
            }
            for (size_t i = next; i < targets.size(); ++i) fail(i, FleetState::NotStarted);
            // Closes the start loop below. The fleet then ends as soon as the running children
            // have been reaped.
            next = targets.size();
            if (first) {
                // From here the children have the grace period; the test further down kills what
                // is left after it.
                killAt = Clock::now() + kStopGrace;
                std::string names;
                for (size_t i = 0; i < children.size(); ++i) {
                    if (children[i].pid > 0 && !children[i].reaped)
                        names += (names.empty() ? "" : ", ") + ShowableText(targets[i].name, false);
                }
                lines.Stopping();
                if (!names.empty()) {
                    lines.Note("trtqupdate-cli: stopping: waiting up to " +
                               std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kStopGrace).count()) +
                               " s for the runs of " + names +
                               " to end (line settings back, history written); press Ctrl-C again to kill them");
                }
            } else {
                lines.Note("trtqupdate-cli: killing the runs that are left");
            }
        }
        if (killAt && Clock::now() >= *killAt) {
            for (auto& c : children)
                if (c.pid > 0 && !c.reaped) ::kill(-c.pid, SIGKILL);
            // Cleared so that the kill is sent once and not in each later round.
            killAt.reset();
        }
        while (next < targets.size() && running() < jobs) {
            // The index is used up even when the start fails; the loop then tries the next target
            // in the same slot.
            const size_t i = next++;
            if (!Spawn(io.program, FleetChildArguments(options, targets[i], false, kProgressFd), true, children[i])) {
                io.err << "trtqupdate-cli: cannot start the update of " << ShowableText(targets[i].name, false) << ": "
                       << std::strerror(errno) << '\n';
                fail(i, FleetState::Failed);
                continue;
            }
            outcomes[i].state = FleetState::Updating;
            lines.Changed(i, {});
        }
        // Both conditions are needed: a free moment between two targets is not the end, and
        // neither is an empty queue while children run.
        if (running() == 0 && next >= targets.size()) break;

        std::vector<pollfd> polled;
        // Runs parallel to `polled`: entry p names the target and the stream that descriptor p
        // belongs to.
        std::vector<std::pair<size_t, int>> owners;
        for (size_t i = 0; i < children.size(); ++i) {
            for (int k = 0; k < 3; ++k) {
                // Closed streams are left out. If that leaves the list empty, poll still waits its
                // 100 ms, which keeps the loop from spinning until waitpid reports the child.
                if (children[i].fds[k] < 0) continue;
                polled.push_back({children[i].fds[k], POLLIN, 0});
                owners.emplace_back(i, k);
            }
        }
        // A signal ends the wait early (EINTR); it is looked at above.
        const int ready = ::poll(polled.data(), polled.size(), 100);
        // When poll fails or times out, `ready` is not positive and no entry is looked at.
        for (size_t p = 0; ready > 0 && p < polled.size(); ++p) {
            // Any event counts, a hang-up included: Drain then reads the end of the stream and
            // closes the descriptor.
            if (polled[p].revents == 0) continue;
            auto [i, k] = owners[p];
            Child& c = children[i];
            std::string& into = k == 0 ? c.out : k == 1 ? c.err : c.progress;
            Drain(c.fds[k], into);
            if (k != 2) continue;
            // Whole lines only; the last one tells where the child is now.
            const size_t end = c.progress.rfind('\n');
            if (end == std::string::npos) continue;
            std::istringstream complete(c.progress.substr(0, end));
            // A read can stop in the middle of a line. What follows the last line break stays here
            // until the next read completes it.
            c.progress.erase(0, end + 1);
            Step step;
            bool any = false;
            // The parse stands left of the ||, so it runs for each line. The other way round it
            // would be skipped after the first success, and the step shown would be an old one.
            for (std::string line; std::getline(complete, line);) any = ParseProgressLine(line, step) || any;
            if (any) lines.Changed(i, step);
        }

        for (size_t i = 0; i < children.size(); ++i) {
            Child& c = children[i];
            if (c.pid <= 0 || c.reaped) continue;
            int status = 0;
            const pid_t waited = ::waitpid(c.pid, &status, WNOHANG);
            // Zero means the child still runs. Other errors are tried again in the next round;
            // ECHILD means there is no child left to wait for.
            if (waited == 0 || (waited < 0 && errno != ECHILD)) continue;
            if (waited < 0) status = W_EXITCODE(127, 0);  // gone without a word: count it failed
            c.status = status;
            // Set before anything below can start a second child in this slot; Spawn clears it
            // again for that one.
            c.reaped = true;
            // What it wrote before it ended is still in the pipes.
            for (int k = 0; k < 3; ++k) {
                while (c.fds[k] >= 0) Drain(c.fds[k], k == 0 ? c.out : k == 1 ? c.err : c.progress);
            }
            FleetOutcome& o = outcomes[i];
            const long long ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - c.started).count();
            const bool exitedZero = WIFEXITED(status) && WEXITSTATUS(status) == 0;
            const std::optional<json::Value> doc = LastDocument(c.out);
            if (o.state == FleetState::Updating) {
                // Taken in this branch alone, so the duration covers the update and not the check
                // after it.
                o.durationMs = ms;
                documents[i] = doc;
                if (!doc) {
                    // Nothing to show in the table: say here what became of it.
                    const std::string last = LastLine(c.err);
                    // The child's own last words are preferred; without them the way it ended is
                    // the reason.
                    o.reason = !last.empty() ? last
                               : WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status))
                                                     : "exit status " + std::to_string(WEXITSTATUS(status));
                    lines.Note("trtqupdate-cli: the update of " + ShowableText(targets[i].name, false) +
                               " ended without a result (" +
                               (WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                                    : "exit status " + std::to_string(WEXITSTATUS(status))) +
                               (last.empty() ? "" : "; " + last) + ")");
                }
                if (doc) {
                    o.deviceBefore = doc->StringOr("device_before");
                    o.version = doc->StringOr("version");
                    o.deviceAfter = doc->StringOr("device_after");
                    // A document without a result counts as RESULT 1, so it cannot pass for a
                    // success.
                    o.result = static_cast<int>(doc->IntOr("result", 1));
                    o.reason = ReasonOf(*doc);
                }
                // Success needs RESULT 0 and the exit status 0 together; a
                // run that failed after the stop was passed on is aborted.
                const bool succeeded = doc && o.result == 0 && exitedZero;
                // The test above is also false for an empty result, since an optional without a
                // value does not equal 0.
                if (succeeded) o.reason.clear();  // a reason is for a failure
                // The row reads "updated" only where the child's own run
                // compared the module's version with the file (its history
                // line says the same); with --no-verify nobody did.
                const json::Value* verifiedField = doc ? doc->Find("verified") : nullptr;
                // The field must be present, a boolean and true. --no-verify overrules it.
                const bool verified = verifiedField && verifiedField->type == json::Type::Bool &&
                                      verifiedField->boolean && !options.noVerify;
                // A target that had already succeeded when the stop came keeps its success; only
                // the unsuccessful ones become aborted.
                const FleetState outcome = !succeeded ? (stopsSeen > 0 ? FleetState::Aborted : FleetState::Failed)
                                           : verified ? FleetState::Updated
                                                      : FleetState::UpdatedUnverified;
                // A module that was reached is read again: the device text
                // the update ended with may predate the module's restart.
                verdicts[i] = outcome;
                // No check is started once a stop was seen, nor for a module that was never
                // identified. Spawn reuses c and clears its output, so the document had to be read
                // first. If the check cannot be started, the update's own outcome stands.
                if (stopsSeen == 0 && !o.deviceBefore.empty() &&
                    Spawn(io.program, FleetChildArguments(options, targets[i], true, kProgressFd), false, c)) {
                    o.state = FleetState::Checking;
                } else {
                    o.state = outcome;
                }
                lines.Changed(i, {});
            } else if (o.state == FleetState::Checking) {
                // The check's own identification or none: the text the update
                // ended with is no evidence that the module came back.
                o.deviceAfter = doc ? doc->StringOr("device_before") : std::string();
                // The check brings back the verdict stored when the update ended. A failed update
                // therefore stays failed even when the module answers now.
                o.state = verdicts[i];
                // "updated" needs the module to report the chosen file's version.
                if (o.state == FleetState::Updated && !VersionsAgree(o.deviceAfter, o.version)) {
                    // Only a verified success can be turned into a failure here; an unverified one
                    // is left as it is. This also makes the fleet's exit status 1.
                    o.state = FleetState::Failed;
                    o.reason = o.deviceAfter.empty()
                                   ? "the module could not be identified after the update"
                                   : "the module reports " + ShowableText(o.deviceAfter, false) +
                                         " after the update, not the version of " + ShowableText(o.version, false);
                }
                lines.Changed(i, {});
            }
        }
        lines.Draw(false);
    }
    // Forced, because the last changes may have been held back by the 100 ms limit.
    lines.Draw(true);

    int status = 0;
    for (const auto& o : outcomes)
        if (!Programmed(o.state)) status = 1;
    // A stop outranks the targets' results: SIGINT, number 2, gives 130 and SIGTERM, number 15,
    // gives 143, even when each target was updated.
    if (stopsSeen > 0) status = 128 + g_stopSignal;

    if (options.json) {
        json::Writer w;
        w.BeginObject().Key("command").String("fleet").Key("targets").BeginArray();
        for (size_t i = 0; i < outcomes.size(); ++i) {
            const FleetOutcome& o = outcomes[i];
            w.BeginObject();
            w.Key("target").BeginObject().Key("kind").String(o.target.network ? "tftp" : "device");
            w.Key("name").String(o.target.name).EndObject();
            w.Key("state").String(StateName(o.state));
            w.Key("device_before").String(o.deviceBefore);
            w.Key("version").String(o.version);
            w.Key("device_after").String(o.deviceAfter);
            w.Key("result");
            // The key is written in either case; null tells a reader that the update gave no
            // result, which 0 would not.
            if (o.result) {
                w.Int(*o.result);
            } else {
                w.Null();
            }
            w.Key("duration_ms").Int(o.durationMs);
            w.Key("reason");
            if (o.reason.empty()) {
                w.Null();
            } else {
                w.String(o.reason);
            }
            w.Key("update");
            // The update's whole document is embedded as the child gave it; the check's document
            // is not kept.
            if (documents[i]) {
                WriteValue(w, *documents[i]);
            } else {
                w.Null();
            }
            w.EndObject();
        }
        w.EndArray().Key("exit_status").Int(status).EndObject();
        io.out << w.Text() << '\n' << std::flush;
    } else {
        // The blank line sets the table apart from the live lines, which go to the same stream in
        // this case.
        io.out << '\n' << FormatFleetSummary(outcomes) << std::flush;
    }
    return status;
}

int RunFleetCommand(const CliOptions& options, std::ostream& out, std::ostream& err) {
    std::vector<FleetTarget> targets;
    std::string error;
    // Nothing has been started at this point, so a bad list of targets costs no module its update.
    // Status 2 keeps this apart from the 1 of a failed target.
    if (!CollectFleetTargets(options, targets, error)) {
        err << CliUsageError(error);
        return 2;
    }
    InstallFleetSignals();
    // The same choice as in RunFleet: terminal and width must be those of the stream that carries
    // the live lines.
    const StdStream live = options.json ? StdStream::Err : StdStream::Out;
    // The link names the running program itself. The forked child resolves it before its execv,
    // when it is still the same program, so neither the search path nor the working directory
    // matters.
    return RunFleet(options, targets, {out, err, IsTerminal(live), TerminalColumns(live), "/proc/self/exe"});
}
