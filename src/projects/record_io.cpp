/*
 * Gives the project code one place for reading and writing its record files, passing the JSON work
 * to the model's store, and for turning times into text. RecordLocks gathers the path locks one
 * operation needs and holds them until it is destroyed, so it must outlive the read and the write
 * it covers.
 */
#include "projects/record_io.h"

#include <vector>

#include "model/json_store.h"

namespace projects {

namespace fs = std::filesystem;

base::Result<Project> read_project_file(const fs::path& path) { return model::read_json_file<Project>(path); }

base::Result<void> write_project_file(const fs::path& path, const Project& project) {
  return model::write_json_atomic(path, project);
}

base::Result<RecentsList> read_recents_file(const fs::path& path) { return model::read_json_file<RecentsList>(path); }

base::Result<void> write_recents_file(const fs::path& path, const RecentsList& list) {
  return model::write_json_atomic(path, list);
}

base::Result<std::vector<ClipsJsonEntry>> parse_clips_json(std::string_view text) {
  return model::read_json<std::vector<ClipsJsonEntry>>(text);
}

// A segment that cannot be converted becomes a null value, so callers get no error to check.
model::JsonValue segment_to_json(const ClipSegment& segment) {
  auto value = model::to_json_value(segment);
  return value.ok() ? std::move(value).value() : model::JsonValue();
}

DateTime utc_now(std::chrono::system_clock::time_point now) { return DateTime::from_time_point(now); }

std::chrono::system_clock::time_point to_system_time(const DateTime& time) { return time.time_point(); }

std::string file_time_text(const DateTime& time) { return model::format_rfc3339(time); }

// Swaps the closing "Z" for the numeric offset: "10:00:00Z" ends up as "10:00:00+00:00".
std::string offset_time_text(const DateTime& time) {
  std::string text = model::format_rfc3339(time);
  if (!text.empty() && text.back() == 'Z') text.pop_back();
  return text + "+00:00";
}

struct RecordLocks::Held {
  std::vector<fs::path> paths;
  std::vector<model::PathLock> locks;
};

RecordLocks::RecordLocks() : held_(std::make_unique<Held>()) {}

RecordLocks::~RecordLocks() {
  while (!held_->locks.empty()) held_->locks.pop_back();  // release in reverse order of taking
}

void RecordLocks::add(const fs::path& path) {
  // Adding a file again, even under another spelling or through a link, takes no second lock.
  // equivalent needs the files to exist; for ones not yet written only equal paths are recognised.
  for (const auto& held : held_->paths) {
    std::error_code ec;
    if (held == path || fs::equivalent(held, path, ec)) return;
  }
  held_->locks.push_back(model::lock_path(path));
  held_->paths.push_back(path);
}

}  // namespace projects
