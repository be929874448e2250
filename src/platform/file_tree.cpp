/*
 * Deletes one entry of a folder depth first, looking names up relative to folders already open.
 * remove_tree_at checks the name and opens the parent; remove_entry then lists each folder with
 * list_folder_names and removes the children before the folder itself.
 */
#include "platform/file_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace platform {
namespace {

std::error_code errno_code(int value) { return std::error_code(value, std::generic_category()); }

// Removes `name` in the folder `parent_fd`, below first when it is a folder (not a link).
std::error_code remove_entry(int parent_fd, const std::string& name) {
  struct stat info {};
  if (::fstatat(parent_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    // Something already gone is the wanted end state, so ENOENT counts as success here and in the
    // later steps.
    return errno == ENOENT ? std::error_code() : errno_code(errno);
  }
  if (!S_ISDIR(info.st_mode)) {
    if (::unlinkat(parent_fd, name.c_str(), 0) != 0 && errno != ENOENT) return errno_code(errno);
    return {};
  }
  // The entry may have become a link since fstatat; O_NOFOLLOW makes the open fail then. One
  // descriptor stays open per level of depth.
  const int fd = ::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? std::error_code() : errno_code(errno);
  std::vector<std::string> names;
  std::error_code first = list_folder_names(fd, names);
  for (const auto& child : names) {
    const std::error_code error = remove_entry(fd, child);
    if (error && !first) first = error;
  }
  ::close(fd);
  // When a child could not be removed this fails as not empty; keeping `first` preserves the
  // actual cause.
  if (::unlinkat(parent_fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT && !first) first = errno_code(errno);
  return first;
}

}  // namespace

std::error_code list_folder_names(int fd, std::vector<std::string>& names) {
  // closedir closes the descriptor given to fdopendir, so a duplicate is used and the caller's
  // stays open.
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return errno_code(errno);
  DIR* dir = ::fdopendir(own);
  if (dir == nullptr) {
    const int error = errno;
    ::close(own);
    return errno_code(error);
  }
  // readdir returns null both at the end and on failure; errno, cleared beforehand, tells them
  // apart.
  errno = 0;
  while (const dirent* item = ::readdir(dir)) {
    const std::string_view name = item->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const int error = errno;
  ::closedir(dir);
  return error != 0 ? errno_code(error) : std::error_code();
}

std::error_code remove_tree_at(const std::filesystem::path& parent, std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) {
    return errno_code(EINVAL);
  }
  const int fd = ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? std::error_code() : errno_code(errno);
  const std::error_code error = remove_entry(fd, std::string(name));
  ::close(fd);
  return error;
}

// Whole components are compared: "a/../b" matches, "a/.hidden" does not.
bool has_dot_component(const std::filesystem::path& path) {
  for (const auto& part : path) {
    if (part == "." || part == "..") return true;
  }
  return false;
}

}  // namespace platform
