// The JSON engine's reader for free values, and the texts that describe a value of the wrong kind.
// Pure functions; any thread.
//
// Text rules (the same for records, model/record.h): blanks, tabs, line feeds and carriage returns may stand
// between tokens and around the value; anything else after the value is "trailing characters"; arrays and
// objects nest at most 127 deep ("recursion limit exceeded"). Strings must be valid UTF-8 and escapes must
// pair their surrogates. An error text is the problem followed by " at line {} column {}": lines count from
// 1, the column is the number of bytes on that line before the place where reading stopped. Syntax problems
// read, among others, "EOF while parsing a value", "EOF while parsing an object", "EOF while parsing a
// string", "expected `:`", "expected `,` or `}`", "expected `,` or `]`", "expected value", "invalid number",
// "invalid escape", "trailing comma", "number out of range".
//
// Numbers keep how they were written: a non-negative integer that fits 64 bits is Unsigned, a negative one
// that fits is Signed, anything else (a fraction, an exponent, "-0", an integer too large) is Float.
// A key repeated in one object keeps its first place and takes the later value.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "model/json.h"

namespace model {

base::Result<JsonValue> parse_json(std::string_view text);
// A text that a web page wrote with JSON.stringify: read as parse_json reads, except that an escaped surrogate
// without its partner (a page's strings may hold one; JSON.stringify escapes it) becomes U+FFFD, so that no
// string is refused or cut. An escaped NUL stays a NUL character.
base::Result<JsonValue> parse_page_json(std::string_view text);

// What a value is, as error texts name it: "null", "boolean `true`", "integer `-3`", "floating point `2.5`",
// "string \"abc\"", "sequence" (an array), "map" (an object).
std::string describe_json_value(const JsonValue& value);
// The found text of a string: string "..." with '"', '\\' and control characters escaped.
std::string describe_string(std::string_view text);

// "invalid type: {found}, expected {expected}", e.g. invalid_type_text(JsonValue(3.0), "u32") is
// "invalid type: floating point `3.0`, expected u32".
std::string invalid_type_text(const JsonValue& found, std::string_view expected);
// "invalid value: {found}, expected {expected}" (an integer out of its range).
std::string invalid_value_text(const JsonValue& found, std::string_view expected);

}  // namespace model
