#include "projects/project_commands.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <functional>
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
#include "projects/saved_state.h"
#include "projects/session_copy.h"

namespace projects {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;

std::mutex g_hook_mutex;
std::function<bool(SaveStep)> g_save_step_hook;  // guarded by g_hook_mutex

// Whether a test stops the command after `step`, as an end of the application would.
bool stopped_after(SaveStep step) {
  std::lock_guard lock(g_hook_mutex);
  return g_save_step_hook && g_save_step_hook(step);
}

base::Error stop() { return base::fail(std::string(kSaveStoppedText)); }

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

// Sets the session's record aside beside it under a name of its own (kSetAsideRecordPrefix), so that nothing of it
// is lost and the open goes on from the saved file. Returns where it now lies.
base::Result<fs::path> set_record_aside(const fs::path& session, system_clock::time_point now) {
  const std::string stamp = fmt::format("{:%Y%m%dT%H%M%S}", std::chrono::floor<std::chrono::seconds>(now));
  const fs::path record_file = project_file_in(session);
  for (int attempt = 0;; ++attempt) {
    const std::string suffix = attempt == 0 ? std::string() : fmt::format("-{}", attempt + 1);
    const fs::path aside = session / fmt::format("{}{}{}.json", kSetAsideRecordPrefix, stamp, suffix);
    std::error_code ec;
    if (fs::exists(fs::symlink_status(aside, ec))) continue;
    if (std::rename(record_file.c_str(), aside.c_str()) != 0) return base::fail(base::os_error_text(errno));
    base::append_log(base::kLogWarn, "The session's record could not be read; it was set aside: " + path_text(aside));
    return aside;
  }
}

// What stands in a saved file's session: whether an earlier run's end kept changes the file has not got, and, when
// the session's record could not be taken, where it was set aside.
struct SessionOnOpen {
  std::optional<Project> kept_record;  // the project as the person left it
  bool kept_changes = false;           // an earlier run's end kept changes (the record's, or the clip edits')
  std::optional<fs::path> set_aside;
};

// Looks at a saved file's session before anything is written. A session whose changes an earlier run's end kept
// opens with them; when its record cannot be taken (unreadable, or another project's), the record is set aside and
// the file's record opens, while the kept clip edits stay, still changed. A folder where the record belongs, in any
// session, is set aside too. Called with the session's record locked.
base::Result<SessionOnOpen> look_at_session(const fs::path& session, const Project& saved,
                                            system_clock::time_point now) {
  SessionOnOpen found;
  const fs::path record_file = project_file_in(session);
  std::error_code ec;
  const bool record_is_folder = fs::is_directory(fs::symlink_status(record_file, ec));
  found.kept_changes = holds_kept_changes(session);
  if (found.kept_changes && !record_is_folder) {
    auto kept = read_project_file(record_file);
    if (kept && kept->project_id == saved.project_id && !kept->untitled) {
      found.kept_record = std::move(*kept);
      return found;
    }
    base::append_log(base::kLogWarn, "The kept session's record could not be taken, so the saved file's is opened: " +
                                         (kept ? std::string("it is another project's") : kept.error()));
  }
  if (!found.kept_changes && !record_is_folder) return found;
  auto aside = set_record_aside(session, now);
  if (!aside) return std::move(aside).take_error();
  found.set_aside = std::move(*aside);
  return found;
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
  SessionOnOpen found;
  {
    std::lock_guard layout(session_layout_mutex());
    auto looked = look_at_session(*session, *record, now);
    if (!looked) return std::move(looked).take_error();
    found = std::move(*looked);
    // Kept changes stand as the session holds them, and the saved file stays as it is until the person saves.
    if (found.kept_record) *record = std::move(*found.kept_record);
    record->last_opened_at = utc_now(now);
    if (!found.kept_changes) {
      std::error_code ec;
      if (!fs::exists(*session, ec)) {
        ec = base::create_private_directories(*session);
        if (ec) return base::fail(base::os_error_text(ec));
        if (auto written = write_project_file(session_record, *record); !written) {
          return std::move(written).take_error();
        }
      }
      // The project as last saved, its clip edits included (saved_state.h): the saved state the file's stamp names,
      // made first for a session that an earlier version saved.
      const model::DateTime stamp = record->modified_at;
      if (auto found = find_or_make_saved_state(*session, stamp); !found) return std::move(found).take_error();
      if (auto restored = restore_saved_state(*session, stamp); !restored) return std::move(restored).take_error();
      tidy_saved_states(*session, stamp);
      if (auto written = write_project_file(file, *record); !written) return std::move(written).take_error();
    }
    if (auto written = write_project_file(session_record, *record); !written) {
      return std::move(written).take_error();
    }
    // The file's record is the session's now: nothing in it is a change the file has not got.
    if (!found.kept_changes) {
      if (auto dropped = remove_marker(*session, kUnsavedMarkerName); !dropped) return std::move(dropped).take_error();
    }
    if (auto marked = mark_session_open(*session); !marked) return std::move(marked).take_error();
  }
  if (found.kept_record) base::append_log(base::kLogInfo, std::string(kOpenedKeptSessionLog));
  const std::string name = display_name(file);
  if (auto touched = touch_recent_project(file, name, std::nullopt, now); !touched) {
    return std::move(touched).take_error();
  }
  ProjectInfo info = project_info(*record, file, *session, name);
  info.holds_unsaved_work = found.kept_changes;
  info.set_aside_record = std::move(found.set_aside);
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
  const model::DateTime now = utc_now(system_clock::now());
  RecordLocks locks;
  if (classify(path) != PathKind::kSavedFile) {
    // A folder saved as itself: its record, with nothing to match.
    const fs::path record_file = project_file_in(path);
    locks.add(record_file);
    auto record = read_project_file(record_file);
    if (!record) return std::move(record).take_error();
    record->modified_at = now;
    if (auto written = write_project_file(record_file, *record); !written) return std::move(written).take_error();
    return offset_time_text(now);
  }
  locks.add(path);
  auto saved = read_project_file(path);
  if (!saved) return std::move(saved).take_error();
  auto session = session_folder_for(saved->project_id);
  if (!session) return std::move(session).take_error();
  sweep_temporaries_of(path);
  const fs::path record_file = project_file_in(*session);
  locks.add(record_file);
  auto record = read_project_file(record_file);
  if (!record) return std::move(record).take_error();
  // The record and the clip edits as they stand become the saved state of this stamp; the saved file, written last,
  // names it (saved_state.h).
  const model::DateTime stamp = fresh_save_stamp(*session, now);
  record->modified_at = stamp;
  if (auto written = write_project_file(record_file, *record); !written) return std::move(written).take_error();
  if (stopped_after(SaveStep::kRecordWritten)) return stop();
  if (auto kept = keep_saved_state(*session, stamp, saved->modified_at); !kept) return std::move(kept).take_error();
  if (stopped_after(SaveStep::kStateKept)) return stop();
  if (auto written = write_project_file(path, *record); !written) return std::move(written).take_error();
  if (stopped_after(SaveStep::kFileWritten)) return stop();
  tidy_saved_states(*session, stamp);
  if (auto dropped = remove_marker(*session, kUnsavedMarkerName); !dropped) {
    base::append_log(base::kLogWarn, "Could not remove the mark of unsaved changes after saving: " + dropped.error());
  }
  return offset_time_text(stamp);
}

namespace {

// Gives the session of the project saved in `saved_file` back to that file's saved state: its record, and its clip
// edits as the saved state of the file's stamp holds them. The mark of unsaved changes goes first, so an end between
// the steps never brings back what was given up (the next open from the file puts back the rest).
base::Result<void> give_back_saved_state(const fs::path& saved_file, const fs::path& session) {
  auto saved = read_project_file(saved_file);
  if (!saved) return std::move(saved).take_error();
  if (auto dropped = remove_marker(session, kUnsavedMarkerName); !dropped) return dropped;
  // A session an earlier version kept with changes has its saved edits in the form of that version until now.
  if (auto found = find_or_make_saved_state(session, saved->modified_at); !found) return found;
  if (auto restored = restore_saved_state(session, saved->modified_at); !restored) return restored;
  const fs::path record_file = project_file_in(session);
  auto working = read_project_file(record_file);
  // Only the saved file's own session takes its record back.
  if (working && working->project_id != saved->project_id) return base::ok();
  if (working) saved->last_opened_at = working->last_opened_at;
  return write_project_file(record_file, *saved);
}

// Save As of a project that has a saved file: the new file gets an id and a session of its own, holding everything
// the current session holds; the current session goes back to its own file's saved state.
base::Result<ProjectInfo> save_as_copy(const fs::path& current_folder, Project record, const fs::path& target,
                                       const std::optional<fs::path>& saved_file, const DateTime& now) {
  const Project copy_of = new_project();
  auto new_session = session_folder_for(copy_of.project_id);
  if (!new_session) return std::move(new_session).take_error();
  // Built inside the current session under a hidden name, which nothing offers, opens or sweeps as a session, and
  // put in place by one rename; a copy cut short is removed with the session's other leftovers.
  const fs::path staging = current_folder / (std::string(kCopyPrefix) + copy_of.project_id);
  if (auto copied = copy_session_files(current_folder, staging); !copied) {
    (void)remove_folder_tree(staging);
    return std::move(copied).take_error();
  }
  const fs::path old_source = current_folder / std::string(kConsolidatedVideoName);
  if (record.consolidated && record.source_video_path == old_source) {
    record.source_video_path = *new_session / std::string(kConsolidatedVideoName);
  }
  record.project_id = copy_of.project_id;
  record.untitled = false;
  record.modified_at = now;
  record.last_opened_at = now;
  auto placed = [&]() -> base::Result<void> {
    if (auto written = write_project_file(project_file_in(staging), record); !written) return written;
    if (auto kept = keep_saved_state(staging, now); !kept) return kept;
    return flush_folder(staging);
  }();
  if (placed) {
    std::lock_guard layout(session_layout_mutex());
    if (auto ec = base::create_private_directories(new_session->parent_path())) {
      placed = base::fail(base::os_error_text(ec));
    } else if (std::rename(staging.c_str(), new_session->c_str()) != 0) {
      placed = base::fail(base::os_error_text(errno));
    } else {
      placed = flush_folder(new_session->parent_path());
    }
  }
  if (!placed) {
    (void)remove_folder_tree(staging);
    return std::move(placed).take_error();
  }
  if (stopped_after(SaveStep::kSessionCopied)) return stop();
  if (auto written = write_project_file(target, record); !written) return std::move(written).take_error();
  if (stopped_after(SaveStep::kFileWritten)) return stop();
  if (saved_file) {
    if (auto given = give_back_saved_state(*saved_file, current_folder); !given) {
      base::append_log(base::kLogWarn,
                       "The project's session could not be given back to its saved file on Save As: " + given.error());
    }
  }
  if (auto cleared = clear_running_marker(current_folder); !cleared) return std::move(cleared).take_error();
  if (auto marked = mark_session_open(*new_session); !marked) return std::move(marked).take_error();
  const std::string name = display_name(target);
  if (auto touched = touch_recent_project(target, name, std::nullopt); !touched) return std::move(touched).take_error();
  return project_info(record, target, *new_session, name);
}

}  // namespace

base::Result<ProjectInfo> save_project_as(const fs::path& current_folder, const fs::path& target_path,
                                          const std::optional<fs::path>& saved_file) {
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
  if (saved_file) locks.add(*saved_file);
  sweep_temporaries_of(target);
  const fs::path record_file = project_file_in(current_folder);
  locks.add(record_file);
  auto record = read_project_file(record_file);
  if (!record) return std::move(record).take_error();
  const DateTime now = fresh_save_stamp(current_folder, utc_now(system_clock::now()));
  if (!record->untitled) return save_as_copy(current_folder, std::move(*record), target, saved_file, now);
  // An untitled project keeps its id and its session, which now has a saved file.
  // The session's record says titled only once the file is there, so an end before leaves an untitled session that
  // the recovery check offers back.
  record->untitled = false;
  record->modified_at = now;
  if (auto kept = keep_saved_state(current_folder, now); !kept) return std::move(kept).take_error();
  if (stopped_after(SaveStep::kStateKept)) return stop();
  if (auto written = write_project_file(target, *record); !written) return std::move(written).take_error();
  if (stopped_after(SaveStep::kFileWritten)) return stop();
  if (auto written = write_project_file(record_file, *record); !written) return std::move(written).take_error();
  if (stopped_after(SaveStep::kRecordWritten)) return stop();
  tidy_saved_states(current_folder, now);
  if (auto dropped = remove_marker(current_folder, kUnsavedMarkerName); !dropped)
    return std::move(dropped).take_error();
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
    // Closing gives up what was not saved: the record and the clip edits go back to the saved state together. Should
    // that fail after the mark of unsaved changes went, the next open from the file puts them back.
    {
      RecordLocks locks;
      locks.add(path);
      locks.add(project_file_in(*session));
      if (auto given = give_back_saved_state(path, *session); !given) {
        if (has_marker(*session, kUnsavedMarkerName)) return given;
        base::append_log(base::kLogWarn,
                         "The project could not be put back as last saved on closing: " + given.error());
      }
    }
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

void set_save_step_hook(std::function<bool(SaveStep)> hook) {
  std::lock_guard lock(g_hook_mutex);
  g_save_step_hook = std::move(hook);
}

}  // namespace projects
