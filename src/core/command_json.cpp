/*
 * Turns JSON values into text in two ways: a short description of one value for error messages,
 * and the compact JSON of a whole value. Both share the same number and string helpers, so a float
 * or an escaped character is spelled alike in an error and in a reply. The functions keep no state
 * between calls.
 */
#include "core/command_json.h"

#include <cmath>

#include <fmt/format.h>

namespace core::detail {
namespace {

// Interim stand-ins until the JSON engine's reader texts and writer are available to this library.
std::string float_text(double value) {
  // JSON has no notation for NaN or infinity, so both become null.
  if (!std::isfinite(value)) return "null";
  std::string text = fmt::format("{}", value);
  // A whole float must still read as a float: 2.0 is formatted as "2" and leaves as "2.0", while
  // "1e+20" already has an exponent and stays as it is.
  if (text.find_first_of(".eE") == std::string::npos) text += ".0";
  return text;
}

void append_escaped(std::string& out, std::string_view text) {
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
        } else {
          out += c;
        }
    }
  }
}

// A signed -5 gives "integer `-5`"; sequences and maps are named by kind only, so a large argument
// does not flood the message.
std::string found_text(const model::JsonValue& value) {
  using Kind = model::JsonValue::Kind;
  switch (value.kind()) {
    case Kind::Null: return "null";
    case Kind::Bool: return fmt::format("boolean `{}`", value.as_bool());
    case Kind::Unsigned: return fmt::format("integer `{}`", value.as_unsigned());
    case Kind::Signed: return fmt::format("integer `{}`", value.as_signed());
    case Kind::Float: return fmt::format("floating point `{}`", float_text(value.as_double()));
    case Kind::String: {
      std::string out = "string \"";
      append_escaped(out, value.as_string());
      return out + "\"";
    }
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
  }
  return "null";
}

// Appends to one shared buffer and calls itself for nested values, so recursion is as deep as the
// nesting. The comma goes before each item except the first, which leaves empty containers as []
// and {}.
void write(std::string& out, const model::JsonValue& value) {
  using Kind = model::JsonValue::Kind;
  switch (value.kind()) {
    case Kind::Null: out += "null"; return;
    case Kind::Bool: out += value.as_bool() ? "true" : "false"; return;
    case Kind::Unsigned: out += fmt::format("{}", value.as_unsigned()); return;
    case Kind::Signed: out += fmt::format("{}", value.as_signed()); return;
    case Kind::Float: out += float_text(value.as_double()); return;
    case Kind::String:
      out += '"';
      append_escaped(out, value.as_string());
      out += '"';
      return;
    case Kind::Array: {
      out += '[';
      bool first = true;
      for (const auto& item : value.as_array()) {
        if (!first) out += ',';
        first = false;
        write(out, item);
      }
      out += ']';
      return;
    }
    case Kind::Object: {
      out += '{';
      bool first = true;
      for (const auto& [key, item] : value.as_object()) {
        if (!first) out += ',';
        first = false;
        out += '"';
        append_escaped(out, key);
        out += "\":";
        write(out, item);
      }
      out += '}';
      return;
    }
  }
}

}  // namespace

std::string invalid_type_text(const model::JsonValue& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found_text(found), expected);
}

std::string invalid_value_text(const model::JsonValue& found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", found_text(found), expected);
}

Result<std::string> compact_json(const model::JsonValue& value) {
  std::string out;
  write(out, value);
  return out;
}

}  // namespace core::detail
