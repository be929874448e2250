/*
 * Text helpers that work on bytes and need no locale. The UTF-8 functions alternate between two
 * moves: ascii_run_end skips plain bytes quickly, then step_at judges the sequence that stopped
 * it. The check gives up at the first ill-formed step, while the lossy decoder writes a
 * replacement and goes on.
 */
#include "base/text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

namespace base {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The end of the run of ASCII bytes that starts at i. Texts are mostly ASCII: runs are skipped eight bytes at a
// time.
size_t ascii_run_end(std::string_view bytes, size_t i) {
  // The top bit of each of the eight bytes; a word with none of them set is all ASCII, in either
  // byte order.
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  // Needs i to be at most the size, as the unsigned subtraction would wrap otherwise.
  while (bytes.size() - i >= 8) {
    std::uint64_t word;
    // Copied because the text may start at an address not aligned for a 64-bit read.
    std::memcpy(&word, bytes.data() + i, sizeof word);
    // The byte loop below then finds which of the eight stopped the run.
    if ((word & kHighBits) != 0) break;
    i += 8;
  }
  while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80) ++i;
  return i;
}

Utf8Step step_at(std::string_view bytes, size_t i) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  return utf8_step(data + i, data + bytes.size());
}

}  // namespace

std::string_view trim_ascii_whitespace(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

namespace {

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = lower_ascii(c);
  return lower;
}

bool equals_ascii_ignoring_case(std::string_view a, std::string_view b) {
  // Taking both ends makes texts of different length unequal instead of reading past the shorter
  // one.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return lower_ascii(x) == lower_ascii(y); });
}

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      // Each input character is handled once, so the ampersands of entities already written are
      // not escaped again.
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string_view first_line(std::string_view text) {
  text = text.substr(0, text.find('\n'));
  // Removes one carriage return only: "a\r\r\n" gives "a\r".
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  return text;
}

bool is_valid_utf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    i = ascii_run_end(bytes, i);
    if (i == bytes.size()) break;
    const Utf8Step step = step_at(bytes, i);
    if (!step.valid) return false;
    i += step.length;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    const size_t run_end = ascii_run_end(bytes, i);
    out.append(bytes.substr(i, run_end - i));
    i = run_end;
    if (i == bytes.size()) break;
    const Utf8Step step = step_at(bytes, i);
    if (step.valid) {
      out.append(bytes.substr(i, step.length));
    } else {
      // One replacement stands for the whole ill-formed step: E2 82 41 fails at its third byte
      // with length 2, giving one U+FFFD and then "A".
      out.append(kReplacement);
    }
    // The length is at least 1 even for an invalid step, so the loop always advances.
    i += step.length;
  }
  return out;
}

std::string os_error_text(int code) {
  char buffer[256];
  // GNU strerror_r returns the message, which may or may not live in `buffer`.
  const char* message = strerror_r(code, buffer, sizeof buffer);
  return fmt::format("{} (os error {})", message, code);
}

std::string os_error_text(const std::error_code& error) {
  // Only in these two categories is the value treated as an errno number; other categories word
  // their own message.
  if (error.category() == std::system_category() || error.category() == std::generic_category()) {
    return os_error_text(error.value());
  }
  return error.message();
}

}  // namespace base
