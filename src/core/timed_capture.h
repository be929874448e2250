// Runs a probe or a query (a version check, a hardware query, a model check) to its end with both outputs
// captured, under a time limit: a program that hangs is ended with everything it started and counts as failed
// instead of holding its caller. Any thread; blocks for at most the limit plus the time to end the program.
#pragma once

#include <chrono>

#include "base/result.h"
#include "core/process.h"

namespace core {

struct LimitedCapture : CapturedOutput {
  bool timed_out = false;  // the limit passed: the program was ended and `status` is that of the ended program
};

// Error: the program could not be started (the system's text).
base::Result<LimitedCapture> run_captured_within(Command command, std::chrono::milliseconds limit);

}  // namespace core
