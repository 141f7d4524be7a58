#pragma once
// For the Windows network code only.

// Starts Winsock 2 once for the process; false when it could not be started.
bool StartWinsock();
