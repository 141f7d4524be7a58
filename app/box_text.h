#pragma once
// What the system's message boxes carry in their text.
#include <optional>
#include <string>

// The number of the box text's last line "Error Code: N" or
// "TFTP-Error Code: N"; nullopt when the text carries no such line.
std::optional<int> ErrorCodeInText(const std::string& text);

// First words of the box that closes a successful update.
inline constexpr const char* kSuccessText = "The module was sucessfully updated.";
