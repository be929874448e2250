#include "core/timed_capture.h"

#include <gtest/gtest.h>

#include <chrono>

namespace core {
namespace {

using namespace std::chrono_literals;

LimitedCapture run(std::initializer_list<std::string_view> script, std::chrono::milliseconds limit) {
  Command command = hidden_command("/bin/sh");
  command.arg("-c");
  command.args(script);
  auto ran = run_captured_within(std::move(command), limit);
  EXPECT_TRUE(ran.ok());
  return ran.ok() ? std::move(ran).value() : LimitedCapture{};
}

TEST(TimedCapture, AProgramWithinItsLimitKeepsItsOutputAndStatus) {
  const auto done = run({"echo out; echo err >&2; exit 3"}, 10s);
  EXPECT_FALSE(done.timed_out);
  EXPECT_EQ(done.status.code, 3);
  EXPECT_EQ(done.stdout_text, "out\n");
  EXPECT_EQ(done.stderr_text, "err\n");
}

TEST(TimedCapture, AHangingProgramAndWhatItStartedAreEndedAtTheLimit) {
  struct Case {
    const char* name;
    const char* script;
  };
  const Case cases[] = {
      {"silent", "echo started; sleep 30"},
      {"output closed early", "exec >/dev/null 2>&1; sleep 30"},
      {"a child holds the output", "sleep 30 & wait"},
  };
  for (const auto& c : cases) {
    const auto started = std::chrono::steady_clock::now();
    const auto done = run({c.script}, 300ms);
    EXPECT_TRUE(done.timed_out) << c.name;
    EXPECT_FALSE(done.status.success()) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << c.name;
  }
  Command missing = hidden_command("/nonexistent/program");
  EXPECT_FALSE(run_captured_within(std::move(missing), 1s).ok());
}

}  // namespace
}  // namespace core
