// The recent-projects list (recent-projects.json), most recently opened first. Written pretty through
// write_json_atomic; read with read_json<RecentsList> or read_json_file. Any thread; plain values.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "model/date_time.h"
#include "model/record.h"

namespace model {

struct RecentProject {
  std::filesystem::path path;  // the saved project file
  std::string name;            // shown for the project
  DateTime last_opened_at;
  std::optional<std::filesystem::path> thumbnail_path;

  static constexpr std::string_view kRecordName = "RecentProject";
  static constexpr auto json_fields() {
    return std::tuple{field("path", &RecentProject::path), field("name", &RecentProject::name),
                      field("last_opened_at", &RecentProject::last_opened_at),
                      field("thumbnail_path", &RecentProject::thumbnail_path)};
  }
  friend bool operator==(const RecentProject&, const RecentProject&) = default;
};

struct RecentsList {
  std::vector<RecentProject> projects;

  static constexpr std::string_view kRecordName = "RecentsList";
  static constexpr auto json_fields() { return std::tuple{field("projects", &RecentsList::projects)}; }
  friend bool operator==(const RecentsList&, const RecentsList&) = default;
};

}  // namespace model
