#include "projects/roots.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <optional>

#include "base/text.h"
#include "core/lifecycle.h"
#include "core/project_work.h"
#include "model/records_project.h"
#include "platform/env_store.h"
#include "platform/file_tree.h"
#include "platform/folders.h"

namespace projects {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> unicode_env(std::string_view name) {
  auto value = platform::env_get(name);
  if (!value || !base::is_valid_utf8(*value)) return std::nullopt;
  return value;
}

// A path without a trailing separator, so that its last component is the folder's own name.
fs::path without_trailing_separator(const fs::path& path) {
  fs::path normal = path.lexically_normal();
  if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path()) {
    normal = normal.parent_path();
  }
  return normal;
}

// The folder this run uses in place of a shared name that belongs to someone else, per shared name.
std::mutex g_private_fallback_mutex;
std::map<fs::path, fs::path> g_private_fallbacks;  // guarded by g_private_fallback_mutex

fs::path shared_fallback_dir() { return platform::temp_dir() / "reelvane"; }

// Replaces a shared fallback name that cannot be made ours with a fresh private folder for the rest of the run.
base::Result<fs::path> replace_shared_fallback(const fs::path& shared) {
  std::string pattern = (shared.parent_path() / "reelvane-XXXXXX").native();
  if (::mkdtemp(pattern.data()) == nullptr) return base::fail(base::os_error_text(errno));
  std::lock_guard lock(g_private_fallback_mutex);
  auto [entry, added] = g_private_fallbacks.emplace(shared, fs::path(pattern));
  if (!added) ::rmdir(pattern.c_str());  // another thread chose first: use its folder
  return entry->second;
}

}  // namespace

fs::path fallback_cache_dir() {
  const fs::path shared = shared_fallback_dir();
  std::lock_guard lock(g_private_fallback_mutex);
  auto found = g_private_fallbacks.find(shared);
  return found != g_private_fallbacks.end() ? found->second : shared;
}

fs::path project_cache_root() {
  if (auto value = unicode_env(kProjectCacheVariable)) return fs::path(*value);
  return fallback_cache_dir();
}

std::string project_cache_root_text() { return path_text(project_cache_root()); }

base::Result<fs::path> ensure_project_cache_root() {
  const fs::path root = project_cache_root();
  if (root == fallback_cache_dir()) {
    auto made = platform::ensure_private_dir(root);
    if (made) return root;
    // The shared name belongs to someone else (or is a link): this run works in a private folder of its own.
    if (root == shared_fallback_dir()) return replace_shared_fallback(root);
    return std::move(made).take_error();
  }
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return base::fail(base::os_error_text(ec));
  return root;
}

base::Result<fs::path> application_data_root() {
  if (auto base = unicode_env(kRecoveryBaseVariable)) return fs::path(*base) / "Reelvane";
  if (auto local = platform::local_data_dir()) return *local / "Reelvane";
  return base::fail(std::string(kNoLocalDataError));
}

base::Result<fs::path> recovery_root() {
  auto base = application_data_root();
  if (!base) return std::move(base).take_error();
  return *base / "recovery";
}

base::Result<fs::path> session_folder_for(std::string_view project_id) {
  if (!model::is_plain_uuid(project_id)) {
    return base::fail("invalid project id in project file: " + base::utf8_lossy(project_id));
  }
  auto root = recovery_root();
  if (!root) return std::move(root).take_error();
  return *root / std::string(project_id);
}

std::optional<SessionFolderEntry> session_folder_entry(const fs::path& folder) {
  if (!folder.is_absolute() || platform::has_dot_component(folder)) return std::nullopt;
  auto root = recovery_root();
  if (!root) return std::nullopt;
  const fs::path own = without_trailing_separator(folder);
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(own, ec))) return std::nullopt;
  const fs::path resolved_parent = fs::canonical(own.parent_path(), ec);
  if (ec) return std::nullopt;
  const fs::path resolved_root = fs::canonical(*root, ec);
  if (ec) return std::nullopt;
  if (resolved_parent != resolved_root || own.filename().empty()) return std::nullopt;
  return SessionFolderEntry{resolved_root, own.filename().native()};
}

bool is_session_folder_in_recovery_root(const fs::path& folder) { return session_folder_entry(folder).has_value(); }

std::string path_text(const fs::path& path) { return base::utf8_lossy(path.native()); }

namespace {

// The project that was active until now is left: the background work that runs for it ends.
void leave_project(std::string_view next) {
  const auto previous = platform::env_get(kProjectCacheVariable);
  if (previous && !previous->empty() && *previous != next) (void)core::end_project_work(fs::path(*previous));
}

}  // namespace

base::Result<void> apply_active_project_cache(std::string_view folder) {
  if (folder.empty()) {
    leave_project(folder);
    platform::env_unset(kProjectCacheVariable);
    platform::env_unset(core::kDebugDirVariable);
    return base::ok();
  }
  const std::filesystem::path path{std::string(folder)};
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (!std::filesystem::exists(status)) {
    std::filesystem::create_directories(path, ec);
    if (ec) return base::fail(base::os_error_text(ec));
  } else if (!std::filesystem::is_directory(status)) {
    // Workers would fail later trying to write inside it: refuse it now and keep the current cache.
    return base::fail(base::os_error_text(ENOTDIR));
  }
  leave_project(folder);
  platform::env_set(kProjectCacheVariable, std::string(folder));
  const std::filesystem::path debug = path / "debug";
  std::filesystem::create_directories(debug, ec);
  platform::env_set(core::kDebugDirVariable, debug.native());
  return base::ok();
}

}  // namespace projects
