// Unicode helpers on UTF-8 text (ICU underneath). Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace base {

// Full Unicode lower-casing (root locale), e.g. "ÄB" -> "äb". Invalid bytes become U+FFFD.
std::string unicode_lower(std::string_view text);

// `text` without Unicode white space (White_Space property) at either end.
std::string_view trim_unicode_whitespace(std::string_view text);

// True when `text` is empty or holds only Unicode white space.
bool is_blank(std::string_view text);

// The first `count` code points of `text` (all of it when shorter); never cuts inside a character.
std::string_view first_code_points(std::string_view text, size_t count);

}  // namespace base
