/*
 * Walks a folder through directory descriptors, depth first, and deletes abandoned temporary
 * files. sweep_stale_temporaries opens the root for sweep_folder, which filters entries by type
 * and name and hands the matches to remove_leftover. One TemporarySweep collects the counts across
 * the whole recursion, and an entry that fails is skipped silently.
 */
#include "platform/temp_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/temp_files.h"
#include "platform/file_tree.h"

namespace platform {
namespace {

// The root is level 0, so folders down to level 16 are swept; each level keeps its descriptor open
// while deeper ones run.
constexpr int kMaxSweepDepth = 16;

// Removes the temporary file `name` (found as `found`) when its writer's lock is free, under that lock, and
// only while the name still leads to the file that was locked.
bool remove_leftover(int folder_fd, const std::string& name, const struct stat& found) {
  // The name may have changed hands since the stat: O_NOFOLLOW refuses a link, and O_NONBLOCK
  // keeps a FIFO from blocking the open.
  const int fd = ::openat(folder_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat opened {};
  struct stat now {};
  // The order matters: the name is looked up again only once the lock is held, since another file
  // could have taken it before then.
  const bool removed = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_dev == found.st_dev &&
                       opened.st_ino == found.st_ino && base::try_lock_temporary(fd) &&
                       ::fstatat(folder_fd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
                       now.st_dev == opened.st_dev && now.st_ino == opened.st_ino &&
                       ::unlinkat(folder_fd, name.c_str(), 0) == 0;
  ::close(fd);
  return removed;
}

void sweep_folder(int folder_fd, SweepDepth depth, std::string_view target_name, int level, TemporarySweep& sweep) {
  std::vector<std::string> names;
  (void)list_folder_names(folder_fd, names);  // what could be read is swept
  for (const auto& name : names) {
    struct stat info {};
    if (::fstatat(folder_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      if (depth != SweepDepth::WholeTree || level >= kMaxSweepDepth) continue;
      const int sub = ::openat(folder_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) continue;
      sweep_folder(sub, depth, target_name, level + 1, sweep);
      ::close(sub);
      continue;
    }
    if (!S_ISREG(info.st_mode)) continue;
    // An empty target accepts temporary files of every target.
    if (target_name.empty() ? !base::is_temporary_name(name) : !base::is_temporary_name_of(name, target_name)) continue;
    if (remove_leftover(folder_fd, name, info)) {
      sweep.files_removed += 1;
      sweep.bytes_freed += static_cast<std::uint64_t>(info.st_size);
    }
  }
}

}  // namespace

TemporarySweep sweep_stale_temporaries(const std::filesystem::path& folder, SweepDepth depth,
                                       std::string_view target_name) {
  TemporarySweep sweep;
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return sweep;
  sweep_folder(fd, depth, target_name, 0, sweep);
  ::close(fd);
  return sweep;
}

}  // namespace platform
