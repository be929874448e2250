#include "platform/scratch_folders.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "base/temp_files.h"
#include "base/text.h"
#include "platform/file_tree.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

constexpr int kCreateAttempts = 100;
constexpr int kRemoveRounds = 3;
constexpr int kMaxSizeDepth = 32;

// Names in the open folder `fd`; none where it cannot be read.
std::vector<std::string> list_names(int fd) {
  std::vector<std::string> names;
  (void)list_folder_names(fd, names);
  return names;
}

// Total size of the regular files below the open folder `fd`, links not followed.
std::uint64_t tree_bytes(int fd, int level) {
  std::uint64_t total = 0;
  for (const auto& name : list_names(fd)) {
    struct stat info {};
    if (::fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(info.st_mode)) {
      total += static_cast<std::uint64_t>(info.st_size);
    } else if (S_ISDIR(info.st_mode) && level < kMaxSizeDepth) {
      const int sub = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) continue;
      total += tree_bytes(sub, level + 1);
      ::close(sub);
    }
  }
  return total;
}

// Puts a lock file back into `folder` when it has none: a folder that outlived its removal keeps the form that
// the sweep recognises.
void restore_lock_file(const fs::path& folder) {
  const int fd = ::open((folder / kScratchLockName).c_str(),
                        O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
}

// Removes the folder `folder` (a scratch folder whose lock the caller holds): everything but the lock file, in
// rounds while something comes back, then the lock file and the folder. When something still writing put an entry
// back after the lock file went, the lock file is made again, so the folder is never left without one.
std::error_code remove_locked_folder(const fs::path& folder) {
  std::error_code error;
  for (int round = 0; round < kRemoveRounds; ++round) {
    error = {};
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? std::error_code() : std::error_code(errno, std::generic_category());
    const std::vector<std::string> names = list_names(fd);
    ::close(fd);
    bool others = false;
    for (const auto& name : names) {
      if (name == kScratchLockName) continue;
      others = true;
      if (const auto failed = remove_tree_at(folder, name); failed && !error) error = failed;
    }
    if (error) continue;
    if (others) continue;  // list again: a process that was still ending may have written meanwhile
    if (::unlink((folder / kScratchLockName).c_str()) != 0 && errno != ENOENT) {
      return std::error_code(errno, std::generic_category());
    }
    if (::rmdir(folder.c_str()) == 0 || errno == ENOENT) return {};
    error = std::error_code(errno, std::generic_category());
    restore_lock_file(folder);
    if (error != std::errc::directory_not_empty) return error;
  }
  return error ? error : std::make_error_code(std::errc::directory_not_empty);
}

// The lock file of the folder open as `folder_fd`, opened; -1 when there is none. A folder of the scratch form
// and mode 0700 that has no lock file was left by a maker that is gone (a folder being made gets its lock file at
// once, and one being removed loses it only at the very end): with `may_make`, the sweep then makes the lock file
// itself (never taking one that a maker made meanwhile) and takes the folder like any other.
int open_lock_file(int folder_fd, bool may_make) {
  const std::string name(kScratchLockName);
  const int fd = ::openat(folder_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0 || errno != ENOENT || !may_make) return fd;
  const int made = ::openat(folder_fd, name.c_str(),
                            O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
  if (made >= 0 || errno != EEXIST) return made;
  return ::openat(folder_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

}  // namespace

bool is_scratch_folder_name(std::string_view name, std::string_view prefix) {
  return !prefix.empty() && name.starts_with(prefix) &&
         base::is_lower_hex(name.substr(prefix.size()), base::kUniqueHexDigits);
}

base::Result<ScratchFolder> ScratchFolder::create(const fs::path& parent, std::string_view prefix) {
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    fs::path folder = parent / fmt::format("{}{}", prefix, base::unique_hex_digits());
    if (::mkdir(folder.c_str(), 0700) != 0) {
      if (errno == EEXIST || errno == EINTR) continue;
      return base::fail(base::os_error_text(errno));
    }
    const fs::path lock_path = folder / kScratchLockName;
    const int lock_fd =
        ::open(lock_path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (lock_fd < 0) {
      const int error = errno;
      ::rmdir(folder.c_str());
      if (error == ENOENT || error == EEXIST) continue;
      return base::fail(base::os_error_text(error));
    }
    // A sweep may have taken the new folder between the lock file's creation and the lock: then the lock file is
    // gone (or is no longer this one), and the work takes another folder. Where the file system has no locks,
    // the folder is used unlocked: a sweep cannot lock it there either, so it never takes it.
    const bool locked = base::lock_exclusive(lock_fd, base::LockWait::Wait);
    struct stat held {};
    struct stat named {};
    const bool ours = ::fstat(lock_fd, &held) == 0 && held.st_nlink > 0 &&
                      (!locked || (::lstat(lock_path.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
                                   named.st_ino == held.st_ino));
    if (ours) return ScratchFolder(std::move(folder), lock_fd);
    ::close(lock_fd);
  }
  return base::fail(base::os_error_text(EEXIST));
}

ScratchFolder::ScratchFolder(ScratchFolder&& other) noexcept : path_(std::move(other.path_)), lock_fd_(other.lock_fd_) {
  other.path_.clear();
  other.lock_fd_ = -1;
}

ScratchFolder& ScratchFolder::operator=(ScratchFolder&& other) noexcept {
  if (this != &other) {
    (void)remove();
    if (lock_fd_ >= 0) ::close(lock_fd_);
    path_ = std::move(other.path_);
    lock_fd_ = other.lock_fd_;
    other.path_.clear();
    other.lock_fd_ = -1;
  }
  return *this;
}

ScratchFolder::~ScratchFolder() {
  (void)remove();
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

std::error_code ScratchFolder::remove() {
  if (path_.empty()) return {};
  return remove_locked_folder(path_);
}

std::error_code remove_scratch_folder(const fs::path& folder) { return remove_locked_folder(folder); }

ScratchSweep sweep_stale_scratch_folders(const fs::path& parent, std::string_view prefix,
                                         const std::function<void(const fs::path&)>& before_removal) {
  ScratchSweep sweep;
  const int parent_fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent_fd < 0) return sweep;
  for (const auto& name : list_names(parent_fd)) {
    if (!is_scratch_folder_name(name, prefix)) continue;
    struct stat found {};
    if (::fstatat(parent_fd, name.c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(found.st_mode) ||
        found.st_uid != ::geteuid() || (found.st_mode & 0077) != 0) {
      continue;
    }
    const int folder_fd = ::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder_fd < 0) continue;
    struct stat opened {};
    struct stat lock_info {};
    const int lock_fd =
        ::fstat(folder_fd, &opened) == 0 && opened.st_dev == found.st_dev && opened.st_ino == found.st_ino
            ? open_lock_file(folder_fd, (opened.st_mode & 07777) == 0700 && opened.st_uid == ::geteuid())
            : -1;
    const bool stale = lock_fd >= 0 && ::fstat(lock_fd, &lock_info) == 0 && S_ISREG(lock_info.st_mode) &&
                       lock_info.st_uid == ::geteuid() && base::lock_exclusive(lock_fd, base::LockWait::DontWait);
    if (stale) {
      if (before_removal) before_removal(parent / name);
      const std::uint64_t bytes = tree_bytes(folder_fd, 0);
      if (!remove_locked_folder(parent / name)) {
        sweep.folders_removed += 1;
        sweep.bytes_freed += bytes;
      }
    }
    if (lock_fd >= 0) ::close(lock_fd);
    ::close(folder_fd);
  }
  ::close(parent_fd);
  return sweep;
}

}  // namespace platform
