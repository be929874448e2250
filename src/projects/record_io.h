// How this subsystem reads and writes its records: the project record (project.json and saved project
// files), the recent-projects list and the entries of clips.json, through the application's JSON store, and
// the per-path lock that every read-modify-write of one of those files holds.
// Any thread; blocking file access.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "model/json.h"
#include "model/records_clip.h"
#include "model/records_project.h"
#include "model/records_recent.h"

namespace projects {

using model::ClipSegment;
using model::ClipsJsonEntry;
using model::DateTime;
using model::new_project;
using model::Project;
using model::RecentProject;
using model::RecentsList;

base::Result<Project> read_project_file(const std::filesystem::path& path);
base::Result<void> write_project_file(const std::filesystem::path& path, const Project& project);
base::Result<RecentsList> read_recents_file(const std::filesystem::path& path);
base::Result<void> write_recents_file(const std::filesystem::path& path, const RecentsList& list);
// clips.json text as a list of entries; error: the JSON reader's text.
base::Result<std::vector<ClipsJsonEntry>> parse_clips_json(std::string_view text);
model::JsonValue segment_to_json(const ClipSegment& segment);

DateTime utc_now(std::chrono::system_clock::time_point now);
std::chrono::system_clock::time_point to_system_time(const DateTime& time);
// RFC 3339 in UTC ending in "Z" (the form of files) and ending in "+00:00" (the form of replies).
std::string file_time_text(const DateTime& time);
std::string offset_time_text(const DateTime& time);
inline std::chrono::system_clock::time_point modified_time(const Project& project) {
  return to_system_time(project.modified_at);
}

// Holds the process-wide per-path locks of the files that one read-modify-write touches (a saved project
// file, a session's project.json, the recent list), released when destroyed. Callers add paths in one fixed
// order (saved file, then project.json, then the recent list), so two holders never wait for each other; a
// path that names a file already held (the same file reached by another name) is not locked twice.
class RecordLocks {
 public:
  RecordLocks();
  ~RecordLocks();
  RecordLocks(const RecordLocks&) = delete;
  RecordLocks& operator=(const RecordLocks&) = delete;

  void add(const std::filesystem::path& path);

 private:
  struct Held;
  std::unique_ptr<Held> held_;
};

}  // namespace projects
