/*
 * Writes JSON by appending to one growing string, and reads it back by recursive descent into a
 * tree of Value. On the writing side BeforeValue decides the commas from a stack of open levels.
 * On the reading side one cursor moves forward through the text, and the first failed step ends
 * the whole parse with its message. Both sides judge bytes with Utf8SequenceLength, but the writer
 * escapes a bad byte where the parser refuses the text.
 */
#include "common/json.h"

#include <cerrno>
#include <cstdlib>

namespace json {

namespace {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when the byte
// there does not begin one (overlong forms, surrogates and values above
// U+10FFFF are not valid).
size_t Utf8SequenceLength(std::string_view s, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = byte(i);
    size_t length;
    unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
    if (b0 < 0x80) return 1;
    // 0xC0 and 0xC1 are left out because they could only begin overlong forms of values below
    // 0x80.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        // After 0xE0 a second byte below 0xA0 would be overlong (under U+0800); after 0xED one
        // above 0x9F would be a surrogate.
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        // The same for four bytes: 0xF0 needs at least 0x90 to reach U+10000, and 0xF4 at most
        // 0x8F to stay within U+10FFFF.
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    // Must come before the continuation bytes are read: a sequence cut off by the end of the text
    // counts as invalid.
    if (i + length > s.size()) return 0;
    if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
    for (size_t k = 2; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
    }
    return length;
}

void AppendEscapedByte(std::string& out, unsigned char c) {
    static const char kHex[] = "0123456789abcdef";
    out += "\\u00";
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
}

void AppendQuoted(std::string& out, std::string_view value) {
    out += '"';
    for (size_t i = 0; i < value.size();) {
        const auto c = static_cast<unsigned char>(value[i]);
        if (c >= 0x80) {
            const size_t n = Utf8SequenceLength(value, i);
            if (n == 0) {
                AppendEscapedByte(out, c);
                ++i;
            } else {
                out.append(value.substr(i, n));
                i += n;
            }
            continue;
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            // JSON requires escapes below 0x20; 0x7F may stand raw in JSON but is escaped here
            // too.
            if (c < 0x20 || c == 0x7F) {
                AppendEscapedByte(out, c);
            } else {
                out += static_cast<char>(c);
            }
        }
        ++i;
    }
    out += '"';
}

// Expects a code point that is no surrogate and at most U+10FFFF, which ParseString ensures.
// U+20AC takes the three-byte branch and gives E2 82 AC.
void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Good for one text only, as the cursor and the error are never reset. Methods that succeed leave
// the cursor just past what they read.
class Parser {
public:
    explicit Parser(std::string_view text) : s_(text) {}

    std::optional<Value> Document(std::string* error) {
        Value v;
        SkipSpace();
        if (ParseValue(v, 0)) {
            SkipSpace();
            if (pos_ == s_.size()) return v;
            Fail("unexpected text after the value");
        }
        // The offset is where the cursor stopped: "[1 2]" fails at offset 3, at the '2', while a
        // misspelt literal is reported at its first letter.
        if (error) *error = error_ + " at offset " + std::to_string(pos_);
        return std::nullopt;
    }

private:
    // Always returns false, so a caller can report and leave in one statement.
    bool Fail(const char* message) {
        if (error_.empty()) error_ = message;
        return false;
    }
    bool AtEnd() const { return pos_ >= s_.size(); }
    // Needs a preceding AtEnd check, since it indexes without one.
    char Peek() const { return s_[pos_]; }

