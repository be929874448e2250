#include "projects/project_commands.h"

#include <fmt/format.h>

#include <mutex>
#include <optional>

#include "base/log.h"
#include "base/temp_files.h"
#include "base/text.h"
#include "platform/folders.h"
#include "platform/temp_files.h"
#include "projects/markers.h"
#include "projects/recents.h"
#include "projects/roots.h"

namespace projects {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;

enum class PathKind { kSavedFile, kFolder, kMissing };

PathKind classify(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (fs::is_regular_file(status)) return PathKind::kSavedFile;
  if (fs::exists(status)) return PathKind::kFolder;
  return PathKind::kMissing;
}

std::string_view label(PathKind kind) {
  switch (kind) {
    case PathKind::kSavedFile: return "saved file";
    case PathKind::kFolder: return "session folder";
    case PathKind::kMissing: break;
  }
  return "missing path";
}

fs::path project_file_in(const fs::path& folder) { return folder / std::string(kProjectFileName); }

// A saved project file lies in a folder of the user's: of that folder only the temporaries that a killed write
// of this very file left are removed, nothing else.
void sweep_temporaries_of(const fs::path& saved_file) {
  const fs::path folder = saved_file.has_parent_path() ? saved_file.parent_path() : fs::path(".");
  (void)platform::sweep_stale_temporaries(folder, platform::SweepDepth::FolderOnly, saved_file.filename().native());
}

// The last component without its final extension, as the interface names the project.
std::string display_name(const fs::path& path) {
  fs::path own = path;
  if (!own.has_filename() && own.has_parent_path()) own = own.parent_path();
  std::string stem = own.stem().native();
  if (stem.empty() || !base::is_valid_utf8(stem)) return std::string(kFallbackProjectName);
  return stem;
}

// An earlier run's end kept this session holding changes that its project's saved file has not got. A session this
// run has had open is not one: the interface's word on it stands (the file opened again after "Don't save" is read
// afresh).
bool holds_kept_changes(const fs::path& session) {
  return has_marker(session, kUnsavedMarkerName) && !opened_in_this_run(session);
}

base::Result<ProjectInfo> open_folder(const fs::path& folder, system_clock::time_point now) {
  const fs::path record_file = project_file_in(folder);
  RecordLocks locks;
  locks.add(record_file);
  auto record = read_project_file(record_file);
  if (!record) return std::move(record).take_error();
  (void)platform::sweep_stale_temporaries(folder, platform::SweepDepth::WholeTree);
  record->last_opened_at = utc_now(now);
  std::lock_guard layout(session_layout_mutex());
  const bool kept_changes = !record->untitled && holds_kept_changes(folder);
  if (auto written = write_project_file(record_file, *record); !written) return std::move(written).take_error();
  if (auto marked = mark_session_open(folder); !marked) return std::move(marked).take_error();
  // An untitled session taken back is still "Untitled" to the person; its folder's name is an internal id.
  std::string name = record->untitled ? std::string(kUntitledName) : display_name(folder);
  ProjectInfo info = project_info(*record, folder, folder, std::move(name));
  info.holds_unsaved_work = kept_changes;
  return info;
}

// The record of a saved file's session when an earlier run's end kept that session with changes the file has not
// got: the project as the person left it. nullopt when the session holds no such changes, or when its record cannot
// be taken (unreadable, or another project's), which the log tells. Called with the session's record locked.
std::optional<Project> kept_session_record(const fs::path& session, const Project& saved) {
  if (!holds_kept_changes(session)) return std::nullopt;
  auto kept = read_project_file(project_file_in(session));
  if (kept && kept->project_id == saved.project_id && !kept->untitled) return std::move(*kept);
  base::append_log(base::kLogWarn, "The kept session's record could not be taken, so the saved file is opened: " +
                                       (kept ? std::string("it is another project's") : kept.error()));
  return std::nullopt;
}

base::Result<ProjectInfo> open_saved_file(const fs::path& file, system_clock::time_point now) {
  RecordLocks locks;
  locks.add(file);
  auto record = read_project_file(file);
  if (!record) return std::move(record).take_error();
  auto session = session_folder_for(record->project_id);
  if (!session) return std::move(session).take_error();
  sweep_temporaries_of(file);
  (void)platform::sweep_stale_temporaries(*session, platform::SweepDepth::WholeTree);
  const fs::path session_record = project_file_in(*session);
  locks.add(session_record);
  bool kept = false;
  {
    std::lock_guard layout(session_layout_mutex());
    // Kept changes stand as the session holds them, and the saved file stays as it is until the person saves.
    if (auto taken = kept_session_record(*session, *record)) {
      *record = std::move(*taken);
      kept = true;
    }
    record->last_opened_at = utc_now(now);
    if (!kept) {
      std::error_code ec;
      if (!fs::exists(*session, ec)) {
        ec = base::create_private_directories(*session);
        if (ec) return base::fail(base::os_error_text(ec));
        if (auto written = write_project_file(session_record, *record); !written) {
          return std::move(written).take_error();
        }
      }
      if (auto written = write_project_file(file, *record); !written) return std::move(written).take_error();
    }
    if (auto written = write_project_file(session_record, *record); !written) {
      return std::move(written).take_error();
    }
    // The file's record is the session's now: nothing in it is a change the file has not got.
    if (!kept) {
      if (auto dropped = remove_marker(*session, kUnsavedMarkerName); !dropped) return std::move(dropped).take_error();
    }
    if (auto marked = mark_session_open(*session); !marked) return std::move(marked).take_error();
  }
  if (kept) base::append_log(base::kLogInfo, std::string(kOpenedKeptSessionLog));
  const std::string name = display_name(file);
  if (auto touched = touch_recent_project(file, name, std::nullopt, now); !touched) {
    return std::move(touched).take_error();
  }
  ProjectInfo info = project_info(*record, file, *session, name);
  info.holds_unsaved_work = kept;
  return info;
}

}  // namespace

