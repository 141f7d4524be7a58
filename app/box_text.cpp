#include "app/box_text.h"

#include <string_view>

std::optional<int> ErrorCodeInText(const std::string& text) {
    // The code is a line of its own, "Error Code: N" or "TFTP-Error Code: N";
    // of several such lines the last one counts: text a device sent, or a
    // file name, sits before the system's own code line, never after it.
    std::optional<int> code;
    size_t begin = 0;
    while (begin <= text.size()) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + begin, end - begin);
        // Two of the system's boxes write the line with a blank in front.
        if (line.starts_with(' ')) line.remove_prefix(1);
        if (line.starts_with("TFTP-")) line.remove_prefix(5);
        if (line.starts_with("Error Code: ")) {
            line.remove_prefix(12);
            int value = 0;
            size_t digits = 0;
            while (digits < line.size() && digits < 9 && line[digits] >= '0' && line[digits] <= '9')
                value = value * 10 + (line[digits++] - '0');
            if (digits > 0 && digits == line.size()) code = value;
        }
        begin = end + 1;
    }
    return code;
}
