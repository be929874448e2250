// The program's entry and its life cycle: the self-test switch, then the start-up order (session log, debug
// folder, single-instance guard, commands, the context on an 8 MiB thread, the window with its set-up hook)
// and the exit clean-up on the window's destruction, SIGTERM and SIGINT. Main thread.
#pragma once

#include <string>
#include <vector>

namespace app {

// main(): runs the runtime self-test when its switch is present (and nothing else), otherwise run_app.
int app_entry(int argc, char** argv);

// Starts the application and returns when its event loop ends: the process exit code. A second start hands
// over to the running instance and returns 0.
int run_app(const std::vector<std::string>& args);

// Registers the other subsystems' start-up and exit steps with core/lifecycle.h. Called first by run_app.
void wire_lifecycle_hooks();

}  // namespace app
