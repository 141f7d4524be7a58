#include "cli/result.h"

namespace {

bool IsErrorBox(const ShownBox& box) {
    return box.icon == BoxIcon::Error || box.caption == kErrorCaption;
}

}  // namespace

std::optional<int> ErrorCodeInText(const std::string& text) {
    static const std::string kMarker = "Error Code: ";
    size_t from = 0;
    while (true) {
        const size_t at = text.find(kMarker, from);
        if (at == std::string::npos) return std::nullopt;
        size_t p = at + kMarker.size();
        long value = 0;
        size_t digits = 0;
        while (p < text.size() && text[p] >= '0' && text[p] <= '9' && digits < 9) {
            value = value * 10 + (text[p] - '0');
            ++p;
            ++digits;
        }
        if (digits > 0) return static_cast<int>(value);
        from = at + 1;
    }
}

bool SawSuccessBox(const std::vector<ShownBox>& boxes) {
    for (const auto& box : boxes) {
        if (box.caption == "Attention" && box.text.rfind(kSuccessText, 0) == 0) return true;
    }
    return false;
}

int ComputeResult(const std::vector<ShownBox>& boxes, bool succeeded) {
    if (succeeded) return 0;
    for (const auto& box : boxes) {
        if (!IsErrorBox(box)) continue;
        if (auto code = ErrorCodeInText(box.text)) {
            // A code of 0 would read as success; a failure never reports it.
            return *code == 0 ? 1 : *code;
        }
    }
    return 1;
}
