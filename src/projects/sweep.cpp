#include "projects/sweep.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "base/log.h"
#include "platform/temp_files.h"
#include "projects/markers.h"
#include "projects/recents.h"
#include "projects/record_io.h"
#include "projects/roots.h"

namespace projects {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;

bool lstat_path(const fs::path& path, struct stat& info) { return ::lstat(path.c_str(), &info) == 0; }

system_clock::time_point last_write(const struct stat& info) {
  return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(
      std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
}

// The fallback cache folder lies in the shared temporary folder: sweep it only when it is a real folder of
// this user, so that nobody can steer the sweep into other files through a folder or link of their own.
bool is_own_folder(const fs::path& folder) {
  struct stat info {};
  return lstat_path(folder, info) && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
}

void add(const platform::TemporarySweep& sweep, CacheCleanupReport& report) {
  report.legacy_temp_files_deleted += sweep.files_removed;
  report.bytes_freed += sweep.bytes_freed;
}

// Decides about one entry of the recovery root and removes it when it has expired. The decision and the
// removal run under the session-layout lock, so that a session being created or reopened is never removed
// between its folder and its first marker. Returns whether the folder is gone.
bool remove_expired_session_folder(const fs::path& folder, system_clock::time_point now, const AgePolicy& policy,
                                   CacheCleanupReport& report) {
  std::lock_guard layout(session_layout_mutex());
  // A folder set aside by a discard is removed whatever it holds: its `.running` is the discarded session's.
  const bool discarded = is_set_aside_for_discard(folder);
  if (!discarded && has_marker(folder, kRunningMarkerName)) return false;
  if (!discarded && has_marker(folder, kProjectFileName)) {
    auto record = read_project_file(folder / std::string(kProjectFileName));
    if (!record) return false;
    if (!record->untitled) return false;  // a saved project's working files are never removed by age
    if (whole_seconds_since(now, modified_time(*record)) < policy.orphan_session_age) return false;
  }
  const std::uint64_t size = dir_size(folder);
  if (remove_folder_tree(folder)) return false;
  report.recovery_folders_deleted += 1;
  report.bytes_freed += size;
  return true;
}

// One entry of the recovery root: removed when expired, else cleared of temporary files that crashed writes
// left behind.
void sweep_session_folder(const fs::path& folder, system_clock::time_point now, const AgePolicy& policy,
                          CacheCleanupReport& report) {
  struct stat info {};
  if (!lstat_path(folder, info) || !S_ISDIR(info.st_mode)) return;
  if (remove_expired_session_folder(folder, now, policy, report)) return;
  add(platform::sweep_stale_temporaries(folder, platform::SweepDepth::WholeTree), report);
}

}  // namespace

model::JsonValue to_json(const CacheCleanupReport& report) {
  model::JsonValue value = model::JsonValue::object();
  value.set("recovery_folders_deleted", report.recovery_folders_deleted);
  value.set("legacy_temp_files_deleted", report.legacy_temp_files_deleted);
  value.set("bytes_freed", report.bytes_freed);
  return value;
}

std::uint64_t dir_size(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return 0;
  std::uint64_t total = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    struct stat info {};
    if (!lstat_path(it->path(), info)) continue;
    if (S_ISREG(info.st_mode))
      total += static_cast<std::uint64_t>(info.st_size);
    else if (S_ISDIR(info.st_mode))
      total += dir_size(it->path());
  }
  return total;
}

void sweep_legacy_temp(const fs::path& folder, system_clock::time_point now, const AgePolicy& policy,
                       CacheCleanupReport& report) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path entry = it->path();
    struct stat info {};
    if (!lstat_path(entry, info)) continue;
    if (S_ISDIR(info.st_mode)) {
      sweep_legacy_temp(entry, now, policy, report);
      std::error_code ignored;
      fs::remove(entry, ignored);  // succeeds only when the sweep left it empty
      continue;
    }
    const system_clock::time_point written = last_write(info);
    if (written > now) continue;
    if (now - written <= policy.stray_file_age) continue;
    if (::unlink(entry.c_str()) != 0) continue;
    report.legacy_temp_files_deleted += 1;
    report.bytes_freed += static_cast<std::uint64_t>(info.st_size);
  }
}

CacheCleanupReport sweep_orphan_caches(const AgePolicy& policy) {
  CacheCleanupReport report;
  if (auto data_root = application_data_root()) {
    add(platform::sweep_stale_temporaries(*data_root, platform::SweepDepth::FolderOnly), report);
  }
  // A saved project file lies in a folder of the user's: only the temporary files of that file's own writes are
  // swept there.
  for (const RecentProject& recent : read_recent_projects_file()) {
    const fs::path file(recent.path);
    struct stat info {};
    if (!file.is_absolute() || !file.has_filename() || ::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
      continue;
    }
    add(platform::sweep_stale_temporaries(file.parent_path(), platform::SweepDepth::FolderOnly,
                                          file.filename().native()),
        report);
  }
  if (auto root = recovery_root()) {
    std::error_code ec;
    fs::directory_iterator it(*root, ec);
    if (!ec) {
      const system_clock::time_point now = policy.now();
      for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        sweep_session_folder(it->path(), now, policy, report);
      }
    }
  }
  const fs::path fallback = fallback_cache_dir();
  if (is_own_folder(fallback)) sweep_legacy_temp(fallback, policy.now(), policy, report);
  return report;
}

void startup_cache_sweep() {
  const CacheCleanupReport report = sweep_orphan_caches();
  if (report.bytes_freed == 0) return;
  base::append_log(base::kLogInfo, fmt::format(fmt::runtime(kStartupSweepLog), report.bytes_freed,
                                               report.recovery_folders_deleted, report.legacy_temp_files_deleted));
}

}  // namespace projects
