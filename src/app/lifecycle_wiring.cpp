// The one place where the start-up and exit steps of other subsystems are plugged in (core/lifecycle.h):
// the runtime self-test, the runtime probe, the script unpacking, the start-up cache sweep, the end of every
// child process and the stop of the local model server. Each subsystem adds its line here when it lands.
#include "app/app.h"
#include "core/lifecycle.h"
#include "projects/sweep.h"

namespace app {

void wire_lifecycle_hooks() {
  core::set_startup_sweep_hook(projects::startup_cache_sweep);
}

}  // namespace app
