// The free-value reader: syntax error texts and positions, number kinds, strings, depth and repeated keys.
#include "model/json_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "model/json_writer.h"

namespace model {
namespace {

// One input and the whole message it must give. The position is part of the message, so a reader
// that finds the right error one byte too late still fails its case.
struct ErrorCase {
  std::string text;
  std::string error;
};

TEST(JsonReader, ReportsSyntaxErrorsWithTheirPositions) {
  const ErrorCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[01]", "invalid number at line 1 column 3"},
      {"[-]", "invalid number at line 1 column 3"},
      {"[1.]", "invalid number at line 1 column 4"},
      {"[1e]", "invalid number at line 1 column 4"},
      {"\"a\\qb\"", "invalid escape at line 1 column 4"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 7"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800x\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\na\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 5"},
      {"[1] x", "trailing characters at line 1 column 5"},
      {"{} {}", "trailing characters at line 1 column 4"},
      {"[1e400]", "number out of range at line 1 column 6"},
      {"[-1e400]", "number out of range at line 1 column 7"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"[x]", "expected value at line 1 column 2"},
      {"{\n  \"a\": 1,\n  \"b\" 2\n}", "expected `:` at line 3 column 7"},
      {"[\n1,\n\n", "EOF while parsing a value at line 4 column 0"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"\"\\n\xff\"", "invalid unicode code point at line 1 column 4"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_json(c.text);
    // The assertion ends the test here, because the next line asks for an error that a successful
    // parse does not have.
    ASSERT_FALSE(parsed.ok()) << c.text;
    EXPECT_EQ(parsed.error(), c.error) << c.text;
  }
}

// Arrays and objects share one depth count: 127 open levels are read and the 128th is refused.
// Both kinds of bracket are tried, since each has its own text to get past before the next level
// opens.
TEST(JsonReader, NestsArraysAndObjectsAtMost127Deep) {
  for (const char open : {'[', '{'}) {
    const auto nest = [&](int depth) {
      std::string text;
      for (int i = 0; i < depth; ++i) {
        text += open;
        // The innermost object gets no key, as a key without a value would be a syntax error and
        // hide the depth result. For depth 2 the text is `{"k":{}}`.
        if (open == '{' && i + 1 < depth) text += "\"k\":";
      }
      for (int i = 0; i < depth; ++i) text += open == '[' ? ']' : '}';
      return text;
    };
    EXPECT_TRUE(parse_json(nest(127)).ok()) << open;
    const auto too_deep = parse_json(nest(128));
    ASSERT_FALSE(too_deep.ok());
    // The error names the 128th opening bracket. For arrays that is simply byte 128. For objects,
    // 127 keys of 4 bytes (`"k":`) stand before it, so it is byte 128 + 508 = 636.
    const size_t column = open == '[' ? 128 : 128 + 127 * 4;
    EXPECT_EQ(too_deep.error(), "recursion limit exceeded at line 1 column " + std::to_string(column));
  }
}

// The kind follows from the spelling and the range, not from whether the value is whole: `3.0` and
// `1e3` are Float. 18446744073709551615 is the largest unsigned 64-bit integer, so one more falls
// back to Float and loses its last digits. `-0` is Float too, because an integer cannot keep the
// sign of zero. A number too small for a double becomes a zero with its sign, while one that is
// too large is an error.
TEST(JsonReader, KeepsHowNumbersWereWritten) {
  struct NumberCase {
    std::string text;
    JsonValue::Kind kind;
    std::string written;
  };
  const NumberCase cases[] = {
      {"0", JsonValue::Kind::Unsigned, "0"},
      {"18446744073709551615", JsonValue::Kind::Unsigned, "18446744073709551615"},
      {"18446744073709551616", JsonValue::Kind::Float, "1.8446744073709552e19"},
      {"-1", JsonValue::Kind::Signed, "-1"},
      {"-9223372036854775808", JsonValue::Kind::Signed, "-9223372036854775808"},
      {"-9223372036854775809", JsonValue::Kind::Float, "-9.223372036854776e18"},
      {"-0", JsonValue::Kind::Float, "-0.0"},
      {"3.0", JsonValue::Kind::Float, "3.0"},
      {"1e3", JsonValue::Kind::Float, "1000.0"},
      {"1E+2", JsonValue::Kind::Float, "100.0"},
      {"2.5e-3", JsonValue::Kind::Float, "0.0025"},
      {"1e-400", JsonValue::Kind::Float, "0.0"},
      {"-1e-400", JsonValue::Kind::Float, "-0.0"},
      {"0.1", JsonValue::Kind::Float, "0.1"},
      {"123456789012345678901234567890e-10", JsonValue::Kind::Float, "1.2345678901234567e19"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_json(c.text);
    ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error();
    EXPECT_EQ(parsed->kind(), c.kind) << c.text;
    EXPECT_EQ(to_json_text(*parsed), c.written) << c.text;
  }
}

// The raw literal hands the backslashes to the reader untouched. The second and third items spell
// the same two characters, once as escapes and once as plain UTF-8, and must give the same bytes.
// The pair d83d, de00 joins into the code point 1F600, which takes four bytes.
TEST(JsonReader, DecodesStringsAndEscapes) {
  const auto parsed = parse_json(R"(["a\"b\\c\/d\b\f\n\r\t", "\u00e9\ud83d\ude00", "é😀", "\u0000"])");
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  const JsonArray& items = parsed->as_array();
  EXPECT_EQ(items[0].as_string(), "a\"b\\c/d\b\f\n\r\t");
  EXPECT_EQ(items[1].as_string(), "\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(items[2].as_string(), "\xC3\xA9\xF0\x9F\x98\x80");
  // Built by length, because a string made from the literal "\0" would stop at the NUL and be
  // empty.
  EXPECT_EQ(items[3].as_string(), std::string(1, '\0'));
}

// The text names `a` and `k5` twice. The distinct keys are a, b and k0 to k39, which makes 42
// members. The second `a` changes the value at index 0 and adds nothing at the end, and `k5` goes
// from the number 5 to a string, so a later value may also be of another kind.
TEST(JsonReader, RepeatedKeyKeepsItsPlaceAndTakesTheLaterValue) {
  std::string text = R"({"a":1,"b":2,"a":3)";
  for (int i = 0; i < 40; ++i) text += ",\"k" + std::to_string(i) + "\":" + std::to_string(i);
  text += R"(,"k5":"again"})";
  const auto parsed = parse_json(text);
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  const JsonObject& members = parsed->as_object();
  ASSERT_EQ(members.size(), 42u);
  EXPECT_EQ(members[0].first, "a");
  EXPECT_EQ(members[0].second, JsonValue(3));
  EXPECT_EQ(*parsed->find("k5"), JsonValue("again"));
}

TEST(JsonReader, PageTextsReadLoneSurrogatesAsReplacementCharacters) {
  const std::string kReplacement = "\xEF\xBF\xBD";
  const struct {
    const char* text;
    std::string page;  // what parse_page_json reads; parse_json refuses these texts
  } cases[] = {
      {R"("Big \ud83d news")", "Big " + kReplacement + " news"},
      {R"("x\ud800y")", "x" + kReplacement + "y"},
      {R"("\udc00")", kReplacement},
      {R"("\ud800")", kReplacement},
      {R"("\ud800\ud800\udc00")", kReplacement + "\xF0\x90\x80\x80"},
      {R"("\ud800\u0041")", kReplacement + "A"},
      {R"("\udc00\ud800")", kReplacement + kReplacement},
  };
  for (const auto& c : cases) {
    const auto page = parse_page_json(c.text);
    ASSERT_TRUE(page.ok()) << c.text << ": " << page.error();
    EXPECT_EQ(page->as_string(), c.page) << c.text;
    EXPECT_FALSE(parse_json(c.text).ok()) << c.text;
  }
  // Everything else reads as parse_json reads it: pairs, NUL, and the same errors.
  const auto kept = parse_page_json(R"(["\ud83d\ude00", "a\u0000b"])");
  ASSERT_TRUE(kept.ok()) << kept.error();
  EXPECT_EQ(kept->as_array()[0].as_string(), "\xF0\x9F\x98\x80");
  // The length is given because the text holds a NUL that would otherwise end it after the first
  // letter.
  EXPECT_EQ(kept->as_array()[1].as_string(), std::string("a\0b", 3));
  // A lone half does not hide a broken escape behind it: both readers must stop with the same text
  // and position.
  EXPECT_EQ(parse_page_json(R"("\ud800\u12G4")").error(), parse_json(R"("\ud800\u12G4")").error());
  EXPECT_EQ(parse_page_json("[1,]").error(), "trailing comma at line 1 column 4");
}

// The builder is compared with the plain `set` of JsonValue, which gets the same calls in the same
// order. The sizes lie on both sides of 16 and go up to 1000, so that the rule for repeated keys
// holds for small and large objects alike.
TEST(JsonObjectBuilder, RepeatedKeysKeepTheirFirstPlaceAtAnySize) {
  for (const int size : {3, 15, 16, 17, 1000}) {
    JsonObjectBuilder builder;
    JsonValue expected = JsonValue::object();
    for (int i = 0; i < size; ++i) {
      builder.set("k" + std::to_string(i), i);
      expected.set("k" + std::to_string(i), i);
    }
    // Only the even keys are set again. With size 3, k0 and k2 change in place and k1 keeps its
    // number; "last" is then the one new key, which gives a size of 4.
    for (int i = 0; i < size; i += 2) {
      builder.set("k" + std::to_string(i), "again");
      expected.set("k" + std::to_string(i), "again");
    }
    builder.set("last", nullptr);
    expected.set("last", nullptr);
    EXPECT_EQ(builder.size(), static_cast<size_t>(size) + 1);
    const JsonValue built = builder.take();
    EXPECT_EQ(built, expected) << size;
    // Taking the value empties the builder.
    EXPECT_EQ(builder.size(), 0u);
  }
}

// Numbers in these messages have the layout of the writer, so 3.0 keeps its point and 1e16 its
// exponent. Signed and unsigned both read as "integer". Strings are quoted and escaped, which
// keeps a line break in the value from breaking the message.
TEST(JsonReader, DescribesValuesOfTheWrongKind) {
  const std::pair<JsonValue, std::string> cases[] = {
      {JsonValue(), "invalid type: null, expected u32"},
      {JsonValue(true), "invalid type: boolean `true`, expected u32"},
      {JsonValue(3.0), "invalid type: floating point `3.0`, expected u32"},
      {JsonValue(1e16), "invalid type: floating point `1e16`, expected u32"},
      {JsonValue(-4), "invalid type: integer `-4`, expected u32"},
      {JsonValue(7u), "invalid type: integer `7`, expected u32"},
      {JsonValue("say \"hi\"\n"), "invalid type: string \"say \\\"hi\\\"\\n\", expected u32"},
      {JsonValue::array(), "invalid type: sequence, expected u32"},
      {JsonValue::object(), "invalid type: map, expected u32"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(invalid_type_text(value, "u32"), text);
  // "Invalid value" is for the right kind outside the range, "invalid type" for the wrong kind.
  EXPECT_EQ(invalid_value_text(JsonValue(-1), "u32"), "invalid value: integer `-1`, expected u32");
}

// The fallback stands in for a missing member, a member of another kind and a value that is not an
// object. Without a given fallback the result is an empty text.
TEST(JsonValueText, AStringMemberOrTheFallback) {
  const auto line = parse_json(R"({"status": "ready", "code": 7, "none": null, "empty": ""})");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->text_of("status"), "ready");
  EXPECT_EQ(line->text_of("empty", "x"), "");  // an empty string is still the member's text
  EXPECT_EQ(line->text_of("code", "x"), "x");  // not a string
  EXPECT_EQ(line->text_of("none", "x"), "x");
  EXPECT_EQ(line->text_of("absent"), "");
  EXPECT_EQ(JsonValue("ready").text_of("status", "x"), "x");  // not an object
}

}  // namespace
}  // namespace model
