// Scratch folders: one private folder per piece of work (a worker and every program it starts put their temporary
// files there, through TMPDIR), removed when the work has ended by any path, and swept at start when the
// application that made it was itself ended before it could remove it.
//
// A scratch folder lies directly in a parent folder (the shared temporary folder) and is named
// "{prefix}{32 hex digits}": a fixed prefix and 128 random bits, so that no folder a person named has that name.
// It is made by this user with mode 0700, never through a link, and holds a file ".lock" on which its maker keeps
// an advisory lock (flock) from the folder's creation until it has been removed. So a folder of exactly that
// form, a real folder of this user, private, whose ".lock" is a regular file whose lock can be taken now, was left
// by a maker that is gone, whatever process-id namespace that maker ran in. The sweep removes such a folder while
// it holds that lock. A folder of that form and mode 0700 without any ".lock" was left by a maker that is gone
// too: a folder gets its lock file as it is made and loses it only as the folder itself goes, and a removal that
// something still writing defeats puts the lock file back. The sweep makes the lock file of such a folder itself
// (never one that a maker made meanwhile), takes its lock and removes it. A folder in use, and a folder of any
// other name or kind (a person's look-alike, a link, one not private, one whose lock file is a link or a folder,
// the worker's own names of earlier versions), is never touched.
//
// Any thread; blocking file-system calls.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/result.h"

namespace platform {

inline constexpr std::string_view kScratchLockName = ".lock";

// True when `name` has exactly the form "{prefix}{32 lower-case hex digits}".
bool is_scratch_folder_name(std::string_view name, std::string_view prefix);

class ScratchFolder {
 public:
  // Makes a fresh scratch folder in `parent` (which must exist). Error: the system's text
  // ("Permission denied (os error 13)").
  static base::Result<ScratchFolder> create(const std::filesystem::path& parent, std::string_view prefix);

  ScratchFolder(ScratchFolder&& other) noexcept;
  ScratchFolder& operator=(ScratchFolder&& other) noexcept;
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  // Removes the folder (remove()) and lets its lock go.
  ~ScratchFolder();

  const std::filesystem::path& path() const { return path_; }
  // Removes everything in the folder, then its lock file and the folder itself; the lock stays held until this
  // object goes away. What a process still writing put back after a few rounds stays, with a lock file, for the
  // sweep. End the processes given the folder first. Error: the first failure of the last round.
  std::error_code remove();

 private:
  ScratchFolder(std::filesystem::path path, int lock_fd) : path_(std::move(path)), lock_fd_(lock_fd) {}

  std::filesystem::path path_;
  int lock_fd_ = -1;  // holds the lock
};

// What ScratchFolder::remove does, for a folder that this process made and still holds (named by its path()),
// from a thread other than the one that owns it: the application's end, after it has ended the work.
std::error_code remove_scratch_folder(const std::filesystem::path& folder);

struct ScratchSweep {
  std::uint64_t folders_removed = 0;
  std::uint64_t bytes_freed = 0;
};
// Removes the scratch folders named with `prefix` in `parent` whose maker is gone (see above), calling
// `before_removal` (when set) with each one's path, its lock held, before it is removed. Never fails: what cannot
// be read or removed stays.
ScratchSweep sweep_stale_scratch_folders(const std::filesystem::path& parent, std::string_view prefix,
                                         const std::function<void(const std::filesystem::path&)>& before_removal = {});

}  // namespace platform
