/*
 * Reads number text all or nothing: one stray character makes the result empty. The float parser
 * checks the grammar by hand and then lets std::from_chars compute the value, while signs, special
 * words and out-of-range results are settled here. The integer parser adds up the digits itself in
 * a wider type.
 */
#include "media/tool_text.h"

#include <charconv>
#include <limits>
#include <string>
#include <system_error>

#include "base/text.h"

namespace media {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<double> parse_decimal_float(std::string_view text) {
  std::string_view body = text;
  bool negative = false;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    // The sign is taken off here because from_chars does not accept a leading "+"; a second sign
    // then fails the digit check.
    body.remove_prefix(1);
  }
  if (base::equals_ascii_ignoring_case(body, "inf") || base::equals_ascii_ignoring_case(body, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (base::equals_ascii_ignoring_case(body, "nan")) return std::numeric_limits<double>::quiet_NaN();

  // Shape check: digits [. digits] [e [sign] digits], at least one digit before the exponent.
  size_t i = 0;
  size_t mantissa_digits = 0;
  while (i < body.size() && is_digit(body[i])) ++i, ++mantissa_digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && is_digit(body[i])) ++i, ++mantissa_digits;
  }
  // "5." and ".5" pass, "." and the empty text do not.
  if (mantissa_digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    size_t exponent_digits = 0;
    while (i < body.size() && is_digit(body[i])) ++i, ++exponent_digits;
    if (exponent_digits == 0) return std::nullopt;
  }
  if (i != body.size()) return std::nullopt;
  // from_chars ignores the locale (a desktop session may use a decimal comma) and reads out-of-range values
  // as errors; those saturate the way a parser of decimal text rounds them.
  double value = 0.0;
  const auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), value);
  if (error == std::errc::result_out_of_range) {
    // "1e-400" has a negative exponent and becomes 0; "1e400" becomes infinity.
    const bool tiny = body.find_first_of("123456789") == std::string_view::npos ||
                      body.find("e-") != std::string_view::npos || body.find("E-") != std::string_view::npos;
    value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
  } else if (error != std::errc() || end != body.data() + body.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (!is_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so `value` stays below ten times the 32-bit range plus nine and
    // cannot wrap its 64 bits.
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace media
