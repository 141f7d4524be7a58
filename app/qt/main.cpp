// trtqupdate: the Qt window of TRTQUpdate.
//   --com N=PATH      serve "COM N" from the device PATH (repeatable)
//   --program-dir DIR take the update trees from DIR instead of the program's directory (an
//                     installed copy: its data folders, see app/program_file.h)
//   --history FILE    keep the update history in FILE; --no-history keeps none
//   --trace FILE      write the wire trace of the session to FILE
#include <sys/socket.h>
#include <sys/stat.h>

#include <QApplication>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#ifdef TRTQ_HAVE_XCB
#include <xcb/xcb.h>
#endif

#include "app/TR02UpdateApp.h"
#include "app/qt/ending_signals.h"
#include "app/qt/history_window.h"
#include "app/update_history.h"
#include "app/qt/qt_dialog_window.h"
#include "common/std_descriptors.h"
#include "common/wire_trace.h"
#include "serial/com_map.h"
#include "updatefiles/paths.h"

namespace {

// Prints the same text to either stream: stdout with status 0 when help was asked for, stderr with
// status 2 after an unknown option.
void Usage(FILE* out) {
    std::fprintf(out,
                 "usage: trtqupdate [--com N=PATH]... [--program-dir DIR] [--history FILE | --no-history]\n"
                 "                  [--trace FILE]\n"
                 "  --com N=PATH       offer the serial device PATH as \"COM N\" (1 to 99)\n"
                 "  --program-dir DIR  directory holding the update trees (default: the program's;\n"
                 "                     installed: ~/.local/share/trtqupdate, then /srv/trtqupdate)\n"
                 "  --history FILE     append each update run to FILE\n"
                 "                     (default: $XDG_STATE_HOME/trtqupdate/history.jsonl)\n"
                 "  --no-history       keep no update history\n"
                 "  --trace FILE       write every byte to and from the module to FILE\n");
}

// What ParseArguments gathers and main acts on later. An empty string means the option was not
// given, so defaults are chosen where the field is used, not here.
struct WindowOptions {
    bool help = false;
    std::vector<std::pair<unsigned, std::string>> comMaps;
    std::string programDir;
    std::string platform;  // -platform NAME given to Qt
    std::string historyFile;
    bool noHistory = false;
    std::string traceFile;
};


// Qt's own options that take a value; QApplication removes them (with one or
// two dashes) before the window sees its arguments.
bool IsQtOptionWithValue(const std::string& name) {
    // Names are listed without dashes, because ParseArguments strips one or two of them before
    // asking.
    static const std::set<std::string> kNames = {
        "platform", "platformpluginpath", "platformtheme", "plugin",  "qwindowgeometry", "qwindowicon",
        "qwindowtitle", "display",       "geometry",      "style",   "stylesheet",      "session",
        "title",    "name",              "visual",        "font",    "fn",              "background",
        "bg",       "foreground",        "fg",            "button",  "btn",             "im",
        "inputstyle", "qmljsdebugger"};
    return kNames.count(name) != 0;
}

// These take no value, so the parser must not skip the argument after them as it does for the
// names above.
bool IsQtFlag(const std::string& name) {
    static const std::set<std::string> kNames = {"reverse", "widgetcount", "nograb", "dograb", "sync"};
    return kNames.count(name) != 0;
}

// Checks every argument before anything else happens: a mistyped option is a
// usage error also where no display could be opened. Returns the exit status
// to end with, or -1 to go on.
int ParseArguments(int argc, char** argv, WindowOptions& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes both spellings of an option with a value. "--com=3=/dev/ttyUSB0" matches the
        // prefix "--com=" and leaves "3=/dev/ttyUSB0" in into; "--com 3=/dev/ttyUSB0" takes the
        // next argument instead. False means the argument is some other option, so the chain below
        // tries the next name.
        auto value = [&](const char* name, std::string& into) {
            const std::string prefix = std::string(name) + "=";
            if (arg.rfind(prefix, 0) == 0) {
                into = arg.substr(prefix.size());
                return true;
            }
            if (arg != name) return false;
            if (i + 1 >= argc) {
                std::fprintf(stderr, "trtqupdate: %s needs a value\n", name);
                // The bool result can only say match or no match, so a missing value ends the
                // program right here, with the same status 2 as the other usage errors.
                std::exit(2);
            }
            // Moves the loop's own counter, so the value is not read again as an option. It is
            // taken as it stands: "--trace --help" names a file "--help".
            into = argv[++i];
            return true;
        };
        std::string v;
        if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (value("--com", v)) {
            unsigned n = 0;
            std::string path;
            if (!ParseComMapping(v, n, path)) {
                std::fprintf(stderr, "trtqupdate: bad --com mapping \"%s\" (expected N=PATH)\n", v.c_str());
                return 2;
            }
            // Absolute at once: a run changes into the update folders.
            options.comMaps.emplace_back(n, AbsolutePath(path));
        } else if (value("--program-dir", v)) {
            options.programDir = AbsolutePath(v);
        } else if (value("--history", v)) {
            // An empty historyFile later selects the default path, so "--history=" is refused
            // rather than taken for an option that was not given.
            if (v.empty()) {
                std::fprintf(stderr, "trtqupdate: --history wants a file\n");
                return 2;
            }
            options.historyFile = AbsolutePath(v);
        } else if (arg == "--no-history") {
            options.noHistory = true;
        } else if (value("--trace", v)) {
            if (v.empty()) {
                std::fprintf(stderr, "trtqupdate: --trace wants a file\n");
                return 2;
            }
            options.traceFile = AbsolutePath(v);
        } else {
            // "-platform" and "--platform" both become "platform". A word without a dash loses its
            // first letter here, which is why dashed is tested along with the name below.
            const std::string name = arg.substr(arg.rfind("--", 0) == 0 ? 2 : 1);
            const bool dashed = arg.size() > 1 && arg[0] == '-';
            // The value is stepped over, not checked. As the last argument such an option has no
            // value to skip and ends up as an unknown option.
            if (dashed && IsQtOptionWithValue(name) && i + 1 < argc) {
                // Kept only for DisplayUsable; argv is left unchanged, so QApplication still reads
                // the option itself.
                if (name == "platform") options.platform = argv[i + 1];
                ++i;
            } else if (!(dashed && IsQtFlag(name))) {
                std::fprintf(stderr, "trtqupdate: unknown option \"%s\"\n", arg.c_str());
                Usage(stderr);
                return 2;
            }
        }
    }
    // Tested after the loop so that the order of the two options makes no difference.
    if (options.noHistory && !options.historyFile.empty()) {
        std::fprintf(stderr, "trtqupdate: --history and --no-history exclude each other\n");
        return 2;
    }
    // Reached only when every argument was accepted: a mistyped option beside --help still gives
    // status 2. It comes before the directory check, so help is shown even with an unusable
    // --program-dir.
    if (options.help) {
        Usage(stdout);
        return 0;
    }
    if (!options.programDir.empty()) {
        std::string error;
        if (!CTR02UpdateApp::CheckProgramDirectory(options.programDir, error)) {
            std::fprintf(stderr, "trtqupdate: %s\n", error.c_str());
            return 2;
        }
    }
    return -1;
}

