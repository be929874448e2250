// The application's command table: every command the interface may call, with its mode and, for the
// synchronous ones, its argument keys and kinds; and the one place that registers every subsystem's bodies.
// Call register_all_commands once at start-up (before the window loads the interface); any thread.
#pragma once

#include <vector>

#include "core/commands.h"

namespace app {

// The 112 commands: 45 synchronous, 67 asynchronous.
const std::vector<core::CommandSpec>& command_table();

// Declares the table with the dispatcher, then registers the commands of every subsystem built so far.
// Commands of the table that no subsystem registers answer "Command {} not found".
void register_all_commands();

}  // namespace app
