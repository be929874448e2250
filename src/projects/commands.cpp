#include "projects/commands.h"

#include "core/commands.h"
#include "core/path_rules.h"
#include "projects/file_copy.h"
#include "projects/markers.h"
#include "projects/project_commands.h"
#include "projects/project_state.h"
#include "projects/recents.h"
#include "projects/recovery.h"
#include "projects/roots.h"
#include "projects/source_video.h"
#include "projects/sweep.h"

namespace projects {
namespace {

using core::CommandArgs;
using core::CommandMode;
using model::JsonValue;

core::Result<JsonValue> null_or_error(const core::Result<void>& result) {
  if (!result.ok()) return core::fail(result.error());
  return JsonValue();
}

core::Result<JsonValue> info_or_error(core::Result<ProjectInfo> info) {
  if (!info.ok()) return core::fail(info.error());
  return to_json(*info);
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
    const std::string to = core::absolute_path_arg(args, "to");
    return null_or_error(copy_file_checked(from, to));
  });
  core::register_command("discard_recovery_session", CommandMode::Async, [](const CommandArgs& args) {
    return null_or_error(discard_session_folder(core::absolute_path_arg(args, "folder")));
  });
  core::register_command("create_untitled_project", CommandMode::Async,
                         [](const CommandArgs&) { return info_or_error(create_untitled_project()); });
  core::register_command("check_crash_recovery", CommandMode::Async, [](const CommandArgs&) -> core::Result<JsonValue> {
    auto sessions = list_recoverable_sessions();
    if (!sessions) return core::fail(sessions.error());
    return recovery_check_json(*sessions);
  });
  core::register_command("open_project", CommandMode::Async,
                         [](const CommandArgs& args) { return info_or_error(open_project(core::absolute_path_arg(args, "path"))); });
  core::register_command("save_project", CommandMode::Async, [](const CommandArgs& args) -> core::Result<JsonValue> {
    auto saved = save_project(core::absolute_path_arg(args, "path"));
    if (!saved) return core::fail(saved.error());
    return JsonValue(*saved);
  });
  core::register_command("save_project_as", CommandMode::Async, [](const CommandArgs& args) {
    const std::string current_folder = core::absolute_path_arg(args, "currentFolder");
    const std::string target_path = core::absolute_path_arg(args, "targetPath");
    return info_or_error(save_project_as(current_folder, target_path));
  });
  core::register_command("close_project", CommandMode::Async, [](const CommandArgs& args) {
    const std::string path = core::absolute_path_arg(args, "path");
    const bool discard_if_untitled = args.flag("discardIfUntitled");
    return null_or_error(close_project(path, discard_if_untitled));
  });
  core::register_command("consolidate_project", CommandMode::Async,
                         [](const CommandArgs& args) { return null_or_error(consolidate_project(core::absolute_path_arg(args, "path"))); });
  core::register_command("set_source_video_path", CommandMode::Async, [](const CommandArgs& args) {
    const std::string cache_folder = core::absolute_path_arg(args, "cacheFolder");
    const std::string path = args.text("path");
    return null_or_error(set_source_video_path(cache_folder, path));
  });
  core::register_command("inspect_project_state", CommandMode::Async,
                         [](const CommandArgs& args) -> core::Result<JsonValue> {
                           auto state = inspect_project_state(core::absolute_path_arg(args, "cacheFolder"));
                           if (!state) return core::fail(state.error());
                           return to_json(*state);
                         });
  core::register_command("list_recent_projects", CommandMode::Async,
                         [](const CommandArgs&) { return recent_projects_json(load_recent_projects()); });
  core::register_command("remove_recent_project", CommandMode::Async,
                         [](const CommandArgs& args) { return null_or_error(remove_recent_entry(args.text("path"))); });
  core::register_command("cleanup_orphan_caches", CommandMode::Async,
                         [](const CommandArgs&) -> core::Result<JsonValue> { return to_json(sweep_orphan_caches()); });
  core::register_command("dev_find_rendered_project", CommandMode::Async,
                         [](const CommandArgs&) -> core::Result<JsonValue> {
                           auto folder = dev_find_rendered_project();
                           if (!folder) return core::fail(folder.error());
                           return JsonValue(path_text(*folder));
                         });
}

}  // namespace projects
