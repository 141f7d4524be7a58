#pragma once
// Text at the Win32 boundary: the program keeps UTF-8, the W functions take
// UTF-16. For _win32.cpp files only; includes no platform header.
#include <string>

// Invalid UTF-8 becomes U+FFFD, as the system's converter does.
std::wstring WideFromUtf8(const std::string& text);
std::string Utf8FromWide(const std::wstring& text);
// The system's text for a Win32 error code, without the trailing line end
// ("error 5" when it has none).
std::string Win32ErrorText(unsigned long error);
