#pragma once
// The Win32 device name behind "COM n" (for _win32.cpp files only; includes
// no platform header).
#include <string>

// The name CreateFileW opens for a port name as ComDevicePath gives it
// ("COM12" becomes \\.\COM12: without the prefix only COM1 to COM9 open).
// A name that has the prefix already is kept.
std::wstring ComOpenName(const std::string& portName);
