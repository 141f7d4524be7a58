#pragma once
// What the terminal front end asks of the operating system: its standard
// streams, Ctrl-C and the signals that end a run, the program's own path.
// console_posix.cpp and console_win32.cpp implement it.
#include <string>
#include <vector>

enum class StdStream { In, Out, Err };

// The program's arguments after its name, as UTF-8 text (Windows hands main
// them in the ANSI code page, so they are taken from the wide command line).
std::vector<std::string> ProgramArguments(int argc, char** argv);

// Called first by main: standard streams that were closed are filled (Linux),
// and a reader that goes away never ends a run.
void PrepareStandardStreams();

// Ctrl-C is the terminal's Escape key: the workflows ask whether to abort. A
// second one ends the run, as the signals (or console events) that close or
// stop the program do: every wait is aborted like with Escape and the run ends
// as an aborted run does (line settings back, port closed, RESULT printed). A
// third Ctrl-C ends the program at once. SIGUSR1 and SIGALRM, whose default
// would kill it mid-flash, change nothing.
void InstallInterruptHandlers();
// True once for each first Ctrl-C.
bool TakeInterrupt();
// The signal number ending the run (SIGINT, SIGTERM, ...), 0 while none came.
int EndingSignal();
// A signal's name without "SIG": "INT", "TERM".
std::string SignalName(int signal);

bool IsTerminal(StdStream stream);
// The width of the terminal behind the stream; 0 when unknown.
int TerminalColumns(StdStream stream);

// The descriptor number is open (--progress-fd).
bool DescriptorIsOpen(int fd);
// Writes all of `text` to the descriptor in one write where the system
// allows it (a pipe keeps lines up to PIPE_BUF whole). False when a write failed.
bool WriteWhole(int fd, const std::string& text);
