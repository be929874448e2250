// The clock and the age limits by which session folders and stray cache files expire. Commands use the
// defaults; tests pass a fixed clock and so need no waiting. A plain value; any thread.
#pragma once

#include <chrono>
#include <functional>

namespace projects {

// A left-open session at most this old (in whole seconds, minus one) is offered back; an older untitled one
// is deleted by the recovery check.
inline constexpr std::chrono::seconds kRecoveryAgeLimit{46800};  // 13 hours
// A closed untitled session folder this old or older is removed by the sweep.
inline constexpr std::chrono::seconds kOrphanSessionAge{691200};  // 8 days
// A file below the fallback cache folder last written more than this long ago is removed by the sweep.
inline constexpr std::chrono::seconds kStrayFileAge{604800};  // 7 days

struct AgePolicy {
  std::function<std::chrono::system_clock::time_point()> clock = nullptr;  // null: the system clock
  std::chrono::seconds recovery_limit = kRecoveryAgeLimit;
  std::chrono::seconds orphan_session_age = kOrphanSessionAge;
  std::chrono::seconds stray_file_age = kStrayFileAge;

  std::chrono::system_clock::time_point now() const { return clock ? clock() : std::chrono::system_clock::now(); }
};

// now minus then in whole seconds, truncated toward zero (-0.5 s counts as 0; a future `then` is negative).
template <class Duration>
std::chrono::seconds whole_seconds_since(std::chrono::system_clock::time_point now,
                                         std::chrono::time_point<std::chrono::system_clock, Duration> then) {
  return std::chrono::duration_cast<std::chrono::seconds>(now - then);
}

}  // namespace projects
