// Runs a probe or a query (a version check, a hardware query, a model check) to its end with both outputs
// captured, under a time limit: a program that hangs is ended with everything it started and counts as failed
// instead of holding its caller. Any thread; blocks for at most the limit plus the time to end the program.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/process.h"

namespace core {

struct LimitedCapture : CapturedOutput {
  bool timed_out = false;  // the limit passed: the program was ended and `status` is that of the ended program
};

// Error: the program could not be started (the system's text).
base::Result<LimitedCapture> run_captured_within(Command command, std::chrono::milliseconds limit);
// The same, handing the started program to `on_started` (on the calling thread) before it is waited for, so that
// another thread can end it early (kill_tree): the call then returns at once with the status of the ended program.
base::Result<LimitedCapture> run_captured_within(Command command, std::chrono::milliseconds limit,
                                                 const std::function<void(const ChildHandle&)>& on_started);

// A probe (a version check, a runtime import check) that runs out of time has met a busy machine, not a missing
// program: it is tried once more under a longer limit, and only a second time-out counts as one.
struct ProbeLimits {
  std::chrono::milliseconds first;
  std::chrono::milliseconds second;  // the longer limit of the second try
};

// One try of a probe; run_captured_within unless a test gives another.
using ProbeTry = std::function<base::Result<LimitedCapture>(Command command, std::chrono::milliseconds limit)>;

// Runs a probe: a first try that ran out of time is followed by a second under `limits.second`. The capture is
// that of the last try; `timed_out` means both tries ran out of time. Error: the program could not be started.
base::Result<LimitedCapture> run_probe_within(const Command& command, ProbeLimits limits,
                                              const ProbeTry& try_once = {});

// "after 10 s, then 30 s": the limits a probe that timed out twice has run past, for its error text.
std::string probe_limits_text(ProbeLimits limits);

}  // namespace core
