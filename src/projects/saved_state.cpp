#include "projects/saved_state.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <optional>
#include <system_error>

#include "base/log.h"
#include "base/random_source.h"
#include "base/temp_files.h"
#include "base/text.h"
#include "model/edit_data.h"
#include "projects/file_copy.h"
#include "projects/markers.h"
#include "projects/roots.h"

namespace projects {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kBuildingPrefix = ".building-";

fs::path states_folder(const fs::path& session) { return session / std::string(kSavedStateFolderName); }

std::error_code errno_code() { return {errno, std::generic_category()}; }

// The edit files of `folder` by name, with their inode numbers: its regular files whose names do not start with "."
// (the temporaries of writes under way are hidden). A missing folder has none. Read from the folder's entries alone.
base::Result<std::map<std::string, ino_t>> edit_files_in(const fs::path& folder) {
  std::map<std::string, ino_t> files;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    if (errno == ENOENT) return files;
    return base::fail(base::os_error_text(errno_code()));
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name.starts_with('.')) continue;
    bool regular = entry->d_type == DT_REG;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat info {};
      regular = ::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode);
    }
    if (regular) files.emplace(name, entry->d_ino);
  }
  ::closedir(dir);
  return files;
}

// Gives `to` the content of `from`: a hard link where the file system has them, else a whole copy.
base::Result<void> link_or_copy(const fs::path& from, const fs::path& to) {
  if (::link(from.c_str(), to.c_str()) == 0) return base::ok();
  const int error = errno;
  if (error != EXDEV && error != EPERM && error != EMLINK && error != ENOTSUP && error != ENOSYS) {
    return base::fail(base::os_error_text(std::error_code(error, std::generic_category())));
  }
  auto copied = copy_file_replacing(from, to);
  if (!copied) return base::fail(copied.error());
  return base::ok();
}

// Makes the edit files of the folder `to` those of `from`, file for file (the same inode): a file that differs is
// linked beside its place under a hidden name and renamed over it, so a reader sees the old file or the new one; a
// file `from` has not got is removed; a file already the same is not touched. The folder is flushed when anything
// changed. Returns the system's text of the first failed step.
base::Result<void> match_edit_files(const fs::path& from, const fs::path& to) {
  auto wanted = edit_files_in(from);
  if (!wanted) return base::fail(wanted.error());
  auto present = edit_files_in(to);
  if (!present) return base::fail(present.error());
  bool changed = false;
  for (const auto& [file, inode] : *wanted) {
    const auto there = present->find(file);
    if (there != present->end() && there->second == inode) continue;
    if (!changed) {
      if (auto ec = base::create_private_directories(to)) return base::fail(base::os_error_text(ec));
    }
    changed = true;
    if (there == present->end()) {
      if (auto linked = link_or_copy(from / file, to / file); !linked) return linked;
      continue;
    }
    const fs::path staged = to / base::temporary_name(file);
    if (auto linked = link_or_copy(from / file, staged); !linked) return linked;
    if (std::rename(staged.c_str(), (to / file).c_str()) != 0) {
      const std::string cause = base::os_error_text(errno_code());
      (void)::unlink(staged.c_str());
      return base::fail(cause);
    }
  }
  for (const auto& [file, inode] : *present) {
    if (wanted->contains(file)) continue;
    if (::unlink((to / file).c_str()) != 0 && errno != ENOENT) return base::fail(base::os_error_text(errno_code()));
    changed = true;
  }
  if (changed) return flush_folder(to);
  return base::ok();
}

std::string kept_error(const fs::path& session, const std::string& cause) {
  return fmt::format("Could not keep the saved clip edits in {}: {}", path_text(states_folder(session)), cause);
}

