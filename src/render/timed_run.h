// Runs a child process to its end under a time limit: what every probe and query of this folder does, so a
// program that hangs is stopped (with everything it started) and counts as failed instead of holding its caller.
// Any thread; blocks until the child has ended or has been stopped.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "base/result.h"
#include "core/process.h"

namespace render {

struct TimedRun {
  std::optional<core::ExitStatus> status;  // none: the time limit ran out and the child was stopped
  std::string stdout_text;                 // captured output (UTF-8, bad bytes replaced); empty unless captured
  std::string stderr_text;
};

enum class Capture { None, Both };

// Starts `command` (with null output when `capture` is None, pipes otherwise) and waits up to `limit`.
// Error: the start failed; its text is the system's ("... (os error N)").
base::Result<TimedRun> run_with_time_limit(core::Command command, std::chrono::milliseconds limit, Capture capture);

// The errno carried by a system error text ("... (os error 13)"), if any.
std::optional<int> os_error_code(std::string_view text);

}  // namespace render
