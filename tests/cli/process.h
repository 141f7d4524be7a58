#pragma once
// Runs a program of the build as a child process, stdin from /dev/null (no
// terminal), and collects its stdout, stderr and exit status.
#include <functional>
#include <string>
#include <vector>

struct ProcessResult {
    int exitStatus = -1;  // -1: killed (timeout) or not started
    std::string out;
    std::string err;
    // The number of the last stdout line "RESULT n"; -1 when the last line is another.
    int Result() const;
};

// `closed`: standard descriptors (0 to 2) the child starts without, as after
// `2>&-`; what it writes to a closed one is not collected. `prepare` runs in
// the child just before the program starts (a namespace, another user); when
// it returns false the child exits with 126.
ProcessResult RunProcess(const std::vector<std::string>& argv, int timeoutMs = 120000,
                         const std::vector<int>& closed = {}, const std::function<bool()>& prepare = {});

// Runs the program with stdout and stderr into one pipe, as `prog 2>&1 | head
// -n N` does, with SIGPIPE at its default as a shell leaves it: the reader
// takes `lines` lines and closes its end. The exit status as in
// BackgroundProcess::Wait (128 + n for signal n, -1 after the timeout); `seen`
// gets what was read.
int RunReadingOnly(const std::vector<std::string>& argv, int lines, std::string& seen, int timeoutMs = 120000);

// A background child (an emulator) writing stdout and stderr to `logPath`;
// terminated and reaped on destruction.
class BackgroundProcess {
public:
    BackgroundProcess(const std::vector<std::string>& argv, const std::string& logPath,
                      const std::vector<int>& closed = {});
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;
    bool Started() const { return m_pid > 0; }
    int Pid() const { return m_pid; }
    bool Running();
    // Waits up to `timeoutMs` for the end: its exit status, 128 + n when
    // signal n ended it, -1 when it still runs.
    int Wait(int timeoutMs);
    // Everything it wrote so far (stdout and stderr together).
    std::string Output() const;

private:
    int m_pid = -1;
    std::string m_logPath;
};

// What descriptor `fd` of the running process `pid` refers to ("/dev/null",
// "/dev/pts/3", "pipe:[...]"); empty when it is not open.
std::string DescriptorTarget(int pid, int fd);

// Path of a program built in the build tree.
std::string BuiltProgram(const std::string& name);
// The tests' copy of trtqupdate-cli: the workflows' pauses take no time and
// the last line of its error output tells what they would have taken
// ("virtual pauses: N ms in all, the longest M ms").
inline std::string VirtualTimeCli() { return BuiltProgram("trtqupdate-cli-virtual"); }
