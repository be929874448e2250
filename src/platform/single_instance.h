// The single-instance guard. An exclusive lock on one file in the user's runtime folder ($XDG_RUNTIME_DIR, or a
// private 0700 folder under the temporary folder) decides which start is the running instance: the first start takes
// it and holds it for the rest of its life (the kernel lets it go when the process ends, however it ends). Only the
// lock's holder puts its Unix socket under the guard's name, so whatever else waits at that name (a socket left by a
// killed instance, a file, another user's socket) decides nothing and is replaced. A later start finds the lock taken,
// connects, hands over its arguments and working folder, and learns that it should end.
//
// Threads: claim and release on the main thread. The running instance reads hand-overs on a thread of the guard's
// own, each within one deadline and a size limit, so a slow or stalled client holds up neither the window nor another
// start. The second-start callback runs on the GTK thread (posted to the default main context, so only once the main
// loop runs).
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace platform {

enum class InstanceRole {
  Primary,      // this process holds the guard; later starts are handed to its callback
  Secondary,    // a running instance took this start's arguments (or has them and is too busy to answer)
  Unreachable,  // an instance holds the guard but took no start for the whole wait (it is ending): do not open
};

using SecondStartCallback = std::function<void(std::vector<std::string> args, std::string working_dir)>;

// How long the guard waits on others. The application uses the defaults.
struct GuardWaits {
  // The running instance drops a second start whose whole message has not come this long after its connection.
  std::chrono::milliseconds hand_over_deadline{2000};
  // A start that handed over waits this long for the answer; one that does not come means a busy instance.
  std::chrono::milliseconds answer_wait{5000};
  // A start whose running instance takes no connection (still starting, or ending) tries again for this long.
  std::chrono::milliseconds holder_wait{10000};
};

// Claims the guard named `name` (a file-name-safe identifier). Primary: `on_second_start` runs for each later start.
// A process claims at most one guard; a claim after a release in the same process is Primary again, since the lock
// stays held. Errors: no usable folder, or no lock can be taken there; a socket that cannot be put up (this process
// then still holds the guard, so no other start opens).
base::Result<InstanceRole> claim_single_instance(std::string_view name, const std::vector<std::string>& args,
                                                 SecondStartCallback on_second_start, const GuardWaits& waits = {});

// Stops taking starts and removes the socket (primary only; otherwise nothing happens). The lock stays held until the
// process ends (or executes another program), so a start made meanwhile waits for that and then opens.
void release_single_instance();

// Where the socket of `name` lives (the folder is created privately when it falls back to temp). The lock file is
// beside it, with ".lock" in place of ".sock".
base::Result<std::filesystem::path> single_instance_socket_path(std::string_view name);

}  // namespace platform
