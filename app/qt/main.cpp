// trtqupdate: the Qt window of TRTQUpdate.
//   --com N=PATH      serve "COM N" from the device PATH (repeatable)
//   --program-dir DIR take the update trees from DIR instead of the program's directory
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/TR02UpdateApp.h"
#include "app/qt/qt_dialog_window.h"
#include "common/std_descriptors.h"
#include "serial/com_map.h"

namespace {

void Usage(FILE* out) {
    std::fprintf(out,
                 "usage: trtqupdate [--com N=PATH]... [--program-dir DIR]\n"
                 "  --com N=PATH       offer the serial device PATH as \"COM N\" (1 to 99)\n"
                 "  --program-dir DIR  directory holding the update trees (default: the program's)\n");
}

}  // namespace

int main(int argc, char** argv) {
    OpenStandardDescriptors();
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            Usage(stdout);
            return 0;
        }
    }
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if ((!display || !*display) && (!wayland || !*wayland) && (!platform || !*platform)) {
        std::fprintf(stderr,
                     "trtqupdate: no display: DISPLAY is not set. Run it on a desktop, under "
                     "xvfb-run, or with QT_QPA_PLATFORM=offscreen.\n");
        return 1;
    }
    QApplication app(argc, argv);  // takes its own options (-platform and so on) out first
    std::string programDir;
    const QStringList args = QApplication::arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        const std::string arg = args[i].toStdString();
        auto value = [&](const char* name) -> std::string {
            const std::string prefix = std::string(name) + "=";
            if (arg.rfind(prefix, 0) == 0) return arg.substr(prefix.size());
            if (i + 1 < args.size()) return args[++i].toStdString();
            std::fprintf(stderr, "trtqupdate: %s needs a value\n", name);
            std::exit(2);
        };
        if (arg == "--com" || arg.rfind("--com=", 0) == 0) {
            const std::string mapping = value("--com");
            unsigned n = 0;
            std::string path;
            if (!ParseComMapping(mapping, n, path)) {
                std::fprintf(stderr, "trtqupdate: bad --com mapping \"%s\" (expected N=PATH)\n", mapping.c_str());
                return 2;
            }
            MapComPort(n, path);
        } else if (arg == "--program-dir" || arg.rfind("--program-dir=", 0) == 0) {
            programDir = value("--program-dir");
            std::string error;
            if (!CTR02UpdateApp::CheckProgramDirectory(programDir, error)) {
                std::fprintf(stderr, "trtqupdate: %s\n", error.c_str());
                return 2;
            }
        } else {
            std::fprintf(stderr, "trtqupdate: unknown option \"%s\"\n", arg.c_str());
            Usage(stderr);
            return 2;
        }
    }

    QtDialogWindow window;
    CTR02UpdateApp theApp(window);
    theApp.SetProgramDirectoryOverride(programDir);
    theApp.InitInstance();
    return 0;
}
