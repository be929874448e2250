// The sweep of stale caches: session folders that no session has open and that have expired, and stray files
// in the fallback cache folder. Runs once per start on its own thread and on demand through
// `cleanup_orphan_caches`. Never fails: whatever it cannot read or delete it leaves in place.
// Blocking file-system work; call from a pool thread or the sweep thread, never the GTK thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>

#include "model/json.h"
#include "projects/ages.h"

namespace projects {

inline constexpr std::string_view kStartupSweepLog =
    "Startup cache sweep: freed {} bytes ({} recovery folders + {} temp files)";

// What one sweep removed. Counts only what was actually removed.
struct CacheCleanupReport {
  std::uint64_t recovery_folders_deleted = 0;
  std::uint64_t legacy_temp_files_deleted = 0;
  std::uint64_t bytes_freed = 0;  // sizes of the removed session folders plus the removed files
};
model::JsonValue to_json(const CacheCleanupReport& report);

// Sweeps the recovery root (one level: folders set aside by a discard that did not finish, whatever they hold;
// folders without `.running` that have no project.json, or whose untitled record is at least the orphan age
// old; a saved project's folder is never removed by age), the
// temporary files of atomic writes whose writer is gone (in every session folder that stays, at any depth,
// beside the application's own files, and beside each saved project file of the recent list, there only those of
// that file; counted with the temp files) and the fallback cache folder (files older
// than the stray-file age, then folders left empty).
CacheCleanupReport sweep_orphan_caches(const AgePolicy& policy = {});

// Removes, below `folder` (recursively, never following links), files last written more than
// `policy.stray_file_age` before `now`, and the sub-folders that this leaves empty. `folder` itself stays.
void sweep_legacy_temp(const std::filesystem::path& folder, std::chrono::system_clock::time_point now,
                       const AgePolicy& policy, CacheCleanupReport& report);

// Total size in bytes of the regular files below `folder` at any depth (links not followed); 0 when the
// folder cannot be listed.
std::uint64_t dir_size(const std::filesystem::path& folder);

// Body of the start-up sweep thread (the set-up hook starts it once and never joins it): sweeps and logs an
// INFO line when bytes were freed.
void startup_cache_sweep();

}  // namespace projects
