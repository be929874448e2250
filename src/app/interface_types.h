// The interface's typed forms of what the native side declares, generated from the native declarations so that
// nothing crossing the bridge is typed twice by hand:
//   ui/src/bridge/nativeCommands.ts  every command of the command table: its mode, argument keys and types, reply
//   ui/src/bridge/shellPayloads.ts   the payloads of the window's own events that the native side builds
// The files are kept in the tree (the interface's type check and tests read them there without a native build). The
// build writes them with the program rv_interface_types before it builds the interface (cmake/interface_types.cmake),
// each only when its text changes; ui/.prettierignore lists them as generated, so the formatter leaves them as
// written, and tests/app/interface_types_test.cpp holds the tree's files to what the native side generates now.
//
// Pure functions of their arguments; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/commands.h"

namespace app {

// The typed command list of `table`, in the table's order.
std::string command_list_module(const core::CommandList& table);

// The payload types of the shell's events that the native side builds as records.
std::string shell_payloads_module();

struct InterfaceModule {
  std::string_view file;  // under ui/src/bridge/
  std::string text;
};

// Every generated module, with the application's command table.
std::vector<InterfaceModule> interface_modules();

}  // namespace app
