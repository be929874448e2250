// The project record: the content of project.json in a project's session folder and of a saved project file.
// new_project builds a fresh one; write_project_json stores one. Reading one is
// read_json_file<Project>(path) (model/json_store.h). Any thread; records are plain values.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "base/result.h"
#include "model/date_time.h"
#include "model/record.h"

namespace model {

struct Project {
  std::string version;     // "1.0" for new projects; any text reads
  std::string project_id;  // random UUID v4, 36 lower-case characters; names the session folder
  bool untitled = true;    // true until first saved under a name of its own
  DateTime created_at;
  DateTime modified_at;  // last change: edit-data writes and saves set it
  DateTime last_opened_at;
  std::optional<std::filesystem::path> source_video_path;
  bool consolidated = false;                        // the source video was copied into the session folder as source.mp4
  std::optional<std::string> last_completed_phase;  // carried unchanged

  static constexpr std::string_view kRecordName = "Project";
  static constexpr auto json_fields() {
    return std::tuple{field("version", &Project::version),
                      field("project_id", &Project::project_id),
                      field("untitled", &Project::untitled),
                      field("created_at", &Project::created_at),
                      field("modified_at", &Project::modified_at),
                      field("last_opened_at", &Project::last_opened_at),
                      field("source_video_path", &Project::source_video_path),
                      field("consolidated", &Project::consolidated),
                      field("last_completed_phase", &Project::last_completed_phase)};
  }
  friend bool operator==(const Project&, const Project&) = default;
};

// A fresh untitled project: version "1.0", a new random project id, the three times equal to now (UTC), no
// source video, not consolidated, no phase. Touches no file. The identity comes from the operating system's
// random source; if that source cannot deliver, throws std::system_error (there is no predictable fallback).
Project new_project();

// The name of a project's record file inside its folder.
inline constexpr std::string_view kProjectFileName = "project.json";

// Writes `project` as `folder`/project.json with write_json_atomic and returns its result unchanged.
// Callers doing a read-modify-write of project.json hold lock_path(folder / "project.json") around it.
base::Result<void> write_project_json(const std::filesystem::path& folder, const Project& project);

// True for a plain UUID text: 36 characters, hexadecimal digits in groups of 8, 4, 4, 4 and 12 joined by
// hyphens (either case). Nothing else (no separators, dots or blanks) passes.
bool is_plain_uuid(std::string_view text);

}  // namespace model
