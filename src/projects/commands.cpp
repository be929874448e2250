#include "projects/commands.h"

#include "core/commands.h"
#include "projects/file_copy.h"
#include "projects/markers.h"
#include "projects/roots.h"

namespace projects {
namespace {

using core::CommandArgs;
using core::CommandMode;
using model::JsonValue;

core::Result<JsonValue> null_or_error(const core::Result<void>& result) {
  if (!result.ok()) return core::fail(result.error());
  return JsonValue();
}

}  // namespace

void register_commands() {
  core::register_command("get_temp_dir", CommandMode::Sync, [](const CommandArgs&) -> core::Result<JsonValue> {
    return JsonValue(project_cache_root_text());
  });
  core::register_command("purge_all_recovery_sessions", CommandMode::Sync,
                         [](const CommandArgs&) { return null_or_error(purge_recovery_root()); });
  core::register_command("copy_file", CommandMode::Sync, [](const CommandArgs& args) {
    const std::string from = args.text("from");
    const std::string to = args.text("to");
    return null_or_error(copy_file_checked(from, to));
  });
  core::register_command("discard_recovery_session", CommandMode::Async, [](const CommandArgs& args) {
    return null_or_error(discard_session_folder(args.text("folder")));
  });
}

}  // namespace projects
