/*
 * Points a session's record at another source video, either a given path or a copy made inside the
 * session. Both functions read, change and write the record under its lock. Consolidation also
 * reads it beforehand, unlocked, to learn what to copy, and compares the two readings, so a path
 * set meanwhile is noticed instead of overwritten.
 */
#include "projects/source_video.h"

#include <sys/stat.h>

#include <optional>

#include "projects/file_copy.h"
#include "projects/record_io.h"
#include "projects/roots.h"

namespace projects {
namespace {

namespace fs = std::filesystem;

bool metadata_readable(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

fs::path project_file_in(const fs::path& folder) { return folder / std::string(kProjectFileName); }

}  // namespace

base::Result<void> consolidate_project(const fs::path& path) {
  std::optional<fs::path> saved_file;
  fs::path session = path;
  std::error_code ec;
  // Anything but a regular file, a missing path included, is taken as a session folder, and
  // reading its record then reports the failure. From a saved file only the project id is used;
  // the source path comes from the session's record.
  if (fs::is_regular_file(path, ec)) {
    auto saved = read_project_file(path);
    if (!saved) return std::move(saved).take_error();
    auto folder = session_folder_for(saved->project_id);
    if (!folder) return std::move(folder).take_error();
    session = *folder;
    saved_file = path;
  }
  const fs::path record_file = project_file_in(session);
  auto before = read_project_file(record_file);
  if (!before) return std::move(before).take_error();
  if (!before->source_video_path) return base::fail("no source video in project");
  const fs::path source = *before->source_video_path;
  if (!metadata_readable(source)) return base::fail("source video missing: " + path_text(source));

  // The copy may take minutes: it runs without any lock, and the record is read afresh afterwards so that
  // edits made meanwhile are kept.
  const fs::path copy = session / std::string(kConsolidatedVideoName);
  if (auto copied = copy_file_replacing(source, copy); !copied) return base::fail(copied.error());

  RecordLocks locks;
  if (saved_file) locks.add(*saved_file);
  locks.add(record_file);
  auto record = read_project_file(record_file);
  if (!record) return std::move(record).take_error();
  // With /a/x.mp4 before and /b/y.mp4 now, the copy holds the wrong video, so no record is
  // written.
  if (record->source_video_path != before->source_video_path) {
    return base::fail("The source video changed while it was being copied. Consolidate the project again.");
  }
  record->source_video_path = copy;
  record->consolidated = true;
  record->modified_at = utc_now(std::chrono::system_clock::now());
  // The session's record goes first: if this write fails, the saved file is untouched; if the next
  // one fails, the session already uses the copy.
  if (auto written = write_project_file(record_file, *record); !written) return std::move(written).take_error();
  if (saved_file) return write_project_file(*saved_file, *record);
  return base::ok();
}

base::Result<void> set_source_video_path(const fs::path& cache_folder, const fs::path& path) {
  if (!metadata_readable(cache_folder)) {
    return base::fail("Project cache folder is missing: " + path_text(cache_folder) +
                      ". Recreate the project from Home and try again.");
  }
  if (!metadata_readable(path)) {
    return base::fail("Source video file is missing: " + path_text(path) + ". Did you move or delete it after import?");
  }
  const fs::path record_file = project_file_in(cache_folder);
  RecordLocks locks;
  locks.add(record_file);
  // Read under the lock, so a change another writer has just finished is kept, not overwritten
  // from an older reading.
  auto record = read_project_file(record_file);
  if (!record) return std::move(record).take_error();
  record->source_video_path = path;
  record->modified_at = utc_now(std::chrono::system_clock::now());
  return write_project_file(record_file, *record);
}

}  // namespace projects
