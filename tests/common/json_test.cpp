/*
 * Runs the JSON writer and parser against each other and against fixed texts. What Writer or Quote
 * produces is first compared with an exact literal and then handed to Parse, so an error that both
 * sides share would still show. Parse gives a value, or nothing plus a message through an optional
 * pointer, and the result is tested before members are read from it. Malformed input must be
 * refused with an offset, and the readers of a parsed value must fall back when a member is
 * missing or has another type.
 */
#include "common/json.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(JsonWriter, PlacesCommasAndColonsAndRoundTrips) {
    json::Writer w;
    w.BeginObject()
        .Key("a").Int(-42)
        .Key("b").BeginArray().Bool(true).Bool(false).Null().String("x").BeginObject().EndObject().EndArray()
        .Key("c").BeginArray().EndArray()
        .Key("d").Int(INT64_MIN)
        .EndObject();
    ASSERT_TRUE(w.Complete());
    EXPECT_EQ(w.Text(), R"({"a":-42,"b":[true,false,null,"x",{}],"c":[],"d":-9223372036854775808})");

    std::string error;
    const auto v = json::Parse(w.Text(), &error);
    ASSERT_TRUE(v) << error;
    EXPECT_EQ(v->IntOr("a", 0), -42);
    // The edge case of the range: the digits 9223372036854775808 are one more than INT64_MAX, so a
    // reader that took them as a signed number and negated it afterwards would overflow.
    EXPECT_EQ(v->IntOr("d", 0), INT64_MIN);
    const json::Value* b = v->Find("b");
    ASSERT_TRUE(b);
    ASSERT_EQ(b->array.size(), 5u);
    EXPECT_TRUE(b->array[0].boolean);
    // The type is checked too, since a false flag alone would not tell a false from the null that
    // follows.
    EXPECT_EQ(b->array[1].type, json::Type::Bool);
    EXPECT_FALSE(b->array[1].boolean);
    EXPECT_EQ(b->array[2].type, json::Type::Null);
    EXPECT_EQ(b->array[3].string, "x");
    EXPECT_EQ(b->array[4].type, json::Type::Object);
    EXPECT_EQ(v->Find("c")->type, json::Type::Array);
    EXPECT_EQ(v->Find("zz"), nullptr);
}

// Each string is written, checked against the expected literal, parsed back
// and compared with what the reader must give.
struct StringCase {
    const char* name;
    // A std::string and not a C string, because one case begins with a NUL byte; its length of 4
    // is given explicitly.
    std::string input;
    std::string literal;
    std::string readBack;
};

TEST(JsonWriter, EscapesEveryByteSoTheOutputIsValidJson) {
    const StringCase cases[] = {
        {"plain", "TR49M V1.23", "\"TR49M V1.23\"", "TR49M V1.23"},
        {"quote and backslash", "a\"b\\c", R"("a\"b\\c")", "a\"b\\c"},
        {"named controls", "\n\r\t\b\f", R"("\n\r\t\b\f")", "\n\r\t\b\f"},
        {"other controls", std::string("\x00\x01\x1f\x7f", 4), R"("\u0000\u0001\u001f\u007f")",
         std::string("\x00\x01\x1f\x7f", 4)},
        {"valid UTF-8 kept", "\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80", "\"\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80\"",
         "\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80"},
        // Bytes that are not UTF-8 become the code point of the same number.
        {"lone high byte", "a\xff" "b", R"("a\u00ffb")", "a\xc3\xbf" "b"},
        {"truncated sequence", "\xe2\x82", R"("\u00e2\u0082")", "\xc3\xa2\xc2\x82"},
        {"overlong slash", "\xc0\xaf", R"("\u00c0\u00af")", "\xc3\x80\xc2\xaf"},
        {"encoded surrogate", "\xed\xa0\x80", R"("\u00ed\u00a0\u0080")", "\xc3\xad\xc2\xa0\xc2\x80"},
        {"above U+10FFFF", "\xf4\x90\x80\x80", R"("\u00f4\u0090\u0080\u0080")",
         "\xc3\xb4\xc2\x90\xc2\x80\xc2\x80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string literal = json::Quote(c.input);
        EXPECT_EQ(literal, c.literal);
        std::string error;
        const auto v = json::Parse(literal, &error);
        ASSERT_TRUE(v) << error;
        ASSERT_EQ(v->type, json::Type::String);
        EXPECT_EQ(v->string, c.readBack);
    }
}

