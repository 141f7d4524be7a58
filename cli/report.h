#pragma once
// What a connect or update run tells a script instead of its text: one JSON
// document at the end (--json), and while it runs one JSON line per change of
// its step, progress or device text (--progress-fd), which fleet reads.
#include <optional>
#include <string>
#include <vector>

#include "cli/result.h"

struct CliReport {
    std::string command;                     // "connect" or "update"
    std::string targetKind;                  // "tftp", "device" or "port"
    std::string target;                      // the address, the device path or "COM n"
    std::optional<std::string> deviceBefore; // the device field after Connect
    std::vector<std::string> versions;       // the version list after Connect
    std::optional<std::string> version;      // the entry Update was pressed with
    // The device text as the update read the module again: a network update
    // after the module's restart, a serial one before a sub-device step. None
    // when the run did not read it again (or read the same text).
    std::optional<std::string> deviceAfter;
    std::vector<std::string> slots;          // base unit: one outcome line per slot
    // update: "updated", "updated, not verified", "declined", "failed" or "aborted"
    std::optional<std::string> verdict;
    // update: the module was identified again after the run and reported the
    // chosen file's version.
    bool verified = false;
    // update: what the look at the module after the run found; none when there was none.
    std::optional<std::string> readBack;
    std::string deviceAfterReadBack;  // the device text the look found; empty when none
};

// The document: the report, every box shown (caption, text, and the answer of
// a question), RESULT, the exit status and the run's duration.
std::string FormatRunJson(const CliReport& report, const std::vector<ShownBox>& boxes, int result, int exitStatus,
                          long long durationMs);

// One progress line, without its line feed.
std::string FormatProgressEvent(const std::string& step, int percent, const std::string& device);

// The bar's share in percent, 0 for an empty range.
int ProgressPercent(int lower, int upper, int pos);

// Writes a progress line to a descriptor whenever what it would say changed.
// Write errors are ignored: the reader going away must not end the update.
class ProgressWriter {
public:
    explicit ProgressWriter(int fd) : m_fd(fd) {}
    void Report(const std::string& step, int percent, const std::string& device);

private:
    int m_fd;
    std::optional<std::string> m_last;
};
