// Wall-clock helpers. Any thread.
#pragma once

#include <chrono>
#include <string>

namespace base {

// Local time (the system's time zone) as "%Y-%m-%d %H:%M:%S.mmm": the milliseconds are cut, never rounded.
std::string local_time_ms_text(std::chrono::system_clock::time_point when);
std::string local_time_ms_text();

// Local time formatted with strftime's `format`, e.g. "%Y%m%d-%H%M%S".
std::string local_time_text(std::chrono::system_clock::time_point when, const char* format);

}  // namespace base
