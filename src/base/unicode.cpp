/*
 * Lower-cases, trims and cuts UTF-8 text with ICU. Lower-casing goes through UTF-16 and returns a
 * new string, while the others move byte offsets by whole code points and return views into the
 * caller's text.
 */
#include "base/unicode.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace base {

std::string unicode_lower(std::string_view text) {
  icu::UnicodeString wide = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
  // The root locale keeps the result independent of the user's language; Turkish rules would lower
  // "I" to a dotless i.
  wide.toLower(icu::Locale::getRoot());
  std::string out;
  wide.toUTF8String(out);
  return out;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t length = static_cast<int32_t>(text.size());
  int32_t start = 0;
  while (start < length) {
    int32_t next = start;
    UChar32 c;
    U8_NEXT(bytes, next, length, c);
    // A negative value marks an ill-formed sequence, which ends the trimming and stays in the
    // text.
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    start = next;
  }
  int32_t end = length;
  while (end > start) {
    int32_t previous = end;
    UChar32 c;
    U8_PREV(bytes, start, previous, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = previous;
  }
  return text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
}

bool is_blank(std::string_view text) { return trim_unicode_whitespace(text).empty(); }

std::string_view first_code_points(std::string_view text, size_t count) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t length = static_cast<int32_t>(text.size());
  int32_t offset = 0;
  for (size_t taken = 0; taken < count && offset < length; ++taken) {
    UChar32 c;
    // An ill-formed sequence also counts as one. For "äbc" and a count of 2, the offset goes to 2,
    // then 3.
    U8_NEXT(bytes, offset, length, c);
  }
  return text.substr(0, static_cast<size_t>(offset));
}

}  // namespace base
