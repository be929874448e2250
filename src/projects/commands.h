// The commands of projects, crash recovery, per-clip edit data and the last render.
#pragma once

#include "core/commands.h"

namespace projects {

// Every built command of this subsystem (app::register_all_commands registers them).
core::CommandList commands();

}  // namespace projects
