#pragma once
// What a run of the terminal front end amounts to, computed only from the
// boxes the dialog showed (the same boxes a technician would have seen).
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

// RESULT of a run: 0 on success; otherwise the code of the first error box
// that carries one; 1 when the run failed without a coded box (a box without a
// number, a question answered so that the run stopped, or no box at all).
// `succeeded` is what the command counts as success: the success box for
// update, versions offered for connect.
int ComputeResult(const std::vector<ShownBox>& boxes, bool succeeded);

// True when `boxes` holds the box that closes a successful update.
bool SawSuccessBox(const std::vector<ShownBox>& boxes);
