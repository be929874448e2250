// The process guardian: a small process, started first, that ends every worker's process group when the
// application ends, however it ends. A clean exit kills the workers itself, and a worker dies with the
// application through its parent-death signal, but after a crash (SIGKILL included) nothing of the application
// runs any more, and what a worker started (ffmpeg under a Python worker) would live on.
//
// The application tells the guardian each child's group as it starts the child, and forgets it just before the
// child is reaped (until then the zombie holds the group's number, so it can name no one else's group). The
// guardian sees the application end when the socket between them closes; it then freezes and kills every group
// it still knows, with the descendants that left their group, and exits.
//
// start_process_guardian: call once, first thing in main, while the process still has a single thread (it
// forks). The other functions: any thread; they do nothing when no guardian runs (tests that never start one,
// or a guardian that could not be started or has died).
#pragma once

#include <cstdint>
#include <optional>

#include "base/result.h"

namespace platform {

// Starts the guardian unless one runs already. Error: the system's text of a failed socketpair or fork.
base::Result<void> start_process_guardian();

// The guardian's process id, when one was started by this process.
std::optional<std::uint32_t> process_guardian_pid();

// Group `pgid` (a child just started, the leader of its own group) ends with the application.
void guardian_watch_group(std::uint32_t pgid);
// Group `pgid` is no longer ours to end (its leader is about to be reaped).
void guardian_forget_group(std::uint32_t pgid);

}  // namespace platform
