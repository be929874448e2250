// The single-instance guard. Two things decide which start is the running instance, and the first start takes both
// and holds them for the rest of its life (the kernel lets them go when the process ends, however it ends): an
// exclusive lock on one file in the user's runtime folder ($XDG_RUNTIME_DIR, or a private 0700 folder under the
// temporary folder), and a name of the abstract socket namespace that says the user and that folder. The name has no
// file, so nothing done to the folder (the lock file removed, replaced or made unreadable, the socket removed, a folder
// that cannot be written) keeps a later start from finding the running instance by it; the lock keeps deciding when
// another user's program took the name first. Only the lock's holder puts its Unix socket under the guard's name in
// the folder, so whatever else waits at that name (a socket left by a killed instance, a file, another user's socket)
// decides nothing and is replaced. A later start finds the lock or the name taken, connects, hands over its arguments
// and working folder, and learns that it should end.
//
// A start is answered once the running instance's second-start callback has run on its GTK thread. An instance that
// ends (release, or the process's end) closes the starts it has not answered, and those wait for its lock and open.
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
  TooLong,      // an instance runs, and this start's message is over the 1 MB a hand-over carries: do not open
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
// stays held. Errors: nothing can guard (another user's program holds the name, and the folder can hold no lock, or
// the lock's holder can put up no socket there; this process then still holds the lock, so no other start opens).
base::Result<InstanceRole> claim_single_instance(std::string_view name, const std::vector<std::string>& args,
                                                 SecondStartCallback on_second_start, const GuardWaits& waits = {});

// Stops taking starts, closes those not yet answered, lets the name go and removes the socket (primary only; otherwise
// nothing happens). The lock stays held until the process ends (or executes another program), so a start made
// meanwhile waits for that and then opens.
void release_single_instance();

// Where the socket of `name` lives (the folder is created privately when it falls back to temp). The lock file is
// beside it, with ".lock" in place of ".sock".
base::Result<std::filesystem::path> single_instance_socket_path(std::string_view name);

// The guard's name of `name` among the abstract socket names, without its leading zero byte.
std::string single_instance_guard_name(std::string_view name);

}  // namespace platform
