// The JSON engine's writer: the two layouts every JSON text of the application uses, its number layout and
// its string escaping. Pure functions and a small builder; any thread.
//
// Pretty: an object or array opens with its bracket and a line break, each member or element stands on its
// own line indented by two blanks per level (members as "key": value), a comma ends every line but the last,
// the closing bracket stands on its own line at the opening line's indentation; an empty array or object is
// [] or {}. No line break follows the final bracket. Compact: the same tokens without any white space.
//
// Numbers: the shortest decimal text that reads back as the same value; a value without fraction keeps ".0"
// (3.0), large and small magnitudes use an exponent (1e16, 1.5e-7); a value that is not finite is null.
// Integers are plain digits. Strings escape '"', '\\' and control characters (\b \t \n \f \r, otherwise \u00xx
// in lower-case hex); everything else, non-ASCII and '/' included, is written as it is.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/json.h"

namespace model {

enum class JsonStyle : std::uint8_t { Compact, Pretty };

void append_json_number(std::string& out, double value);
void append_json_number(std::string& out, float value);            // shortest text of the 32-bit value
std::string json_number_text(double value);                        // "3.0", "1e16", "null" for NaN
void append_json_string(std::string& out, std::string_view text);  // with the surrounding quotes

// The whole value as JSON text in one layout.
std::string to_json_text(const JsonValue& value, JsonStyle style = JsonStyle::Compact);

// Builds one JSON text token by token in either layout. Members of an object are written as key() followed
// by exactly one value; elements of an array as element() followed by one value.
class JsonWriter {
 public:
  explicit JsonWriter(JsonStyle style) : pretty_(style == JsonStyle::Pretty) {}

  void null() { out_ += "null"; }
  void boolean(bool value) { out_ += value ? "true" : "false"; }
  void unsigned_integer(std::uint64_t value);
  void signed_integer(std::int64_t value);
  void number(double value) { append_json_number(out_, value); }
  void number(float value) { append_json_number(out_, value); }
  void string(std::string_view text) { append_json_string(out_, text); }
  void value(const JsonValue& value);

  void begin_object() { open('{'); }
  void key(std::string_view key);
  // A key known to need no escaping (a record's field name).
  void plain_key(std::string_view key);
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void element();
  void end_array() { close(']'); }

  const std::string& text() const& { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void open(char bracket);
  void close(char bracket);
  void separate();
  void indent();

  std::string out_;
  bool pretty_;
  std::vector<bool> has_members_;  // per open container: whether anything was written into it
};

}  // namespace model
