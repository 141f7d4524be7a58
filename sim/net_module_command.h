#pragma once
// The "network" kind of trtq-sim: an emulated TR49M on a loopback address.

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// The version of a demo update data file sent as "flash": its records are
// decoded into a flash image whose first bytes carry the version (or its
// "TR49M V" tag, when it has one).
bool DemoImageVersion(const std::vector<uint8_t>& image, int& major, int& minor);

// The demo tree of a TR49M in network mode: update data files around the
// current version, and for each an extended update file that sends one
// sub-device image and waits for the module's restart.
bool WriteNetworkDemoTree(const std::string& root, uint8_t major, uint8_t minor, std::string& error);

// Runs the network module with the options in argv[first..argc) until SIGINT,
// SIGTERM or SIGHUP; returns the exit status.
int RunNetworkModuleCommand(int argc, char** argv, int first, bool quiet);
void PrintNetworkModuleHelp();

}  // namespace sim