fs::path with_project_extension(const fs::path& target) {
  const std::string extension = target.extension().native();
  if (extension == "." + std::string(kSavedProjectExtension)) return target;
  fs::path fixed = target;
  fixed.replace_extension(std::string(kSavedProjectExtension));
  return fixed;
}

base::Result<ProjectInfo> open_project(const fs::path& path) {
  const PathKind kind = classify(path);
  base::append_log(base::kLogInfo, fmt::format("Opening project ({})", label(kind)));
  const auto now = system_clock::now();
  base::Result<ProjectInfo> opened = base::fail("project path missing: " + path_text(path));
  if (kind == PathKind::kSavedFile)
    opened = open_saved_file(path, now);
  else if (kind == PathKind::kFolder)
    opened = open_folder(path, now);
  if (!opened) {
    base::append_log(base::kLogError, fmt::format("Project could not be opened ({}): {}", label(kind), opened.error()));
    return opened;
  }
  base::append_log(base::kLogInfo, "Project opened");
  return opened;
}

base::Result<std::string> save_project(const fs::path& path) {
  const DateTime now = utc_now(system_clock::now());
  RecordLocks locks;
  std::optional<fs::path> saved_file;
  fs::path cache_folder = path;
  if (classify(path) == PathKind::kSavedFile) {
    locks.add(path);
    auto saved = read_project_file(path);
    if (!saved) return std::move(saved).take_error();
    auto session = session_folder_for(saved->project_id);
    if (!session) return std::move(session).take_error();
    cache_folder = *session;
    saved_file = path;
    sweep_temporaries_of(path);
  }
  const fs::path record_file = project_file_in(cache_folder);
  locks.add(record_file);
  auto record = read_project_file(record_file);
  if (!record) return std::move(record).take_error();
  record->modified_at = now;
  if (auto written = write_project_file(record_file, *record); !written) return std::move(written).take_error();
  if (saved_file) {
    if (auto written = write_project_file(*saved_file, *record); !written) return std::move(written).take_error();
  }
  return offset_time_text(now);
}

base::Result<ProjectInfo> save_project_as(const fs::path& current_folder, const fs::path& target_path) {
  std::error_code ec;
  if (!fs::exists(current_folder, ec)) return base::fail("cache folder missing: " + path_text(current_folder));
  const fs::path target = with_project_extension(target_path);
  if (fs::exists(fs::symlink_status(target, ec))) return base::fail("a file already exists at: " + path_text(target));
  if (target.has_parent_path()) {
    ec = base::create_private_directories(target.parent_path());
    if (ec) return base::fail(base::os_error_text(ec));
  }
  RecordLocks locks;
  locks.add(target);
  sweep_temporaries_of(target);
  const fs::path record_file = project_file_in(current_folder);
  locks.add(record_file);
  auto record = read_project_file(record_file);
  if (!record) return std::move(record).take_error();
  record->untitled = false;
  record->modified_at = utc_now(system_clock::now());
  if (auto written = write_project_file(target, *record); !written) return std::move(written).take_error();
  if (auto written = write_project_file(record_file, *record); !written) return std::move(written).take_error();
  const std::string name = display_name(target);
  if (auto cleared = clear_running_marker(current_folder); !cleared) return std::move(cleared).take_error();
  if (auto touched = touch_recent_project(target, name, std::nullopt); !touched) {
    return std::move(touched).take_error();
  }
  return project_info(*record, target, current_folder, name);
}

base::Result<void> close_project(const fs::path& path, bool discard_if_untitled) {
  const PathKind kind = classify(path);
  if (kind == PathKind::kMissing) return base::ok();
  if (kind == PathKind::kSavedFile) {
    auto saved = read_project_file(path);
    // An unreadable file, or one whose identifier names no session folder, was never opened: nothing to close.
    if (!saved || !model::is_plain_uuid(saved->project_id)) return base::ok();
    auto session = session_folder_for(saved->project_id);
    if (!session) return std::move(session).take_error();
    // Closing gives up what was not saved; the mark of unsaved work goes first, so an end between the two never
    // brings back what the person gave up.
    if (auto dropped = remove_marker(*session, kUnsavedMarkerName); !dropped) return dropped;
    return clear_running_marker(*session);
  }
  auto record = read_project_file(project_file_in(path));
  if (!record || !record->untitled || !discard_if_untitled) return clear_running_marker(path);
  if (!is_session_folder_in_recovery_root(path)) {
    base::append_log(base::kLogWarn,
                     "Closed an untitled project outside the recovery folder; its folder was kept: " + path_text(path));
    return clear_running_marker(path);
  }
  return discard_session_folder(path);
}

}  // namespace projects