    void SkipSpace() {
        while (!AtEnd() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' || Peek() == '\r')) ++pos_;
    }

    // substr shortens itself at the end of the text, so a cut-off word simply compares unequal.
    // What follows the word is left to the caller: in "truex" the 'x' is refused there.
    bool Literal(std::string_view word) {
        if (s_.substr(pos_, word.size()) != word) return Fail("invalid literal");
        pos_ += word.size();
        return true;
    }

    // Expects white space to be skipped already and picks the kind by the first byte. `depth`
    // counts the containers around the value; the outermost one gets 1, so 64 levels pass and the
    // 65th is refused.
    bool ParseValue(Value& v, int depth) {
        if (AtEnd()) return Fail("unexpected end of text");
        switch (Peek()) {
        case '{': return ParseObject(v, depth + 1);
        case '[': return ParseArray(v, depth + 1);
        case '"': v.type = Type::String; return ParseString(v.string);
        case 't': v.type = Type::Bool; v.boolean = true; return Literal("true");
        case 'f': v.type = Type::Bool; v.boolean = false; return Literal("false");
        case 'n': v.type = Type::Null; return Literal("null");
        default:
            if (Peek() == '-' || (Peek() >= '0' && Peek() <= '9')) return ParseNumber(v);
            return Fail("unexpected character");
        }
    }

    bool ParseObject(Value& v, int depth) {
        if (depth > kMaxDepth) return Fail("nesting too deep");
        v.type = Type::Object;
        ++pos_;
        SkipSpace();
        // The empty object is settled before the loop, because inside it a member name is
        // required. That is also why a comma before '}' is refused.
        if (!AtEnd() && Peek() == '}') {
            ++pos_;
            return true;
        }
        for (;;) {
            SkipSpace();
            if (AtEnd() || Peek() != '"') return Fail("expected a member name");
            std::string key;
            if (!ParseString(key)) return false;
            SkipSpace();
            if (AtEnd() || Peek() != ':') return Fail("expected ':'");
            ++pos_;
            SkipSpace();
            Value member;
            if (!ParseValue(member, depth)) return false;
            // Repeated names are all kept; Find then answers with the first.
            v.object.emplace_back(std::move(key), std::move(member));
            SkipSpace();
            if (AtEnd()) return Fail("unterminated object");
            if (Peek() == ',') {
                ++pos_;
                continue;
            }
            if (Peek() == '}') {
                ++pos_;
                return true;
            }
            return Fail("expected ',' or '}'");
        }
    }

    bool ParseArray(Value& v, int depth) {
        if (depth > kMaxDepth) return Fail("nesting too deep");
        v.type = Type::Array;
        ++pos_;
        SkipSpace();
        // As with objects, only "[]" may close without an element: in "[1,]" ParseValue meets the
        // ']' and fails.
        if (!AtEnd() && Peek() == ']') {
            ++pos_;
            return true;
        }
        for (;;) {
            SkipSpace();
            Value element;
            if (!ParseValue(element, depth)) return false;
            v.array.push_back(std::move(element));
            SkipSpace();
            if (AtEnd()) return Fail("unterminated array");
            if (Peek() == ',') {
                ++pos_;
                continue;
            }
            if (Peek() == ']') {
                ++pos_;
                return true;
            }
            return Fail("expected ',' or ']'");
        }
    }

    // Starts just past the 'u' and shifts in four bits per digit: "20AC" goes 0x2, 0x20, 0x20A,
    // 0x20AC.
    bool Hex4(uint32_t& out) {
        if (pos_ + 4 > s_.size()) return Fail("short \\u escape");
        out = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = s_[pos_++];
            out <<= 4;
            if (c >= '0' && c <= '9') out |= static_cast<uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f') out |= static_cast<uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') out |= static_cast<uint32_t>(c - 'A' + 10);
            else return Fail("invalid \\u escape");
        }
        return true;
    }

    // Appends to `out`, so callers hand in an empty string. The cursor must be on the opening
    // quote.
    bool ParseString(std::string& out) {
        ++pos_;  // opening quote
        for (;;) {
            if (AtEnd()) return Fail("unterminated string");
            const auto c = static_cast<unsigned char>(Peek());
            if (c == '"') {
                ++pos_;
                return true;
            }
            if (c < 0x20) return Fail("control character in string");
            if (c >= 0x80) {
                const size_t n = Utf8SequenceLength(s_, pos_);
                if (n == 0) return Fail("invalid UTF-8 in string");
                out.append(s_.substr(pos_, n));
                pos_ += n;
                continue;
            }
            // Step past the byte first, so that after a backslash the cursor is already on the
            // escape letter.
            ++pos_;
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            if (AtEnd()) return Fail("unterminated string");
            const char e = s_[pos_++];
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                uint32_t cp;
                if (!Hex4(cp)) return false;
                if (cp >= 0xDC00 && cp <= 0xDFFF) return Fail("lone low surrogate");
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    if (s_.substr(pos_, 2) != "\\u") return Fail("lone high surrogate");
                    pos_ += 2;
                    uint32_t low;
                    if (!Hex4(low)) return false;
                    if (low < 0xDC00 || low > 0xDFFF) return Fail("lone high surrogate");
                    // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 =
                    // U+1F600.
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                AppendUtf8(out, cp);
                break;
            }
            default: return Fail("invalid escape");
            }
        }
    }

    bool ParseNumber(Value& v) {
        const size_t start = pos_;
        auto digits = [&] {
            size_t n = 0;
            while (!AtEnd() && Peek() >= '0' && Peek() <= '9') {
                ++pos_;
                ++n;
            }
            return n;
        };
        bool integral = true;
        if (Peek() == '-') ++pos_;
        if (AtEnd()) return Fail("invalid number");
        // A leading zero stands alone: in "012" the number ends after the 0 and the caller refuses
        // the '1'.
        if (Peek() == '0') {
            ++pos_;
        } else if (digits() == 0) {
            return Fail("invalid number");
        }
        if (!AtEnd() && Peek() == '.') {
            ++pos_;
            integral = false;
            if (digits() == 0) return Fail("invalid number");
        }
        if (!AtEnd() && (Peek() == 'e' || Peek() == 'E')) {
            ++pos_;
            integral = false;
            if (!AtEnd() && (Peek() == '+' || Peek() == '-')) ++pos_;
            if (digits() == 0) return Fail("invalid number");
        }
        // strtod and strtoll need a terminated string, which a view into the text is not.
        const std::string text(s_.substr(start, pos_ - start));
        v.type = Type::Number;
        v.number = std::strtod(text.c_str(), nullptr);
        if (integral) {
            // strtoll leaves errno alone on success, so an old error would look like an overflow.
            // For 9223372036854775808 it sets ERANGE: `integer` stays empty and only the double
            // holds the value.
            errno = 0;
            const long long n = std::strtoll(text.c_str(), nullptr, 10);
            if (errno == 0) v.integer = static_cast<int64_t>(n);
        }
        return true;
    }

    // A view, not a copy: the text must outlive the parser.
    std::string_view s_;
    // Never beyond s_.size(), otherwise the substr calls would throw.
    size_t pos_ = 0;
    std::string error_;
};

}  // namespace

