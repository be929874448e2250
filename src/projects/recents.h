// The recent-projects list: at most ten saved project files, newest first, in recent-projects.json beside
// the recovery root. The file is the only state: every operation reads it afresh and writes it whole, under
// the file's lock, so overlapping updates never lose each other's entries.
// Blocking file access; call from a command or pool thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "model/json.h"
#include "projects/record_io.h"

namespace projects {

inline constexpr size_t kMaxRecentProjects = 10;

// <base>/Reelvane/recent-projects.json (base as for the recovery root). Error: "no LOCALAPPDATA".
base::Result<std::filesystem::path> recent_projects_path();

// The entries as stored; a missing, unreadable or malformed file reads as an empty list, silently.
std::vector<RecentProject> read_recent_projects_file();
// The entries whose file (or folder) still exists; rewrites the file when it dropped any.
std::vector<RecentProject> load_recent_projects();
// Puts `path` at the front with the time `now`, dropping its earlier entry and anything past the tenth.
base::Result<void> touch_recent_project(const std::filesystem::path& path, const std::string& name,
                                        const std::optional<std::filesystem::path>& thumbnail,
                                        std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
// Drops every entry of `path` and writes the list (also when nothing was dropped).
base::Result<void> remove_recent_entry(const std::filesystem::path& path);

// Two entry paths name the same project when their components match: split at "/" and "\", empty components
// and "." (except leading a relative path) ignored, the root a component of its own (so /a and a differ), a
// drive prefix compared without letter case, everything else byte for byte.
bool same_project_path(std::string_view a, std::string_view b);

// The `list_recent_projects` reply: [{path, name, last_opened_at (offset form), thumbnail_path}...].
base::Result<model::JsonValue> recent_projects_json(const std::vector<RecentProject>& entries);

}  // namespace projects
