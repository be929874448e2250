#include "projects/roots.h"

#include <optional>

#include "model/records_project.h"
#include "platform/env_store.h"
#include "platform/folders.h"
#include "platform/text.h"

namespace projects {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> unicode_env(std::string_view name) {
  auto value = platform::env_get(name);
  if (!value || !platform::is_valid_utf8(*value)) return std::nullopt;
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

}  // namespace

fs::path fallback_cache_dir() { return platform::temp_dir() / "reelvane"; }

fs::path project_cache_root() {
  if (auto value = unicode_env(kProjectCacheVariable)) return fs::path(*value);
  return fallback_cache_dir();
}

std::string project_cache_root_text() { return path_text(project_cache_root()); }

core::Result<fs::path> ensure_project_cache_root() {
  const fs::path root = project_cache_root();
  if (root == fallback_cache_dir()) {
    if (auto made = platform::ensure_private_dir(root); !made) return std::move(made).take_error();
    return root;
  }
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return core::fail(platform::os_error_text(ec));
  return root;
}

core::Result<fs::path> application_data_root() {
  if (auto base = unicode_env(kRecoveryBaseVariable)) return fs::path(*base) / "Reelvane";
  if (auto local = platform::local_data_dir()) return *local / "Reelvane";
  return core::fail(std::string(kNoLocalDataError));
}

core::Result<fs::path> recovery_root() {
  auto base = application_data_root();
  if (!base) return std::move(base).take_error();
  return *base / "recovery";
}

core::Result<fs::path> session_folder_for(std::string_view project_id) {
  if (!model::is_plain_uuid(project_id)) {
    return core::fail("invalid project id in project file: " + platform::utf8_lossy(project_id));
  }
  auto root = recovery_root();
  if (!root) return std::move(root).take_error();
  return *root / std::string(project_id);
}

bool is_session_folder_in_recovery_root(const fs::path& folder) {
  auto root = recovery_root();
  if (!root) return false;
  const fs::path own = without_trailing_separator(folder);
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(own, ec))) return false;
  const fs::path resolved = fs::canonical(own, ec);
  if (ec) return false;
  const fs::path resolved_root = fs::canonical(*root, ec);
  if (ec) return false;
  return resolved != resolved_root && resolved.parent_path() == resolved_root;
}

std::string path_text(const fs::path& path) { return platform::utf8_lossy(path.native()); }

}  // namespace projects
