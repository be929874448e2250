// Threads with a chosen stack size (the start-up context is built on an 8 MiB stack). Any thread.
#pragma once

#include <cstddef>
#include <functional>

#include "base/result.h"

namespace platform {

// Runs `body` on a new thread whose stack is `stack_bytes` and waits for it. Fails only when the thread cannot
// be created; `body` must not throw (an escaping exception ends the process, as on any thread).
base::Result<void> run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> body);

}  // namespace platform
