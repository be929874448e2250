#include "projects/markers.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <set>
#include <stdexcept>
#include <thread>

#include "base/log.h"
#include "base/random_source.h"
#include "base/temp_files.h"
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
    case ETXTBSY: return true;
    default: return false;
  }
}

// A fresh name to set the session `name` aside under: the prefix, the name and 64 random bits.
std::string set_aside_name(const std::string& name) {
  auto bits = base::random_hex(8);
  if (!bits) throw std::runtime_error("no random source for a folder set aside: " + bits.error());
  return fmt::format("{}{}.{}", kSetAsidePrefix, name, bits.value());
}

// The session folders this run has marked open, in one form whatever way the path was written.
std::mutex g_opened_mutex;
std::set<fs::path> g_opened;  // guarded by g_opened_mutex

fs::path opened_key(const fs::path& folder) {
  fs::path key = folder.lexically_normal();
  if (!key.has_filename() && key.has_parent_path()) key = key.parent_path();
  return key;
}

// The `.running` markers this process holds locked, by session folder (opened_key): each descriptor keeps its
// marker's lock until it is closed.
std::mutex g_held_mutex;
std::map<fs::path, int> g_held;  // guarded by g_held_mutex

// Where a locked `.running` is made before it is renamed into its place.
constexpr std::string_view kRunningStagingName = ".running-new";

void hold(const fs::path& folder, int fd) {
  std::lock_guard lock(g_held_mutex);
  auto [at, added] = g_held.try_emplace(opened_key(folder), fd);
  if (!added) {
    ::close(at->second);
    at->second = fd;
  }
}

void let_go(const fs::path& folder) {
  std::lock_guard lock(g_held_mutex);
  const auto at = g_held.find(opened_key(folder));
  if (at == g_held.end()) return;
  ::close(at->second);
  g_held.erase(at);
}

void let_go_of_all() {
  std::lock_guard lock(g_held_mutex);
  for (const auto& [folder, fd] : g_held) ::close(fd);
  g_held.clear();
}

bool held_here(const fs::path& folder) {
  std::lock_guard lock(g_held_mutex);
  return g_held.contains(opened_key(folder));
}

