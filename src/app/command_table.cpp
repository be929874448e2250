/*
 * Joins the subsystems' command lists into one table, built at first use and kept from then on,
 * and hands it to the dispatcher.
 */
#include "app/command_table.h"

#include <set>
#include <stdexcept>
#include <string_view>

#include <fmt/format.h>

#include "accounts/commands.h"
#include "ai/commands.h"
#include "ai/model_commands.h"
#include "app/page_memory.h"
#include "app/page_watch.h"
#include "app/start_note.h"
#include "core/core_commands.h"
#include "media/commands.h"
#include "media/transcription.h"
#include "projects/commands.h"
#include "render/commands.h"

namespace app {
namespace {

// One entry per subsystem that has commands.
std::vector<core::CommandList> subsystem_commands() {
  return {
      core::commands(),      projects::commands(),   render::commands(),    media::transcription_commands(),
      ai::model_commands(),  ai::commands(),         media::commands(),     accounts::commands(),
      page_watch_commands(), page_memory_commands(), start_note_commands(),  // the window's own
  };
}

core::CommandList build_table() {
  core::CommandList table;
  std::set<std::string_view> names;
  for (auto& list : subsystem_commands()) {
    for (auto& command : list) {
      // insert yields false for a name already in the set, so a repeat within one list is caught
      // like one across two.
      if (!names.insert(command.name).second) {
        throw std::logic_error(fmt::format("command {} is contributed twice", command.name));
      }
      table.push_back(std::move(command));
    }
  }
  return table;
}

}  // namespace

const core::CommandList& command_table() {
  // Concurrent first callers wait for a single build; if it throws, the table stays unbuilt and
  // the next call tries again.
  static const core::CommandList table = build_table();
  return table;
}

// The table is complete before registration starts, so a repeated name throws with nothing
// registered by this call.
void register_all_commands() { core::register_commands(command_table()); }

}  // namespace app
