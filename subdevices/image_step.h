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

// A module that did not answer its identification after a restart.
inline constexpr const char* kNoSoftwareVersionAfterRestart =
    "Cannot get software version of module !\nError Code: 21";

// The FPGA over the controller (header line 2), or as the module's own
// sub-device "^" (TQ48, header line 3).
enum class FpgaVariant : int { OverController, Subdevice };

// The MPEG decoder steps of header line 3 by the decoder's way in.
enum class DecoderVariant : int {
    Swid,         // controller pass-through, text commands at 19200 baud (TR42E, TR4xA, TR40A)
    Vers,         // controller pass-through at 9600 baud, even parity (TR44, TR47, "TR42/", TR40)
    SubdeviceS,   // the module's sub-device frames, type id "S" (TQ42, TQ44, TQ40)
    SubdeviceG,   // sub-device frames, type id "g" (TQ724, TQ70)
};
