// The writer: number layout, string escaping and the two layouts.
#include "model/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "model/json_reader.h"

namespace model {
namespace {

// Each text has the fewest digits that read back to the same double. Plain digits reach up to 1e15
// and down to 0.00001; from 1e16 and at 1e-6 the exponent form takes over. 9007199254740993 is
// 2^53 + 1, which no double can hold, so the literal itself is already ...992.
TEST(JsonWriter, LaysOutNumbersShortestWithPointOrExponent) {
  const std::pair<double, std::string> cases[] = {
      {3.0, "3.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {2.0, "2.0"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {123.456, "123.456"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.5e16, "1.5e16"},
      {1.5e-7, "1.5e-7"},
      {0.00001, "0.00001"},
      {0.000012, "0.000012"},
      {1e-6, "1e-6"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {5e-324, "5e-324"},
      {1.0 / 3.0, "0.3333333333333333"},
      {9007199254740993.0, "9007199254740992.0"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(json_number_text(value), text) << value;
    // Non-finite numbers are written as null and so have no number to read back.
    if (std::isfinite(value)) {
      const auto back = parse_json(text);
      ASSERT_TRUE(back.ok()) << text;
      EXPECT_EQ(back->as_double(), value) << text;
    }
  }
  // A float gets the shortest digits for a float. Widened to double first, 0.1f would show as
  // 0.10000000149011612.
  std::string single;
  append_json_number(single, 0.1f);
  single += ' ';
  append_json_number(single, 16777216.0f);
  single += ' ';
  append_json_number(single, 1e-7f);
  EXPECT_EQ(single, "0.1 16777216.0 1e-7");
}

TEST(JsonWriter, EscapesOnlyQuotesBackslashesAndControlCharacters) {
  std::string out;
  append_json_string(out, std::string("a\"b\\c/d\x01\x1f\x7f\b\f\n\r\t\xC3\xA9", 17));
  EXPECT_EQ(out, "\"a\\\"b\\\\c/d\\u0001\\u001f\x7f\\b\\f\\n\\r\\t\xC3\xA9\"");
}

// Empty lists and objects stay on one line in the pretty layout too, and no line break follows the
// last bracket.
TEST(JsonWriter, WritesPrettyWithTwoBlanksAndCompactWithoutWhiteSpace) {
  const auto value = parse_json(R"({"a":[],"b":{},"c":[1,{"d":null,"e":"x"}],"f":-2})");
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(to_json_text(*value, JsonStyle::Pretty),
            "{\n"
            "  \"a\": [],\n"
            "  \"b\": {},\n"
            "  \"c\": [\n"
            "    1,\n"
            "    {\n"
            "      \"d\": null,\n"
            "      \"e\": \"x\"\n"
            "    }\n"
            "  ],\n"
            "  \"f\": -2\n"
            "}");
  EXPECT_EQ(to_json_text(*value), R"({"a":[],"b":{},"c":[1,{"d":null,"e":"x"}],"f":-2})");
  EXPECT_EQ(to_json_text(JsonValue("x"), JsonStyle::Pretty), "\"x\"");
  EXPECT_EQ(to_json_text(JsonValue::array(), JsonStyle::Pretty), "[]");
}

}  // namespace
}  // namespace model
