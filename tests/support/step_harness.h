#pragma once
// A step of the core on its own: the test window (through the dialog, which
// turns the step's window operations into controls and boxes), a run record,
// the program's directories and a port the test opens.
//
//     StepHarness h;
//     h.port = ...;                         // OpenComPort on an emulator's pty
//     ModuleTarget module{...};
//     StepResult r = ProgramControllerFlash(h.Ctx(), module);
//     EXPECT_EQ(r.outcome, StepOutcome::Programmed);
//     EXPECT_EQ(h.wnd.boxes.size(), 0u);
#include "app/TR02UpdateDlg.h"
#include "serial/serial_port.h"
#include "tests/support/fake_window.h"
#include "workflows/step_context.h"

struct StepHarness {
    FakeWindow wnd;
    CTR02UpdateDlg dlg{wnd};
    UpdateRun run;
    ProgramPaths paths;
    ComPortHandle port;

    StepHarness() { wnd.Attach(dlg); }
    StepContext Ctx() { return StepContext{port.get(), dlg, run, paths}; }
};
