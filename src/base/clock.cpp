/*
 * Turns time points into local-time text through localtime_r, which fills a caller-owned struct,
 * so calls share no static result buffer.
 */
#include "base/clock.h"

#include <ctime>

#include <fmt/format.h>

namespace base {

std::string local_time_ms_text(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto since_epoch = when.time_since_epoch();
  auto seconds = duration_cast<std::chrono::seconds>(since_epoch);
  if (seconds > since_epoch) seconds -= std::chrono::seconds(1);  // floor for times before 1970
  // Never negative thanks to the floor above: 250 ms before 1970 truncates to second 0, is lowered
  // to -1, and leaves 750 ms.
  const auto millis = duration_cast<milliseconds>(since_epoch - seconds).count();
  const std::time_t whole = static_cast<std::time_t>(seconds.count());
  std::tm local{};
  localtime_r(&whole, &local);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                     local.tm_hour, local.tm_min, local.tm_sec, millis);
}

std::string local_time_text(std::chrono::system_clock::time_point when, const char* format) {
  const std::time_t whole = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&whole, &local);
  char buffer[256];
  const size_t length = std::strftime(buffer, sizeof buffer, format, &local);
  // strftime returns 0 when the text doesn't fit the 256 bytes, so an overlong result comes back
  // empty, not cut.
  return std::string(buffer, length);
}

std::string local_time_ms_text() { return local_time_ms_text(std::chrono::system_clock::now()); }

}  // namespace base
