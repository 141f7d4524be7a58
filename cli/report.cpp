/*
 * Builds the JSON a script reads: one document for a finished run and single lines while it is
 * under way. FormatRunJson writes the report in a fixed key order, and ProgressWriter sends
 * FormatProgressEvent's lines to its descriptor, remembering the last one to suppress repeats.
 */
#include "cli/report.h"

#include <algorithm>

#include "cli/console.h"
#include "common/json.h"

namespace {

// A missing value is written as null, so the key itself is still there for the reader.
void OptionalString(json::Writer& w, const char* key, const std::optional<std::string>& value) {
    w.Key(key);
    if (value) {
        w.String(*value);
    } else {
        w.Null();
    }
}

const char* AnswerName(BoxAnswer answer) {
    switch (answer) {
    case BoxAnswer::Yes: return "Yes";
    case BoxAnswer::No: return "No";
    default: return "Ok";
    }
}

}  // namespace

std::string FormatRunJson(const CliReport& report, const std::vector<ShownBox>& boxes, int result, int exitStatus,
                          long long durationMs) {
    json::Writer w;
    w.BeginObject();
    w.Key("command").String(report.command);
    w.Key("target").BeginObject().Key("kind").String(report.targetKind).Key("name").String(report.target).EndObject();
    OptionalString(w, "device_before", report.deviceBefore);
    w.Key("versions").BeginArray();
    for (const auto& v : report.versions) w.String(v);
    w.EndArray();
    OptionalString(w, "version", report.version);
    OptionalString(w, "device_after", report.deviceAfter);
    // Unlike the optional texts, this key is left out altogether when there are no slots.
    if (!report.slots.empty()) {
        w.Key("slots").BeginArray();
        for (const auto& s : report.slots) w.String(s);
        w.EndArray();
    }
    // These three keys appear together or not at all, depending on whether the run has a verdict.
    if (report.verdict) {
        w.Key("verdict").String(*report.verdict);
        w.Key("verified").Bool(report.verified);
        OptionalString(w, "read_back", report.readBack);
    }
    w.Key("boxes").BeginArray();
    for (const ShownBox& box : boxes) {
        w.BeginObject().Key("caption").String(box.caption).Key("text").String(box.text);
        // A box with only an Ok button has no answer worth reporting, and "code" appears only when
        // the text carries a number.
        if (box.buttons == BoxButtons::YesNo) w.Key("answer").String(AnswerName(box.answer));
        if (const std::optional<int> code = ErrorCodeInText(box.text)) w.Key("code").Int(*code);
        w.EndObject();
    }
    w.EndArray();
    w.Key("result").Int(result);
    w.Key("exit_status").Int(exitStatus);
    w.Key("duration_ms").Int(durationMs);
    w.EndObject();
    return w.Text();
}

std::string FormatProgressEvent(const std::string& step, int percent, const std::string& device) {
    json::Writer w;
    w.BeginObject().Key("step").String(step).Key("progress").Int(percent).Key("device").String(device).EndObject();
    return w.Text();
}

int ProgressPercent(int lower, int upper, int pos) {
    if (upper <= lower) return 0;
    // Same clamping and rounding down as the terminal's bar: position 3 in 0 to 8 gives 37.
    const long span = static_cast<long>(upper) - lower;
    const long at = std::clamp<long>(static_cast<long>(pos) - lower, 0, span);
    return static_cast<int>(at * 100 / span);
}

void ProgressWriter::Report(const std::string& step, int percent, const std::string& device) {
    std::string line = FormatProgressEvent(step, percent, device);
    // Compared before the line feed is added, as `m_last` is stored without it. It is stored
    // before the write, so a failed line is not repeated.
    if (m_last && *m_last == line) return;
    m_last = line;
    line += '\n';
    // One write per line: a pipe keeps lines up to PIPE_BUF whole.
    (void)WriteWhole(m_fd, line);
}
