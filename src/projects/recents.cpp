/*
 * Keeps the recent-projects list by reading the whole file, changing the entries in memory and
 * writing them back. The operations that write take the file's lock before they read and hold it
 * until they return, so the list they write is based on the one they read. Entries are matched by
 * path components, not raw text, which lets different spellings of one path replace each other.
 * recent_projects_json works only on the entries it is given and touches no file.
 */
#include "projects/recents.h"

#include <cctype>

#include "base/temp_files.h"
#include "base/text.h"
#include "platform/folders.h"
#include "projects/roots.h"

namespace projects {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kInvalidPathText = "path contains invalid UTF-8 characters";

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_drive_prefix(std::string_view component) {
  return component.size() == 2 && component[1] == ':' && std::isalpha(static_cast<unsigned char>(component[0]));
}

// The root ("/" at the start, or right after a drive prefix) is a component of its own, so /a and a, or C:\a
// and C:a, are different paths.
constexpr std::string_view kRootComponent = "/";

// Some results: "c:\a" gives "C:", "/", "a"; "C:a" stays one component, as a drive prefix must be
// exactly two characters; "./a" gives ".", "a"; "/a//b/" gives "/", "a", "b". ".." is kept as it
// stands, so "a/../b" does not equal "b". Nothing is looked up on disk.
std::vector<std::string> path_components(std::string_view path) {
  std::vector<std::string> parts;
  const bool relative = path.empty() || !is_separator(path.front());
  if (!relative) parts.emplace_back(kRootComponent);
  size_t start = 0;
  bool first = true;
  // Running until start passes the size lets the last component be handled in the loop as well; an
  // empty path makes one pass and yields no components.
  while (start <= path.size()) {
    size_t end = start;
    while (end < path.size() && !is_separator(path[end])) ++end;
    std::string part(path.substr(start, end - start));
    const bool keep_dot = first && relative && part == ".";
    if (!part.empty() && (part != "." || keep_dot)) {
      const bool drive = first && is_drive_prefix(part);
      if (drive) part[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(part[0])));
      parts.push_back(std::move(part));
      // The separator that ended the drive is the root, so it is added here; a bare "C:" has none
      // and gets no root.
      if (drive && end < path.size()) parts.emplace_back(kRootComponent);
    }
    first = false;
    start = end + 1;
  }
  return parts;
}

// Removes every match, not just the first, so duplicates already in the file go too.
void drop_same_path(std::vector<RecentProject>& entries, const fs::path& path) {
  std::erase_if(entries,
                [&](const RecentProject& entry) { return same_project_path(entry.path.native(), path.native()); });
}

base::Result<void> write_list(const fs::path& file, std::vector<RecentProject> entries) {
  RecentsList list;
  list.projects = std::move(entries);
  return write_recents_file(file, list);
}

std::vector<RecentProject> read_entries(const base::Result<fs::path>& file) {
  if (!file) return {};
  auto list = read_recents_file(*file);
  if (!list) return {};
  return std::move(list->projects);
}

}  // namespace

bool same_project_path(std::string_view a, std::string_view b) { return path_components(a) == path_components(b); }

base::Result<fs::path> recent_projects_path() {
  auto base = application_data_root();
  if (!base) return std::move(base).take_error();
  return *base / "recent-projects.json";
}

// Takes no lock, so another writer may replace the list straight afterwards. Code that writes its
// result back has to lock before reading, as touch_recent_project does.
std::vector<RecentProject> read_recent_projects_file() { return read_entries(recent_projects_path()); }

std::vector<RecentProject> load_recent_projects() {
  const auto file = recent_projects_path();
  if (!file) return {};
  RecordLocks locks;
  locks.add(*file);
  std::vector<RecentProject> entries = read_entries(file);
  std::vector<RecentProject> kept;
  for (auto& entry : entries) {
    std::error_code ec;
    if (fs::exists(entry.path, ec)) kept.push_back(std::move(entry));
  }
  // Moving entries out leaves the size of the old vector unchanged, so the sizes differ only if
  // something was dropped. The outcome of the rewrite is ignored, since the returned list is right
  // either way.
  if (kept.size() != entries.size()) {
    std::error_code ec;
    ec = base::create_private_directories(file->parent_path());
    (void)write_list(*file, kept);
  }
  return kept;
}

base::Result<void> touch_recent_project(const fs::path& path, const std::string& name,
                                        const std::optional<fs::path>& thumbnail,
                                        std::chrono::system_clock::time_point now) {
  const auto file = recent_projects_path();
  if (!file) return base::fail(file.error());
  RecordLocks locks;
  locks.add(*file);
  std::vector<RecentProject> entries = read_entries(file);
  // The old entry goes before the new one is added, so reopening a project in a full list of ten
  // keeps all ten, while a new project makes eleven and pushes out the last.
  drop_same_path(entries, path);
  entries.insert(entries.begin(), RecentProject{path, name, utc_now(now), thumbnail});
  if (entries.size() > kMaxRecentProjects) entries.resize(kMaxRecentProjects);
  std::error_code ec;
  ec = base::create_private_directories(file->parent_path());
  if (ec) return base::fail(base::os_error_text(ec));
  return write_list(*file, std::move(entries));
}

base::Result<void> remove_recent_entry(const fs::path& path) {
  const auto file = recent_projects_path();
  if (!file) return base::fail(file.error());
  RecordLocks locks;
  locks.add(*file);
  std::vector<RecentProject> entries = read_entries(file);
  drop_same_path(entries, path);
  return write_list(*file, std::move(entries));
}

// JSON text must be valid UTF-8, so a single path that is not fails the whole reply and no partial
// list is returned.
base::Result<model::JsonValue> recent_projects_json(const std::vector<RecentProject>& entries) {
  model::JsonValue list = model::JsonValue::array();
  for (const auto& entry : entries) {
    if (!base::is_valid_utf8(entry.path.native())) return base::fail(std::string(kInvalidPathText));
    model::JsonValue item = model::JsonValue::object();
    item.set("path", entry.path.native());
    item.set("name", entry.name);
    item.set("last_opened_at", offset_time_text(entry.last_opened_at));
    if (entry.thumbnail_path) {
      if (!base::is_valid_utf8(entry.thumbnail_path->native())) return base::fail(std::string(kInvalidPathText));
      item.set("thumbnail_path", entry.thumbnail_path->native());
    } else {
      item.set("thumbnail_path", nullptr);
    }
    list.push_back(std::move(item));
  }
  return list;
}

}  // namespace projects
