// Waiting in tests for something another thread or process brings about, and the time limits tests give.
#pragma once

#include <stdlib.h>

#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

namespace testing_support {

// How much slower than an idle machine this one runs now: RV_TEST_TIME_SCALE when set, else the load average
// over the last minute per online core (at least 1, at most 10). A busy machine starts programs and answers
// more slowly; limits that a test hands to the code under test grow with it.
inline double time_scale() {
  if (const char* set = std::getenv("RV_TEST_TIME_SCALE")) {
    const double value = std::strtod(set, nullptr);
    if (value >= 1.0) return value;
  }
  double load = 0;
  const long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
  if (::getloadavg(&load, 1) != 1 || cores <= 0) return 1.0;
  return std::clamp(load / static_cast<double>(cores), 1.0, 10.0);
}

// `limit` grown by time_scale(): for a limit the code under test must meet (a child that has to print before a
// watchdog fires), never for how long a test waits.
template <typename Rep, typename Period>
std::chrono::milliseconds scaled(std::chrono::duration<Rep, Period> limit) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit);
  return std::chrono::milliseconds(static_cast<long long>(static_cast<double>(ms.count()) * time_scale()));
}

// Polls `done` every 20 ms until it holds or `limit` passes; returns its last answer. The limit is generous (and
// grows with the machine's load): it only ends a wait that will never succeed, it never times the behaviour under
// test.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = scaled(std::chrono::seconds(60))) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace testing_support
