#pragma once
// Vocabulary of the FPGA and decoder steps of an Update run.
#include <cstdint>

// How a step ends: go on with the next step, go to the report, or end the run
// without report (its message has been shown).
enum class StepEnd : int { Continue, Report, Stop };

// Which header line drives a step: the FPGA over the controller (line 2), or
// one of the decoder and sub-device steps (line 3). It chooses the questions
// and what a line too short to name a file means.
enum class ImageStepKind : int { FpgaOverController, Line3 };

// How a step waits for the controller to restart after programming.
enum class RestartWait : int {
    Controller,   // 50 + 49 steps of 50 ms, 19200 baud between, then identification
    Subdevice220, // 100 steps of 220 ms (decoders "S", FPGA "^")
    Subdevice120, // 100 steps of 120 ms (decoder "g")
    Loader,       // 19200 baud, 100 steps of 35 ms, then identification
};

enum class FpgaVariant : int { OverController };
