#include "core/timed_capture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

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
      {"silent", "echo started; sleep 3600"},
      {"output closed early", "exec >/dev/null 2>&1; sleep 3600"},
      {"a child holds the output", "sleep 3600 & wait"},
  };
  for (const auto& c : cases) {
    const auto started = std::chrono::steady_clock::now();
    const auto done = run({c.script}, 300ms);
    EXPECT_TRUE(done.timed_out) << c.name;
    EXPECT_FALSE(done.status.success()) << c.name;
    // Ended at the limit, not with the program an hour later (the bound is generous for a loaded machine).
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::minutes(5)) << c.name;
  }
  Command missing = hidden_command("/nonexistent/program");
  EXPECT_FALSE(run_captured_within(std::move(missing), 1s).ok());
}

// A stand-in probe that answers "answer N" at once on its try N, but hangs (waits on a FIFO nobody writes to) on
// the tries listed in `hang_on`. Each try is told its number, so what it does never depends on how far an earlier
// try got before its limit ended it.
class ProbeStandIn {
 public:
  explicit ProbeStandIn(std::string_view hang_on) {
    ::mkfifo(fifo_.c_str(), 0600);
    script_ = "case \" " + std::string(hang_on) + " \" in *\" $1 \"*) read line < '" + fifo_.string() +
              "';; esac; echo answer $1";
  }
  Command command() const {
    Command command = hidden_command("/bin/sh");
    command.arg("-c").arg(script_);
    return command;
  }
  // Runs the probe as run_probe_within does, numbering the tries.
  base::Result<LimitedCapture> run(ProbeLimits limits) {
    return run_probe_within(command(), limits, [this](Command command, std::chrono::milliseconds limit) {
      return run_captured_within(numbered(std::move(command), ++tries_), limit);
    });
  }
  static Command numbered(Command command, std::size_t try_number) {
    command.arg("probe").arg(std::to_string(try_number));
    return command;
  }
  int tries() const { return tries_; }

 private:
  testing_support::TempDir temp_;
  std::filesystem::path fifo_ = temp_.path() / "never-written";
  std::string script_;
  int tries_ = 0;
};

TEST(ProbeWithin, AProbeThatRunsOutOfTimeIsTriedOnceMoreUnderTheLongerLimit) {
  struct Case {
    const char* name;
    const char* hang_on;  // the tries that hang
    ProbeLimits limits;   // short where a try hangs: it runs into the limit however late it starts
    int tries;
    bool timed_out;
    std::string output;
  };
  const Case cases[] = {
      {"answers at once", "", {120s, 120s}, 1, false, "answer 1\n"},
      {"answers on the second try", "1", {300ms, 120s}, 2, false, "answer 2\n"},
      {"times out twice", "1 2", {300ms, 600ms}, 2, true, ""},
  };
  for (const auto& c : cases) {
    ProbeStandIn probe(c.hang_on);
    const auto started = std::chrono::steady_clock::now();
    auto ran = probe.run(c.limits);
    ASSERT_TRUE(ran.ok()) << c.name;
    EXPECT_EQ(ran->timed_out, c.timed_out) << c.name;
    EXPECT_EQ(ran->status.success(), !c.timed_out) << c.name;
    EXPECT_EQ(ran->stdout_text, c.output) << c.name;
    EXPECT_EQ(probe.tries(), c.tries) << c.name;
    if (c.timed_out) {
      EXPECT_GE(std::chrono::steady_clock::now() - started, c.limits.first + c.limits.second);
    }
  }
}

TEST(ProbeWithin, OnlyATimeOutIsTriedAgain) {
  std::vector<std::chrono::milliseconds> limits;
  const auto recording = [&](Command command, std::chrono::milliseconds limit) {
    limits.push_back(limit);
    return run_captured_within(ProbeStandIn::numbered(std::move(command), limits.size()), limit);
  };
  Command fails = hidden_command("/bin/sh");
  fails.arg("-c").arg("exit 2");
  auto failed = run_probe_within(fails, {5s, 20s}, recording);
  ASSERT_TRUE(failed.ok());
  EXPECT_EQ(failed->status.code, 2);
  EXPECT_EQ(limits, std::vector<std::chrono::milliseconds>{5s});

  limits.clear();
  EXPECT_FALSE(run_probe_within(hidden_command("/nonexistent/program"), {5s, 20s}, recording).ok());
  EXPECT_EQ(limits, std::vector<std::chrono::milliseconds>{5s});

  limits.clear();
  const ProbeStandIn hanging("1");
  EXPECT_TRUE(run_probe_within(hanging.command(), {200ms, 120s}, recording).ok());
  EXPECT_EQ(limits, (std::vector<std::chrono::milliseconds>{200ms, 120s}));
}

TEST(ProbeWithin, TheLimitsAreNamedInSeconds) {
  EXPECT_EQ(probe_limits_text({10s, 30s}), "after 10 s, then 30 s");
  EXPECT_EQ(probe_limits_text({300ms, 1500ms}), "after 0.3 s, then 1.5 s");
}

}  // namespace
}  // namespace core