TEST(JsonParser, ReadsWhatOtherWritersWrite) {
    const auto v = json::Parse(" { \"k\" : [ 1.5e2 , -0 , 12 , \"\\u00e4\\ud83d\\ude00\\/\" ] }\n");
    ASSERT_TRUE(v);
    const json::Value* k = v->Find("k");
    ASSERT_TRUE(k && k->array.size() == 4);
    EXPECT_DOUBLE_EQ(k->array[0].number, 150.0);
    // The value 150 is whole, but its text has a fraction and an exponent, so integer stays empty,
    // which is different from 0.
    EXPECT_FALSE(k->array[0].integer);
    EXPECT_EQ(k->array[1].integer, 0);
    EXPECT_EQ(k->array[2].integer, 12);
    EXPECT_EQ(k->array[3].string, "\xc3\xa4\xf0\x9f\x98\x80/");
    // A number beyond 64 bits is still a number, without an integer value.
    const auto big = json::Parse("123456789012345678901234567890");
    ASSERT_TRUE(big);
    EXPECT_FALSE(big->integer);
}

TEST(JsonParser, RefusesMalformedTextWithAnError) {
    // One bracket over the limit. It is used closed, where only the depth can be at fault, and
    // unclosed.
    const std::string deep(json::kMaxDepth + 1, '[');
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"blank", "  "},
        {"trailing text", "{} x"},
        {"two values", "1 2"},
        {"trailing comma in object", R"({"a":1,})"},
        {"trailing comma in array", "[1,]"},
        {"missing colon", R"({"a" 1})"},
        {"unquoted key", "{a:1}"},
        {"single quotes", "'a'"},
        {"unterminated string", "\"abc"},
        {"unterminated array", "[1"},
        {"unterminated object", R"({"a":1)"},
        {"raw newline in string", "\"a\nb\""},
        {"bad escape", R"("\x41")"},
        {"short unicode escape", R"("\u12")"},
        {"bad hex", R"("\u12g4")"},
        {"lone high surrogate", R"("\ud800")"},
        {"lone low surrogate", R"("\udc00")"},
        {"high surrogate then other", R"("\ud800\u0041")"},
        {"invalid UTF-8", "\"\xff\""},
        {"leading zero", "01"},
        {"bare minus", "-"},
        {"dot without digits", "1."},
        {"exponent without digits", "1e"},
        {"plus sign", "+1"},
        {"misspelt literal", "nul"},
        {"capital literal", "True"},
        {"too deep", deep + std::string(json::kMaxDepth + 1, ']')},
        {"unterminated deep", deep},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_FALSE(json::Parse(c.text, &error));
        EXPECT_NE(error.find("at offset"), std::string::npos) << error;
    }
    // Exactly at the limit is still read.
    const std::string limit(json::kMaxDepth, '[');
    EXPECT_TRUE(json::Parse(limit + std::string(json::kMaxDepth, ']')));
}

TEST(JsonValue, ReadersFallBackOnMissingOrWrongTypes) {
    const auto v = json::Parse(R"({"s":"x","n":3,"f":1.5,"t":true})");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->StringOr("s"), "x");
    EXPECT_EQ(v->StringOr("n", "fb"), "fb");
    EXPECT_EQ(v->IntOr("n", -1), 3);
    // 1.5 is not cut to 1: a number without an integer value gives the fallback.
    EXPECT_EQ(v->IntOr("f", -1), -1);
    EXPECT_EQ(v->IntOr("s", -1), -1);
    EXPECT_EQ(v->IntOr("missing", 7), 7);
    const auto arr = json::Parse("[1]");
    // Find on an array gives null, as for an absent member.
    EXPECT_EQ(arr->Find("x"), nullptr);
}

}  // namespace