// Makes an unset variable and an empty one look the same to the callers.
std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// A relative name is looked up in the runtime directory: "wayland-0" with
// XDG_RUNTIME_DIR=/run/user/1000 gives /run/user/1000/wayland-0. The test is that a socket exists
// there; no connection is made.
bool WaylandReachable() {
    const std::string display = Env("WAYLAND_DISPLAY");
    if (display.empty()) return false;
    const std::string path = display[0] == '/' ? display : Env("XDG_RUNTIME_DIR") + "/" + display;
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

bool XReachable() {
    const std::string display = Env("DISPLAY");
    if (display.empty()) return false;
#ifdef TRTQ_HAVE_XCB
    // Really connects. xcb reports a failure through the connection's error state, and a failed
    // connection has to be released as well, hence the disconnect in both cases.
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    const bool ok = connection != nullptr && xcb_connection_has_error(connection) == 0;
    if (connection != nullptr) xcb_disconnect(connection);
    return ok;
#else
    return true;  // Qt will tell
#endif
}

// Qt ends the program inside QApplication when its platform finds no
// display; asking first gives a plain word instead. Platforms that need no
// display (offscreen) or that this check does not know are left to Qt.
bool DisplayUsable(const std::string& platformArgument, std::string& why) {
    // The command line wins over the environment, as it does in Qt.
    std::string platform = platformArgument.empty() ? Env("QT_QPA_PLATFORM") : platformArgument;
    // Keeps the first platform name, without its parameters or fallbacks: "wayland;xcb" becomes
    // "wayland". With no separator the whole string stays.
    platform = platform.substr(0, platform.find_first_of(":;"));
    if (platform == "xcb") {
        if (XReachable()) return true;
        why = Env("DISPLAY").empty() ? "DISPLAY is not set" : "the X display \"" + Env("DISPLAY") + "\" does not answer";
        return false;
    }
    // A prefix test, so variants such as "wayland-egl" are covered too.
    if (platform.rfind("wayland", 0) == 0) {
        if (WaylandReachable()) return true;
        why = Env("WAYLAND_DISPLAY").empty() ? "WAYLAND_DISPLAY is not set"
                                             : "the Wayland display \"" + Env("WAYLAND_DISPLAY") + "\" does not answer";
        return false;
    }
    if (!platform.empty()) return true;
    // With no platform named, one reachable display is enough. If neither answers, the message
    // speaks of DISPLAY when it is set, even if WAYLAND_DISPLAY is set as well.
    if (WaylandReachable() || XReachable()) return true;
    if (Env("DISPLAY").empty() && Env("WAYLAND_DISPLAY").empty()) {
        why = "DISPLAY is not set";
    } else if (!Env("DISPLAY").empty()) {
        why = "the X display \"" + Env("DISPLAY") + "\" does not answer";
    } else {
        why = "the Wayland display \"" + Env("WAYLAND_DISPLAY") + "\" does not answer";
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    OpenStandardDescriptors();
    IgnoreClosedOutput();
    WindowOptions options;
    // Must run before QApplication is built, which removes its own options from argc and argv.
    if (const int status = ParseArguments(argc, argv, options); status >= 0) return status;
    std::string why;
    if (!DisplayUsable(options.platform, why)) {
        std::fprintf(stderr,
                     "trtqupdate: no display could be opened (%s). Run it on a desktop, under xvfb-run, or with "
                     "QT_QPA_PLATFORM=offscreen; trtqupdate-cli works without a display.\n",
                     why.c_str());
        return 1;
    }
    QApplication app(argc, argv);
    if (!options.traceFile.empty()) {
        std::string error;
        if (!wire_trace::Open(options.traceFile, error)) {
            std::fprintf(stderr, "trtqupdate: %s\n", error.c_str());
            return 2;
        }
    }
    // Must precede the window: its constructor already looks up the devices of COM 1 to 4 for the
    // tooltips.
    for (const auto& [n, path] : options.comMaps) MapComPort(n, path);

    // Declared before the window, so it is destroyed after it; the window holds only a plain
    // pointer to it.
    std::optional<UpdateHistoryRecorder> history;
    if (!options.noHistory) {
        history.emplace(options.historyFile.empty() ? DefaultHistoryPath() : options.historyFile, "window",
                        [](const std::string& warning) { std::fprintf(stderr, "trtqupdate: %s\n", warning.c_str()); });
    }
    HistoryWindow window(history ? &*history : nullptr);
    EndingSignals endingSignals(window);
    // Not fatal: the session goes on after the warning.
    if (!endingSignals.Installed())
        std::fprintf(stderr, "trtqupdate: %s: an ending signal ends the program at once\n", std::strerror(errno));
    CTR02UpdateApp theApp(window);
    // Set before InitInstance starts the session; empty when --program-dir was not given.
    theApp.SetProgramDirectoryOverride(options.programDir);
    theApp.InitInstance();
    return 0;
}
