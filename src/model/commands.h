// The commands of the data model: load_last_render and the per-clip edit data.
#pragma once

namespace model {

// Registers every built command of the data model with the dispatcher. Called by app::register_all_commands.
void register_commands();

}  // namespace model
