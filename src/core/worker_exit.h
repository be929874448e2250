// How the end of a worker process is written in failure texts and log lines: one form for every runner.
// Pure function; any thread.
#pragma once

#include <string>

#include "core/process.h"

namespace core {

// "exit code {code}" with the code as a signed 32-bit decimal, or, for a worker that a signal ended,
// "terminated by signal {number} ({name})", e.g. "terminated by signal 11 (SIGSEGV)" (the name is left out
// for a number the system cannot name).
std::string worker_exit_text(const ExitStatus& status);

}  // namespace core
