/*
 * Reduces the boxes of a run to one number; their order matters, because the first error code
 * found wins.
 */
#include "cli/result.h"

#include <string_view>

namespace {

bool IsErrorBox(const ShownBox& box) {
    return box.icon == BoxIcon::Error || box.caption == kErrorCaption;
}

}  // namespace

bool SawSuccessBox(const std::vector<ShownBox>& boxes) {
    for (const auto& box : boxes) {
        // Only the beginning must match; the box may carry more text after it.
        if (box.caption == "Attention" && box.text.rfind(kSuccessText, 0) == 0) return true;
    }
    return false;
}

int ComputeResult(const std::vector<ShownBox>& boxes, bool succeeded) {
    if (succeeded) return 0;
    for (const auto& box : boxes) {
        // Error boxes without a code are passed over.
        if (!IsErrorBox(box)) continue;
        if (auto code = ErrorCodeInText(box.text)) {
            // A code of 0 would read as success; a failure never reports it.
            return *code == 0 ? 1 : *code;
        }
    }
    return 1;
}