// Called before each key and value. The comma goes in front of the key, and the value after it
// gets none: Key, Int, Key, Int gives {"a":1,"b":2}.
void Writer::BeforeValue() {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (!stack_.empty()) {
        if (!stack_.back().first) text_ += ',';
        stack_.back().first = false;
    }
}

Writer& Writer::BeginObject() {
    BeforeValue();
    text_ += '{';
    // Pushed after BeforeValue, so that the comma was decided by the enclosing level and not by
    // this new one.
    stack_.push_back({true, true});
    return *this;
}

Writer& Writer::EndObject() {
    text_ += '}';
    if (!stack_.empty()) stack_.pop_back();
    wroteValue_ = true;
    return *this;
}

Writer& Writer::BeginArray() {
    BeforeValue();
    text_ += '[';
    stack_.push_back({false, true});
    return *this;
}

Writer& Writer::EndArray() {
    text_ += ']';
    if (!stack_.empty()) stack_.pop_back();
    wroteValue_ = true;
    return *this;
}

Writer& Writer::Key(std::string_view key) {
    BeforeValue();
    AppendQuoted(text_, key);
    text_ += ':';
    // Set only after BeforeValue, which would otherwise take the key itself for a value and drop
    // its comma.
    afterKey_ = true;
    return *this;
}

Writer& Writer::String(std::string_view value) {
    BeforeValue();
    AppendQuoted(text_, value);
    wroteValue_ = true;
    return *this;
}

Writer& Writer::Int(int64_t value) {
    BeforeValue();
    text_ += std::to_string(value);
    wroteValue_ = true;
    return *this;
}

Writer& Writer::Bool(bool value) {
    BeforeValue();
    text_ += value ? "true" : "false";
    wroteValue_ = true;
    return *this;
}

Writer& Writer::Null() {
    BeforeValue();
    text_ += "null";
    wroteValue_ = true;
    return *this;
}

std::string Quote(std::string_view value) {
    std::string out;
    AppendQuoted(out, value);
    return out;
}

// The pointer leads into this Value and holds only while its `object` is unchanged.
const Value* Value::Find(std::string_view key) const {
    if (type != Type::Object) return nullptr;
    for (const auto& [name, value] : object) {
        if (name == key) return &value;
    }
    return nullptr;
}

std::string Value::StringOr(std::string_view key, std::string fallback) const {
    const Value* v = Find(key);
    return v && v->type == Type::String ? v->string : fallback;
}

// A number such as 1.5, 1e3 or one beyond 64 bits has no `integer` and gives the fallback; nothing
// is rounded.
int64_t Value::IntOr(std::string_view key, int64_t fallback) const {
    const Value* v = Find(key);
    return v && v->type == Type::Number && v->integer ? *v->integer : fallback;
}

// The result owns its strings, so `text` may go away afterwards. On success `error` is left
// untouched.
std::optional<Value> Parse(std::string_view text, std::string* error) {
    return Parser(text).Document(error);
}

}  // namespace json
