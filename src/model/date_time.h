// A UTC instant with nanosecond resolution, the date-time kind of every record, and its RFC 3339 text.
// Plain value; any thread.
//
// Written as "YYYY-MM-DDTHH:MM:SS[.fff|.ffffff|.fffffffff]Z": the fraction only when the sub-second part is not
// zero, with 3 digits for whole milliseconds, 6 for whole microseconds, else 9. Read from any RFC 3339 text
// ("T", "t" or a blank between date and time; "Z", "z" or an offset "+HH:MM"/"-HH:MM"; a fraction of any
// length, cut after 9 digits); the instant is converted to UTC. A leap second (:60) reads as the first
// second of the next minute.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace model {

struct DateTime {
  std::int64_t seconds = 0;  // since 1970-01-01T00:00:00Z, leap seconds not counted
  std::uint32_t nanos = 0;   // 0 to 999,999,999

  // The current time from the system clock.
  static DateTime now();
  static DateTime from_time_point(std::chrono::system_clock::time_point when);
  std::chrono::system_clock::time_point time_point() const;

  friend auto operator<=>(const DateTime&, const DateTime&) = default;
};

std::string format_rfc3339(const DateTime& when);

// Errors: "input contains invalid characters", "premature end of input", "trailing input", "input is out of
// range" (a field outside its range, such as month 13 or 30 February).
base::Result<DateTime> parse_rfc3339(std::string_view text);

}  // namespace model
