#pragma once
// A small JSON writer and reader for the records and reports the front ends
// exchange with scripts (history lines, machine-readable output). The writer
// always produces valid JSON, whatever bytes it is given: device answers and
// file names are not guaranteed to be UTF-8, so a byte that is not part of a
// valid UTF-8 sequence is written as \u00XX of that byte.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace json {

// Builds one compact JSON text (no line breaks, so a document fits one line).
// Commas and the ':' after a key are placed by the writer; inside an object
// every value must be preceded by Key().
class Writer {
public:
    Writer& BeginObject();
    Writer& EndObject();
    Writer& BeginArray();
    Writer& EndArray();
    Writer& Key(std::string_view key);
    Writer& String(std::string_view value);
    Writer& Int(int64_t value);
    Writer& Bool(bool value);
    Writer& Null();

    // The text so far; complete once every object and array is closed.
    const std::string& Text() const { return text_; }
    bool Complete() const { return stack_.empty() && wroteValue_; }

private:
    void BeforeValue();

    struct Level {
        bool object;
        bool first;
    };
    std::string text_;
    std::vector<Level> stack_;
    bool afterKey_ = false;
    bool wroteValue_ = false;
};

// `value` as a JSON string literal, quotes included.
std::string Quote(std::string_view value);

enum class Type { Null, Bool, Number, String, Array, Object };

struct Value {
    Type type = Type::Null;
    bool boolean = false;
    double number = 0;
    // Set when the number was written as an integer that fits 64 bits.
    std::optional<int64_t> integer;
    std::string string;  // UTF-8
    std::vector<Value> array;
    std::vector<std::pair<std::string, Value>> object;  // in document order

    // The first member named `key`, or nullptr (also when not an object).
    const Value* Find(std::string_view key) const;
    // Convenience readers: the member's value, or the fallback when the
    // member is missing or of another type.
    std::string StringOr(std::string_view key, std::string fallback = {}) const;
    int64_t IntOr(std::string_view key, int64_t fallback) const;
};

// Nesting deeper than this is refused rather than followed (a hostile line
// must not exhaust the stack).
inline constexpr int kMaxDepth = 64;

// Parses one JSON text (surrounding white space allowed, nothing else after
// it). Strings must be valid UTF-8; escapes are decoded (surrogate pairs
// joined, lone surrogates refused). On failure answers nothing and, when
// `error` is given, sets it to a message naming the byte offset.
std::optional<Value> Parse(std::string_view text, std::string* error = nullptr);

}  // namespace json
