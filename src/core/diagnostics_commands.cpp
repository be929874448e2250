// The diagnostics and utility commands: argument reading and replies around core/diagnostics.h.
#include "core/commands.h"
#include "core/diagnostics.h"
#include "core/log.h"
#include "core/path_rules.h"

namespace core {
namespace {

using model::JsonValue;

// For commands with nothing to return: success becomes JSON null, and an error keeps its text
// unchanged.
Result<JsonValue> null_or_error(const Result<void>& result) {
  if (!result.ok()) return fail(result.error());
  return JsonValue();
}

}  // namespace

// Each command here is Sync, so the dispatcher posts it to the command thread, where a slow body
// delays whatever is queued behind it. Registering again with the same mode replaces the earlier
// entry.
void register_diagnostics_commands() {
  register_command("get_crash_log", CommandMode::Sync,
                   [](const CommandArgs&) -> Result<JsonValue> { return JsonValue(read_log_tail()); });
  register_command("save_crash_report", CommandMode::Sync, [](const CommandArgs& args) -> Result<JsonValue> {
    auto path = write_crash_report(args.text("content"));
    if (!path.ok()) return std::move(path).take_error();
    return JsonValue(std::move(path).value());
  });
  register_command("get_debug_info", CommandMode::Sync,
                   [](const CommandArgs&) -> Result<JsonValue> { return collect_debug_info(); });
  // Null means no readable regular file, while an empty file answers 0; the page must tell the two
  // apart.
  register_command("path_file_size", CommandMode::Sync, [](const CommandArgs& args) -> Result<JsonValue> {
    const auto size = path_file_size(args.text("path"));
    return size ? JsonValue(*size) : JsonValue();
  });
  register_command("open_path_in_file_manager", CommandMode::Sync, [](const CommandArgs& args) {
    return null_or_error(open_path_in_file_manager(args.text("path")));
  });
  register_command("get_third_party_licenses_path", CommandMode::Sync, [](const CommandArgs&) -> Result<JsonValue> {
    auto path = third_party_licenses_path();
    if (!path.ok()) return std::move(path).take_error();
    return JsonValue(std::move(path).value());
  });
  // The path argument goes through absolute_path_arg before the switch is applied, so the cache
  // code receives its result and not the raw text.
  register_command("set_active_project_cache", CommandMode::Sync, [](const CommandArgs& args) {
    return null_or_error(apply_active_project_cache(absolute_path_arg(args, "cacheFolder")));
  });
  // Answers with an error in each case, since the error text is what tells the person how to
  // uninstall. The flag is read and then dropped; nothing is removed.
  register_command("schedule_macos_uninstall", CommandMode::Sync, [](const CommandArgs& args) -> Result<JsonValue> {
    (void)args.flag("removeLocalData");
    return fail(std::string(kUninstallAnswer));
  });
}

}  // namespace core