// Writes `folder`/.running locked by this process: made under a staging name, locked, then renamed into its place, so
// that it is never there without its lock. A file system that refuses the lock still gets the marker.
base::Result<void> write_held_running_marker(const fs::path& folder) {
  const fs::path staged = folder / std::string(kRunningStagingName);
  const int fd = ::open(staged.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return base::fail(base::os_error_text(errno));
  // A file nobody else has open: the lock is refused only where the file system has none.
  (void)base::lock_exclusive(fd, base::LockWait::DontWait);
  const fs::path marker = folder / std::string(kRunningMarkerName);
  if (::rename(staged.c_str(), marker.c_str()) != 0) {
    const int error = errno;
    ::unlink(staged.c_str());
    ::close(fd);
    return base::fail(base::os_error_text(error));
  }
  hold(folder, fd);
  return base::ok();
}

// Asks for the lock of `folder`/.running, which another open description holds while a process still running has it
// open. Only a regular file is opened (never a link, a device or a pipe); the probe's own lock goes with its
// descriptor.
SessionRun probe_running_marker(const fs::path& folder) {
  const fs::path marker = folder / std::string(kRunningMarkerName);
  struct stat info {};
  if (::lstat(marker.c_str(), &info) != 0) return errno == ENOENT ? SessionRun::None : SessionRun::Unknown;
  if (!S_ISREG(info.st_mode)) return SessionRun::Unknown;
  const int fd = ::open(marker.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? SessionRun::None : SessionRun::Unknown;
  int result = 0;
  do {
    result = ::flock(fd, LOCK_SH | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  const int error = result == 0 ? 0 : errno;
  ::close(fd);
  if (result == 0) return SessionRun::Over;
  return error == EWOULDBLOCK ? SessionRun::Going : SessionRun::Unknown;
}

std::error_code rename_folder(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return std::error_code(errno, std::generic_category());
  return {};
}

}  // namespace

bool exists_no_follow(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

bool is_set_aside_for_discard(const fs::path& folder) {
  const fs::path own = folder.has_filename() ? folder : folder.parent_path();
  return own.filename().native().starts_with(kSetAsidePrefix);
}

base::Result<void> write_marker(const fs::path& folder, std::string_view name) {
  const fs::path marker = folder / std::string(name);
  const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return base::fail(base::os_error_text(errno));
  ::close(fd);
  return base::ok();
}

base::Result<void> mark_session_open(const fs::path& folder) {
  {
    std::lock_guard lock(g_opened_mutex);
    g_opened.insert(opened_key(folder));
  }
  if (auto marked = write_held_running_marker(folder); !marked) return marked;
  std::error_code ec;
  fs::remove(folder / std::string(kDiscardMarkerName), ec);
  if (ec) return base::fail(base::os_error_text(ec));
  return base::ok();
}

SessionRun session_run(const fs::path& folder) {
  if (!exists_no_follow(folder / std::string(kRunningMarkerName))) return SessionRun::None;
  // This process's own markers are known without a probe, whose descriptor must never touch a lock held here.
  if (held_here(folder)) return SessionRun::Going;
  return probe_running_marker(folder);
}

bool has_marker(const fs::path& folder, std::string_view name) { return exists_no_follow(folder / std::string(name)); }

base::Result<void> remove_marker(const fs::path& folder, std::string_view name) {
  const fs::path marker = folder / std::string(name);
  if (!exists_no_follow(marker)) return base::ok();
  std::error_code ec;
  fs::remove(marker, ec);
  if (ec) return base::fail(base::os_error_text(ec));
  return base::ok();
}

bool opened_in_this_run(const fs::path& folder) {
  std::lock_guard lock(g_opened_mutex);
  return g_opened.contains(opened_key(folder));
}

void forget_sessions_opened_in_this_run() {
  {
    std::lock_guard lock(g_opened_mutex);
    g_opened.clear();
  }
  let_go_of_all();
}

base::Result<void> clear_running_marker(const fs::path& folder) {
  // The marker goes first: while it stands, it stays locked.
  auto removed = remove_marker(folder, kRunningMarkerName);
  if (removed) let_go(folder);
  return removed;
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
  const auto refused = [&] { return base::fail(fmt::format(fmt::runtime(kNotASessionFolderText), path_text(given))); };
  if (platform::has_dot_component(given)) return refused();
  if (!exists_no_follow(given)) {
    let_go(given);
    return base::ok();
  }
  // Only the folder that was checked is deleted: the resolved root and the name in it, not the text given.
  const auto entry = session_folder_entry(given);
  if (!entry) return refused();
  const fs::path folder = entry->root / entry->name;
  const auto set_aside = options.set_aside ? options.set_aside : rename_folder;
  const auto remove_tree = options.remove_tree ? options.remove_tree : remove_folder_tree;
  const auto pause =
      options.pause ? options.pause : [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); };
  // Out of the way in one step before anything of it is deleted: whatever ends this process from then on, the
  // folder is never offered back as a session left open, nor found half deleted by a later open.
  fs::path target = folder;
  bool aside = false;
  std::error_code last_error;
  for (int attempt = 0; attempt < kDiscardAttempts; ++attempt) {
    if (!aside) {
      const fs::path moved = entry->root / set_aside_name(entry->name);
      std::lock_guard layout(session_layout_mutex());
      last_error = set_aside(folder, moved);
      if (!last_error) {
        aside = true;
        target = moved;
      }
    }
    if (aside) last_error = remove_tree(target);
    if (!last_error || !exists_no_follow(target)) {
      let_go(given);
      let_go(folder);
      return base::ok();
    }
    if (!is_retryable(last_error) || attempt + 1 == kDiscardAttempts) break;
    pause(kDiscardPause);
  }
  const std::string removal_text = base::os_error_text(last_error);
  // A folder set aside is marked by its name already; one that could not be is marked in place, whole.
  if (!write_marker(target, kDiscardMarkerName) && !aside) {
    return base::fail(fmt::format(fmt::runtime(kDiscardFailedText), removal_text));
  }
  std::error_code ignored;
  fs::remove(target / std::string(kRunningMarkerName), ignored);
  let_go(given);
  let_go(folder);
  base::append_log(base::kLogWarn, fmt::format(fmt::runtime(kDiscardDeferredLog), removal_text));
  return base::ok();
}

base::Result<void> purge_recovery_root() {
  auto root = recovery_root();
  if (!root) return std::move(root).take_error();
  if (!exists_no_follow(*root)) return base::ok();
  let_go_of_all();
  if (auto error = remove_folder_tree(*root)) {
    return base::fail("purge recovery_root: " + base::os_error_text(error));
  }
  return base::ok();
}

}  // namespace projects
