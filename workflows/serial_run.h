#pragma once
// The serial branch of an Update run between its start and its report: the
// version questions, the header, the controller programming, the FPGA and
// decoder steps and, when asked for, the look at the module afterwards.
#include <string>

#include "workflows/step_context.h"
#include "workflows/verify.h"

struct SerialRunOptions {
    // Identify the module again after the last step and compare its version
    // with the file's (VerifyModule); the result goes to ctx.run.verification.
    bool verify = false;
    // The verification's outcome is also a step of the run's record (and so
    // of its verdict), and Escape during it interrupts the run.
    bool verificationDecides = false;
    int verifyAttempts = 3;
    unsigned verifyPauseMs = 2000;
};

// How the run goes on: to the report, or to the end step without report
// (declined, header refused, erase refused, an image step that stopped).
enum class SerialRunEnd { Report, EndWithoutReport };

// After the controller step come the FPGA and decoder steps of the module's
// type (RunImageSteps). `currentVersion` and `selectedVersion`
// are the VersionNumber of the device text and of the chosen file (0: no
// controller programming).
SerialRunEnd RunSerialUpdate(StepContext& ctx, ModuleTarget& module, int currentVersion, int selectedVersion,
                             const SerialRunOptions& options);
