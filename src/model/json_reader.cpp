/*
 * Wraps the throwing cursor in functions that return a Result, and words the values that error
 * texts mention. Both parse functions go through one helper, which makes a cursor for the text,
 * reads a single value, checks that only blanks follow and turns a JsonFailure into its message
 * with line and column. The describing functions build on each other and keep no state.
 */
#include "model/json_reader.h"

#include <fmt/format.h>

#include "model/json_cursor.h"
#include "model/json_writer.h"

namespace model {

// Needs the same text that the failure's offset was measured in, or the line and column are
// meaningless.
std::string json_failure_text(std::string_view text, const JsonFailure& failure) {
  if (!failure.has_offset) return failure.message;
  size_t line = 0, column = 0;
  JsonCursor::position_of(text, failure.offset, line, column);
  return fmt::format("{} at line {} column {}", failure.message, line, column);
}

namespace {

base::Result<JsonValue> parse_with(std::string_view text, bool replace_lone_surrogates) {
  try {
    JsonCursor cursor(text);
    if (replace_lone_surrogates) cursor.replace_lone_surrogates();
    JsonValue value = cursor.parse_value();
    // Runs after the value is complete; without it "1 2" would be accepted as 1.
    cursor.finish();
    return value;
  } catch (const JsonFailure& failure) {
    return base::fail(json_failure_text(text, failure));
  }
}

}  // namespace

base::Result<JsonValue> parse_json(std::string_view text) { return parse_with(text, false); }

base::Result<JsonValue> parse_page_json(std::string_view text) { return parse_with(text, true); }

// Walks the view by length, so a NUL inside is shown and does not end the text. Bytes from 0x80 up
// are copied unchanged, which keeps UTF-8 sequences whole.
std::string describe_string(std::string_view text) {
  std::string out = "string \"";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
  return out;
}

// Uses the same wording as JsonCursor::fail_invalid_type, so a mismatch reads alike from text and
// from a value; change both together.
std::string describe_json_value(const JsonValue& value) {
  switch (value.kind()) {
    case JsonValue::Kind::Null: return "null";
    case JsonValue::Kind::Bool: return value.as_bool() ? "boolean `true`" : "boolean `false`";
    case JsonValue::Kind::Unsigned: return fmt::format("integer `{}`", value.as_unsigned());
    case JsonValue::Kind::Signed: return fmt::format("integer `{}`", value.as_signed());
    case JsonValue::Kind::Float: return fmt::format("floating point `{}`", json_number_text(value.as_double()));
    case JsonValue::Kind::String: return describe_string(value.as_string());
    case JsonValue::Kind::Array: return "sequence";
    case JsonValue::Kind::Object: return "map";
  }
  return "null";
}

std::string invalid_type_text(const JsonValue& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_json_value(found), expected);
}

std::string invalid_value_text(const JsonValue& found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe_json_value(found), expected);
}

}  // namespace model
