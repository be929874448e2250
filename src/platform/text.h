// Text helpers shared by every subsystem: lossy UTF-8 decoding and operating-system error texts.
// Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace platform {

// True when `bytes` is well-formed UTF-8 (no surrogates, no overlong forms, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Decodes `bytes` as UTF-8, replacing each maximal ill-formed subsequence with U+FFFD. Valid text passes
// through unchanged; invalid bytes never empty the whole text.
std::string utf8_lossy(std::string_view bytes);

// "{message} (os error {code})" for an errno value, e.g. "No such file or directory (os error 2)".
std::string os_error_text(int code);
std::string os_error_text(const std::error_code& error);

}  // namespace platform
