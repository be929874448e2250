// The commands of the application core (start-up, diagnostics, memory, child processes, flag commands).
#pragma once

namespace core {

// Registers every built command of the application core with the dispatcher. Called by
// app::register_all_commands at start-up; calling it again re-registers the same bodies.
void register_commands();

}  // namespace core
