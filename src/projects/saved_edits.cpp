#include "projects/saved_edits.h"

#include <cerrno>
#include <cstdio>
#include <optional>
#include <set>
#include <string>

#include "base/temp_files.h"
#include "base/text.h"
#include "projects/file_copy.h"
#include "projects/markers.h"

namespace projects {
namespace {

namespace fs = std::filesystem;

fs::path saved_folder(const fs::path& session) { return session / std::string(kSavedEditsFolderName); }
fs::path staged_folder(const fs::path& session) { return session / (std::string(kSavedEditsFolderName) + ".new"); }
fs::path old_folder(const fs::path& session) { return session / (std::string(kSavedEditsFolderName) + ".old"); }

bool exists_no_follow(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

base::Result<void> failed(const std::error_code& error) { return base::fail(base::os_error_text(error)); }

std::error_code rename_entry(const fs::path& from, const fs::path& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return {errno, std::generic_category()};
  return {};
}

// The edit files of `folder`: its regular files whose names do not start with ".". A missing folder has none.
base::Result<std::set<std::string>> edit_files_in(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  fs::directory_iterator entries(folder, ec);
  if (ec == std::errc::no_such_file_or_directory) return names;
  if (ec) return base::fail(base::os_error_text(ec));
  for (const fs::directory_entry& entry : entries) {
    const std::string name = entry.path().filename().native();
    if (name.starts_with('.') || !entry.is_regular_file(ec) || entry.is_symlink(ec)) continue;
    names.insert(name);
  }
  return names;
}

// Copies the edit files of `from` into `to` (made when there is any), replacing those of the same name.
base::Result<std::set<std::string>> copy_edit_files(const fs::path& from, const fs::path& to) {
  auto names = edit_files_in(from);
  if (!names) return names;
  if (names->empty()) return names;
  if (auto ec = base::create_private_directories(to)) return base::fail(base::os_error_text(ec));
  for (const std::string& name : *names) {
    if (auto copied = copy_file_replacing(from / name, to / name); !copied) return base::fail(copied.error());
  }
  return names;
}

// The whole saved state of `session`, or nullopt when it has none. A save that an end cut short between its two
// renames left the previous state as `saved-edits.old`: it takes its place again. A state set aside by a finished
// save is removed.
base::Result<std::optional<fs::path>> found_saved_state(const fs::path& session) {
  const fs::path saved = saved_folder(session);
  const fs::path old = old_folder(session);
  if (exists_no_follow(saved)) {
    if (exists_no_follow(old)) (void)remove_folder_tree(old);
    return std::optional<fs::path>(saved);
  }
  if (!exists_no_follow(old)) return std::optional<fs::path>();
  if (auto ec = rename_entry(old, saved)) return base::fail(base::os_error_text(ec));
  return std::optional<fs::path>(saved);
}

}  // namespace

bool has_saved_edits(const fs::path& session) {
  return exists_no_follow(saved_folder(session)) || exists_no_follow(old_folder(session));
}

base::Result<void> keep_saved_edits(const fs::path& session) {
  auto found = found_saved_state(session);
  if (!found) return base::fail(found.error());
  const fs::path staged = staged_folder(session);
  // What a save cut short before its renames left is no state of anything.
  if (exists_no_follow(staged)) {
    if (auto ec = remove_folder_tree(staged)) return failed(ec);
  }
  if (auto ec = base::create_private_directories(staged)) return failed(ec);
  for (const std::string_view kind : kEditFolderNames) {
    const std::string name(kind);
    if (auto copied = copy_edit_files(session / name, staged / name); !copied) return base::fail(copied.error());
  }
  const fs::path saved = saved_folder(session);
  const fs::path old = old_folder(session);
  if (*found) {
    if (auto ec = rename_entry(saved, old)) return failed(ec);
  }
  if (auto ec = rename_entry(staged, saved)) {
    // The previous state goes back to its place; were that to fail too, the next use finds it set aside.
    if (*found) (void)rename_entry(old, saved);
    return failed(ec);
  }
  if (*found) (void)remove_folder_tree(old);
  return base::ok();
}

base::Result<void> restore_saved_edits(const fs::path& session) {
  auto found = found_saved_state(session);
  if (!found) return base::fail(found.error());
  if (!*found) return base::ok();
  for (const std::string_view kind : kEditFolderNames) {
    const std::string name(kind);
    const fs::path live = session / name;
    auto kept = copy_edit_files(**found / name, live);
    if (!kept) return base::fail(kept.error());
    auto present = edit_files_in(live);
    if (!present) return base::fail(present.error());
    for (const std::string& file : *present) {
      if (kept->contains(file)) continue;
      std::error_code ec;
      fs::remove(live / file, ec);
      if (ec) return failed(ec);
    }
  }
  return base::ok();
}

}  // namespace projects
