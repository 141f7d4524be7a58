#pragma once
// The boxes the terminal front end showed, as its --json document lists them.
// What a run amounts to comes from the run's verdict, never from these.
#include <optional>
#include <string>
#include <vector>

#include "app/box_text.h"
#include "app/window.h"

struct ShownBox {
    std::string caption;
    std::string text;
    BoxIcon icon = BoxIcon::None;
    BoxButtons buttons = BoxButtons::Ok;
    BoxAnswer answer = BoxAnswer::Ok;
};

// Caption of every failure box the dialog shows with ShowError.
inline constexpr const char* kErrorCaption = "Error message";
