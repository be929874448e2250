// Where projects live on disk: the project cache root that workers write into, the recovery root that holds
// one session folder per open or recently open project, and the file of the recent-projects list.
// The lookups read the application environment store afresh at every call and create nothing, except
// ensure_project_cache_root. Any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "model/records_project.h"

namespace projects {

inline constexpr std::string_view kProjectCacheVariable = "REELVANE_PROJECT_CACHE";
inline constexpr std::string_view kRecoveryBaseVariable = "REELVANE_RECOVERY_BASE";
inline constexpr std::string_view kNoLocalDataError = "no LOCALAPPDATA";

// Names of the entries of a session folder.
using model::kProjectFileName;
inline constexpr std::string_view kRunningMarkerName = ".running";
inline constexpr std::string_view kDiscardMarkerName = ".discard";
// The session holds changes that the project's saved file has not got: written while the interface says a project
// opened from its saved file is changed (and by an end that keeps its session), removed once the changes are saved or
// given up by closing the project. An earlier run's session that holds it opens as that project, changed.
inline constexpr std::string_view kUnsavedMarkerName = ".unsaved";
inline constexpr std::string_view kConsolidatedVideoName = "source.mp4";
inline constexpr std::string_view kSavedProjectExtension = "reelvane";

// The folder workers write into: REELVANE_PROJECT_CACHE as it stands when set to valid UTF-8 (not checked
// further), otherwise fallback_cache_dir().
std::filesystem::path project_cache_root();
// <shared temporary folder>/reelvane: the fallback of project_cache_root and the folder the start-up sweep
// cleans. When ensure_project_cache_root found that name taken by someone else, the private folder it made in
// its place instead, for the rest of the run.
std::filesystem::path fallback_cache_dir();
// project_cache_root() as text, invalid UTF-8 replaced by U+FFFD (the reply of `get_temp_dir`).
std::string project_cache_root_text();
// project_cache_root(), created when missing. The fallback folder lives in the shared temporary folder, so it
// is created private to this user (0700); when the shared name belongs to someone else or is a link it is left
// alone and a fresh private folder "<temp>/reelvane-XXXXXX" takes its place (fallback_cache_dir answers it).
base::Result<std::filesystem::path> ensure_project_cache_root();

// <base>/Reelvane, base = REELVANE_RECOVERY_BASE when set to valid UTF-8, else the local data folder.
// Error: "no LOCALAPPDATA".
base::Result<std::filesystem::path> application_data_root();
// application_data_root()/recovery.
base::Result<std::filesystem::path> recovery_root();

// <recovery root>/<project_id>. An identifier read from a saved file names a folder only when it is a plain
// UUID (hexadecimal groups of 8-4-4-4-12 joined by hyphens); anything else, such as a path or "..", is refused
// with "invalid project id in project file: {}" before the disk is touched.
base::Result<std::filesystem::path> session_folder_for(std::string_view project_id);

// Where a session folder that may be deleted lies: the recovery root, resolved through links, and the folder's
// name in it. Deleting `root` / `name` removes exactly the folder that was checked.
struct SessionFolderEntry {
  std::filesystem::path root;
  std::string name;
};
// The entry of `folder` when it is a real folder (not a link) whose parent is the recovery root itself, so that
// deleting it can only ever remove one session. `folder` must be absolute and written without any "." or ".."
// component (a link followed by ".." leads elsewhere than the text suggests); its parent and the root are
// resolved through links before comparing.
std::optional<SessionFolderEntry> session_folder_entry(const std::filesystem::path& folder);
bool is_session_folder_in_recovery_root(const std::filesystem::path& folder);

// Makes `folder` the active project cache: REELVANE_PROJECT_CACHE and REELVANE_DEBUG_DIR (folder/debug) in the
// application environment store, creating the folder (and, ignoring failures, debug inside it). An empty text
// removes both variables. A path that exists but is not a folder is refused; errors are the system's text alone.
// When the active folder changes (another project, or none), the background work of the project that was active
// ends (core/project_work.h).
base::Result<void> apply_active_project_cache(std::string_view folder);

// A path as text for replies and messages: invalid UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace projects
