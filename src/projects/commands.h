// The commands of projects and crash recovery, registered with the dispatcher at start-up.
#pragma once

namespace projects {

// Registers every built command of this subsystem. Called by app::register_all_commands; calling it again
// re-registers the same bodies.
void register_commands();

}  // namespace projects
