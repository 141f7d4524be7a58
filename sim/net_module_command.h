#pragma once
// The "network" kind of trtq-sim: an emulated TR49M on a loopback address.

namespace sim {

// Runs the network module with the options in argv[first..argc) until SIGINT,
// SIGTERM or SIGHUP; returns the exit status.
int RunNetworkModuleCommand(int argc, char** argv, int first, bool quiet);
void PrintNetworkModuleHelp();

}  // namespace sim
