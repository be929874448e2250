// Text helpers shared by every subsystem: lossy UTF-8 decoding, ASCII trimming, the first line of a text and
// operating-system error texts.
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>

namespace base {

// One step of UTF-8 decoding at p (p < end): for a well-formed sequence its length and valid = true; otherwise the
// length of the maximal ill-formed subsequence to replace (at least 1) and valid = false. Inline: the JSON reader
// calls it for every non-ASCII byte.
struct Utf8Step {
  size_t length;
  bool valid;
};
inline Utf8Step utf8_step(const unsigned char* p, const unsigned char* end) {
  const unsigned char lead = p[0];
  if (lead < 0x80) return {1, true};
  size_t need;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {1, false};
  }
  for (size_t k = 1; k <= need; ++k) {
    if (p + k >= end) return {k, false};
    const unsigned char lo = (k == 1) ? low : 0x80;
    const unsigned char hi = (k == 1) ? high : 0xBF;
    if (p[k] < lo || p[k] > hi) return {k, false};
  }
  return {need + 1, true};
}

// True when `bytes` is well-formed UTF-8 (no surrogates, no overlong forms, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Decodes `bytes` as UTF-8, replacing each maximal ill-formed subsequence with U+FFFD. Valid text passes
// through unchanged; invalid bytes never empty the whole text.
std::string utf8_lossy(std::string_view bytes);

// `text` without the ASCII white space (space, tab, CR, LF, VT, FF) at either end.
std::string_view trim_ascii_whitespace(std::string_view text);

// `text` with the ASCII letters A-Z lowered and every other byte unchanged.
std::string ascii_lower(std::string_view text);

// Whether `a` and `b` are the same but for the case of ASCII letters (header names, hex digits, units).
bool equals_ascii_ignoring_case(std::string_view a, std::string_view b);

// `text` as it may stand in HTML, as text or in a quoted attribute: & < > and " written as their entities.
std::string html_escape(std::string_view text);

// The first line of a text: up to the first line feed, without a carriage return that ends it.
std::string_view first_line(std::string_view text);

// "{message} (os error {code})" for an errno value, e.g. "No such file or directory (os error 2)".
std::string os_error_text(int code);
std::string os_error_text(const std::error_code& error);

}  // namespace base
