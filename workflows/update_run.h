#pragma once
// The state of one Update run. OnUpdate makes it when the run starts and hands
// it to each step; it is gone when the run ends, so nothing of one run (an
// open data file, a refused erase, a pending exit) reaches the next.
#include <cstdint>
#include <string>

#include "updatefiles/update_data_file.h"

struct UpdateRun {
    // 1 at the start; 0 once a step failed that the run survives. The report
    // counts the run as a success only for exactly 1.
    int success = 1;
    // Non-zero while the module is expected to restart before its next
    // exchange: the selected version at the start of a serial run (a
    // controller programming was done); the FPGA step changes it.
    int restartPending = 0;
    // The open update data file (ReadUpdateHeader opens it at the first record).
    TextLineReader dataFile;
    uint64_t progressDivisor = 1;  // data file length / 100, at least 1
    std::string line2;             // header line 2 (revision or FPGA image), line feed kept
    std::string line3;             // header line 3 (decoder or sub-device image)
    // The controller step failed at its erase: the run stops without report.
    bool eraseRefused = false;
    // "update another" answered No: the program ends after the end step.
    bool exitAfterRun = false;
};
