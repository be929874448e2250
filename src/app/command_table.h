// The application's command table: what each subsystem contributes, registered with the dispatcher at start-up.
//
// How a command is added:
//   1. In its subsystem, e.g. src/media/commands.cpp, declare the argument record (the interface's camelCase
//      keys; NoArgs for none) and add one entry to the subsystem's `commands()` list:
//        core::async_command<ImportArgs>("import_online_video",
//                                        [](const ImportArgs& args) { return import_online_video(args.url); }),
//      The body gets the record already read; it returns a value or a base::Result (core/commands.h `reply`).
//   2. Build (`make build`): the build writes the interface's typed command list (ui/src/bridge/nativeCommands.ts)
//      from this table (app/interface_types.h) before it builds the interface; commit the file with the change.
// A new subsystem adds its `commands()` to `subsystem_commands()` in command_table.cpp, once.
//
// Call register_all_commands once at start-up, before the window loads the interface; any thread.
#pragma once

#include "core/commands.h"

namespace app {

// Every built command, from every subsystem; each name once (a name contributed twice throws
// std::logic_error when the table is first built).
const core::CommandList& command_table();

// Registers the table with the dispatcher. Calling it again re-registers the same bodies. Any other name
// answers "Command {} not found".
void register_all_commands();

}  // namespace app
