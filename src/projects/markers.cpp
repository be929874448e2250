#include "projects/markers.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "base/log.h"
#include "base/text.h"
#include "platform/file_tree.h"
#include "projects/roots.h"

namespace projects {
namespace {

namespace fs = std::filesystem;

// Failures worth waiting out: a file still held by another program, or a permission the other program
// holds for a moment.
bool is_retryable(const std::error_code& error) {
  if (error.category() != std::generic_category() && error.category() != std::system_category()) return false;
  switch (error.value()) {
    case EACCES:
    case EPERM:
    case EBUSY:
    case ETXTBSY:
      return true;
    default:
      return false;
  }
}

bool exists_no_follow(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

}  // namespace

base::Result<void> write_marker(const fs::path& folder, std::string_view name) {
  const fs::path marker = folder / std::string(name);
  const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return base::fail(base::os_error_text(errno));
  ::close(fd);
  return base::ok();
}

base::Result<void> mark_session_open(const fs::path& folder) {
  if (auto marked = write_marker(folder, kRunningMarkerName); !marked) return marked;
  std::error_code ec;
  fs::remove(folder / std::string(kDiscardMarkerName), ec);
  if (ec) return base::fail(base::os_error_text(ec));
  return base::ok();
}

bool has_marker(const fs::path& folder, std::string_view name) { return exists_no_follow(folder / std::string(name)); }

base::Result<void> clear_running_marker(const fs::path& folder) {
  const fs::path marker = folder / std::string(kRunningMarkerName);
  if (!exists_no_follow(marker)) return base::ok();
  std::error_code ec;
  fs::remove(marker, ec);
  if (ec) return base::fail(base::os_error_text(ec));
  return base::ok();
}

std::mutex& session_layout_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::error_code remove_folder_tree(const fs::path& folder) {
  if (platform::has_dot_component(folder)) return std::make_error_code(std::errc::invalid_argument);
  const fs::path own = folder.has_filename() ? folder : folder.parent_path();
  return platform::remove_tree_at(own.parent_path(), own.filename().native());
}

base::Result<void> discard_session_folder(const fs::path& given, const DiscardOptions& options) {
  const auto refused = [&] {
    return base::fail(fmt::format(fmt::runtime(kNotASessionFolderText), path_text(given)));
  };
  if (platform::has_dot_component(given)) return refused();
  if (!exists_no_follow(given)) return base::ok();
  // Only the folder that was checked is deleted: the resolved root and the name in it, not the text given.
  const auto entry = session_folder_entry(given);
  if (!entry) return refused();
  const fs::path folder = entry->root / entry->name;
  const auto remove_tree = options.remove_tree ? options.remove_tree : remove_folder_tree;
  const auto pause =
      options.pause ? options.pause : [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); };
  std::error_code last_error;
  for (int attempt = 0; attempt < kDiscardAttempts; ++attempt) {
    last_error = remove_tree(folder);
    if (!last_error) return base::ok();
    if (!exists_no_follow(folder)) return base::ok();
    if (!is_retryable(last_error) || attempt + 1 == kDiscardAttempts) break;
    pause(kDiscardPause);
  }
  const std::string removal_text = base::os_error_text(last_error);
  if (!write_marker(folder, kDiscardMarkerName)) {
    return base::fail(fmt::format(fmt::runtime(kDiscardFailedText), removal_text));
  }
  std::error_code ignored;
  fs::remove(folder / std::string(kRunningMarkerName), ignored);
  base::append_log(base::kLogWarn, fmt::format(fmt::runtime(kDiscardDeferredLog), removal_text));
  return base::ok();
}

base::Result<void> purge_recovery_root() {
  auto root = recovery_root();
  if (!root) return std::move(root).take_error();
  if (!exists_no_follow(*root)) return base::ok();
  if (auto error = remove_folder_tree(*root)) {
    return base::fail("purge recovery_root: " + base::os_error_text(error));
  }
  return base::ok();
}

}  // namespace projects
