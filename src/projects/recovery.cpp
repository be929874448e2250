/*
 * Creates session folders under the recovery root and later sweeps that root, deciding for each
 * folder whether to offer it back, delete it or leave it. A new session is a folder named by its
 * project id, holding the record and a running marker; creating a project means creating such a
 * session and reading its record back. Creation and sweep share the session layout mutex, which
 * keeps one from acting on a folder the other is working on. The JSON builders turn the results
 * into replies and fail on a path that is not valid UTF-8.
 */
#include "projects/recovery.h"

#include <sys/stat.h>

#include <mutex>

#include "base/temp_files.h"
#include "base/text.h"
#include "platform/folders.h"
#include "projects/markers.h"
#include "projects/roots.h"

namespace projects {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kInvalidPathText = "path contains invalid UTF-8 characters";

base::Result<model::JsonValue> path_json(const fs::path& path) {
  if (!base::is_valid_utf8(path.native())) return base::fail(std::string(kInvalidPathText));
  return model::JsonValue(path.native());
}

// Uses lstat, so a link to a folder counts as no folder, and neither does a path that cannot be
// examined. The sweep relies on this to pass over links before it deletes anything.
bool is_real_folder(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

// Leaves `holds_unsaved_work` false and `set_aside_record` empty; a caller that knows otherwise
// sets them on the result.
ProjectInfo project_info(const Project& record, const fs::path& path, const fs::path& cache_folder, std::string name) {
  return ProjectInfo{path, cache_folder, record.project_id, record.untitled, std::move(name), record.modified_at,
                     false};
}

base::Result<model::JsonValue> to_json(const ProjectInfo& info) {
  auto path = path_json(info.path);
  if (!path) return std::move(path).take_error();
  auto cache = path_json(info.cache_folder);
  if (!cache) return std::move(cache).take_error();
  model::JsonValue value = model::JsonValue::object();
  value.set("path", std::move(*path));
  value.set("cache_folder", std::move(*cache));
  value.set("project_id", info.project_id);
  value.set("untitled", info.untitled);
  value.set("name", info.name);
  value.set("modified_at", offset_time_text(info.modified_at));
  return value;
}

base::Result<model::JsonValue> recovery_check_json(const std::vector<RecoverySession>& sessions) {
  model::JsonValue list = model::JsonValue::array();
  for (const auto& session : sessions) {
    auto folder = path_json(session.folder);
    // One unusable path fails the whole reply; the entry is not dropped silently.
    if (!folder) return std::move(folder).take_error();
    model::JsonValue item = model::JsonValue::object();
    item.set("folder", std::move(*folder));
    item.set("modified_at", file_time_text(session.modified_at));
    list.push_back(std::move(item));
  }
  model::JsonValue reply = model::JsonValue::object();
  reply.set("untitled_recoveries", std::move(list));
  return reply;
}

base::Result<fs::path> create_untitled_session() {
  auto root = recovery_root();
  if (!root) return std::move(root).take_error();
  std::error_code ec = base::create_private_directories(*root);
  if (ec) return base::fail(base::os_error_text(ec));
  const Project record = new_project();
  // The id doubles as the folder name, so session_folder_for can find the session again from the
  // id alone.
  const fs::path folder = *root / record.project_id;
  // Folder, record and marker come into being together, so the sweep never sees the folder half made.
  std::lock_guard layout(session_layout_mutex());
  ec = base::create_private_directories(folder);
  if (ec) return base::fail(base::os_error_text(ec));
  if (auto written = write_project_file(folder / std::string(kProjectFileName), record); !written) {
    return std::move(written).take_error();
  }
  if (auto marked = mark_session_open(folder); !marked) return std::move(marked).take_error();
  return folder;
}

base::Result<ProjectInfo> create_untitled_project() {
  auto folder = create_untitled_session();
  if (!folder) return std::move(folder).take_error();
  auto record = read_project_file(*folder / std::string(kProjectFileName));
  if (!record) return std::move(record).take_error();
  // An untitled project has no saved file, so the session folder serves as both its path and its
  // cache folder.
  return project_info(*record, *folder, *folder, std::string(kUntitledName));
}

base::Result<std::vector<RecoverySession>> list_recoverable_sessions(const AgePolicy& policy) {
  auto root = recovery_root();
  if (!root) return std::move(root).take_error();
  std::vector<RecoverySession> sessions;
  std::error_code ec;
  if (!fs::exists(*root, ec)) return sessions;
  // Read once, so that every folder is aged against the same moment.
  const auto now = policy.now();
  fs::directory_iterator it(*root, ec);
  if (ec) return base::fail(base::os_error_text(ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return base::fail(base::os_error_text(ec));
    const fs::path folder = it->path();
    // Taken anew for each folder and before the first test of it, so a session being created is
    // seen complete or not at all, and creation waits for one folder at most, not the whole sweep.
    std::lock_guard layout(session_layout_mutex());
    if (!is_real_folder(folder)) continue;
    // Tested before the run state and the record, so a discarded folder goes even when its record
    // is unreadable.
    if (is_set_aside_for_discard(folder) || has_marker(folder, kDiscardMarkerName)) {  // a discard not finished
      (void)remove_folder_tree(folder);
      continue;
    }
    // Only a session left open by a run shown to be over is offered back or aged out: one open in a run still
    // going (this one or another instance's), or whose `.running` cannot show whether its run is over, stays as it is.
    if (session_run(folder) != SessionRun::Over) continue;
    auto record = read_project_file(folder / std::string(kProjectFileName));
    // Without a record neither age nor kind is known, so the folder is neither offered nor
    // deleted.
    if (!record) continue;
    // Age comes from the record's own time, not the folder's. The limit itself is already too old:
    // with a limit of 100 seconds, an age of 99 is offered and 100 is not.
    if (whole_seconds_since(now, modified_time(*record)) < policy.recovery_limit) {
      sessions.push_back(RecoverySession{folder, record->modified_at});
    } else if (record->untitled) {
      (void)remove_folder_tree(folder);
    } else {
      (void)clear_running_marker(folder);  // a saved project's working files outlive any age limit
    }
  }
  // A failed increment can leave the iterator at the end, which stops the loop before its own
  // check; without this one a partial list would pass as complete.
  if (ec) return base::fail(base::os_error_text(ec));
  return sessions;
}

}  // namespace projects
