#pragma once
// What the system's message boxes carry in their text.
#include <optional>
#include <string>

// The number of the box text's last line "Error Code: N" or
// "TFTP-Error Code: N"; nullopt when the text carries no such line.
std::optional<int> ErrorCodeInText(const std::string& text);

// First words of the box that closes a successful update.
inline constexpr const char* kSuccessText = "The module was sucessfully updated.";

// The answer to a question that no person answers (no terminal to ask, or the
// program is ending on a signal): the one that does not go on changing the
// module. Every question of the system that asks to "abbort" something is a
// stop on Yes; every other one (version conflicts, "start ... nevertheless?",
// "update another") is a stop on No.
bool SafeAnswerIsYes(const std::string& question);
