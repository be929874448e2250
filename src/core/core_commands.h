// The commands of the application core: memory status, diagnostics and utilities, the cancel commands of the
// child processes and the flag commands.
#pragma once

#include "core/commands.h"

namespace core {

// Every built command of the application core (app::register_all_commands registers them).
CommandList commands();

}  // namespace core