// A saved state that no saved file names any more, which a new one may be made from: only the files that differ
// are then linked anew. None when there is no such state.
std::optional<std::string> reusable_state(const fs::path& states, const std::optional<model::DateTime>& current) {
  const std::string kept = current ? saved_state_name(*current) : std::string();
  std::error_code ec;
  for (fs::directory_iterator it(states, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().native();
    if (!name.starts_with('.') && name != kept) return name;
  }
  return std::nullopt;
}

// Makes the saved state of `stamp` from the edit folders under `source`: made whole under a hidden name (from a
// state no saved file names, when there is one, else from nothing), then put in place by one rename. On failure what
// was being made is removed. `current`: the stamp whose saved state must stay as it is.
base::Result<void> build_saved_state(const fs::path& session, const fs::path& source, const model::DateTime& stamp,
                                     const std::optional<model::DateTime>& current) {
  const fs::path states = states_folder(session);
  if (auto ec = base::create_private_directories(states))
    return base::fail(kept_error(session, base::os_error_text(ec)));
  auto bits = base::random_hex(8);
  if (!bits) return base::fail(kept_error(session, bits.error()));
  const fs::path building = states / (std::string(kBuildingPrefix) + *bits);
  const auto reused = reusable_state(states, current);
  const bool made =
      reused ? std::rename((states / *reused).c_str(), building.c_str()) == 0 : ::mkdir(building.c_str(), 0700) == 0;
  if (!made) return base::fail(kept_error(session, base::os_error_text(errno_code())));
  base::Result<void> built = base::ok();
  for (const std::string_view kind : model::kEditFolderNames) {
    const std::string name(kind);
    built = match_edit_files(source / name, building / name);
    if (!built) break;
  }
  if (built) built = flush_folder(building);
  if (built) {
    const fs::path target = states / saved_state_name(stamp);
    if (std::rename(building.c_str(), target.c_str()) != 0) built = base::fail(base::os_error_text(errno_code()));
  }
  if (built) built = flush_folder(states);
  if (!built) {
    (void)remove_folder_tree(building);
    return base::fail(kept_error(session, built.error()));
  }
  return base::ok();
}

}  // namespace

std::string saved_state_name(const model::DateTime& stamp) {
  return fmt::format("{}.{:09}", stamp.seconds, stamp.nanos);
}

model::DateTime fresh_save_stamp(const fs::path& session, model::DateTime now) {
  const fs::path states = states_folder(session);
  while (exists_no_follow(states / saved_state_name(now))) {
    if (++now.nanos == 1'000'000'000) {
      now.nanos = 0;
      ++now.seconds;
    }
  }
  return now;
}

base::Result<void> keep_saved_state(const fs::path& session, const model::DateTime& stamp,
                                    const std::optional<model::DateTime>& current) {
  return build_saved_state(session, session, stamp, current);
}

base::Result<void> find_or_make_saved_state(const fs::path& session, const model::DateTime& stamp) {
  if (exists_no_follow(states_folder(session) / saved_state_name(stamp))) return base::ok();
  // An earlier version's copy, or the one it had set aside while replacing it; else the edits as they stand.
  const fs::path legacy = session / std::string(kLegacySavedEditsName);
  const fs::path legacy_old = session / (std::string(kLegacySavedEditsName) + ".old");
  const fs::path source = exists_no_follow(legacy) ? legacy : exists_no_follow(legacy_old) ? legacy_old : session;
  return build_saved_state(session, source, stamp, stamp);
}

base::Result<void> restore_saved_state(const fs::path& session, const model::DateTime& stamp) {
  const fs::path state = states_folder(session) / saved_state_name(stamp);
  if (!exists_no_follow(state)) return base::ok();
  for (const std::string_view kind : model::kEditFolderNames) {
    const std::string name(kind);
    if (auto matched = match_edit_files(state / name, session / name); !matched) {
      return base::fail(
          fmt::format("Could not put the saved clip edits back in {}: {}", path_text(session), matched.error()));
    }
  }
  return base::ok();
}

void tidy_saved_states(const fs::path& session, const model::DateTime& stamp) {
  const std::string kept = saved_state_name(stamp);
  auto remove = [&](const fs::path& parent, const std::string& name) {
    if (auto ec = remove_folder_tree(parent / name); ec && ec != std::errc::no_such_file_or_directory) {
      base::append_log(base::kLogWarn, fmt::format("Could not remove an earlier saved state of the project ({}): {}",
                                                   path_text(parent / name), base::os_error_text(ec)));
    }
  };
  const fs::path states = states_folder(session);
  std::error_code ec;
  std::vector<std::string> others;
  bool one_spare = false;  // one earlier state stays, for the next Save to make its own from
  for (fs::directory_iterator it(states, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().native();
    if (name == kept) continue;
    if (!name.starts_with('.') && !one_spare) {
      one_spare = true;
      continue;
    }
    others.push_back(name);
  }
  for (const std::string& name : others) remove(states, name);
  // Copies for a Save As that an end cut short (session_copy.h).
  std::vector<std::string> copies;
  for (fs::directory_iterator it(session, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().native();
    if (name.starts_with(kCopyPrefix)) copies.push_back(name);
  }
  for (const std::string& name : copies) remove(session, name);
  for (const std::string_view suffix : {"", ".new", ".old"}) {
    const std::string name = std::string(kLegacySavedEditsName) + std::string(suffix);
    if (exists_no_follow(session / name)) remove(session, name);
  }
}

base::Result<void> flush_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return base::fail(base::os_error_text(errno_code()));
  const int synced = ::fsync(fd);
  const std::error_code error = synced == 0 ? std::error_code() : errno_code();
  ::close(fd);
  if (error) return base::fail(base::os_error_text(error));
  return base::ok();
}

}  // namespace projects
