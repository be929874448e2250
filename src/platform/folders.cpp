/*
 * Finds the user's standard folders from environment variables, with the home folder as the base
 * for defaults, and prepares folders that belong to the user alone. user_folder builds on the
 * others: it reads user-dirs.dirs from the folder that roaming_data_dir gives and resolves entries
 * against home_dir. Nothing is cached, so a changed variable shows at the next call.
 */
#include "platform/folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <vector>

#include "base/text.h"

namespace platform {
namespace {

std::optional<std::string> non_empty_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// With XDG_DATA_HOME unset or set to "data", and HOME=/home/u, local_data_dir gives
// /home/u/.local/share.
std::optional<std::filesystem::path> xdg_or_home(const char* variable, const char* below_home) {
  // A relative XDG value is invalid and ignored, as the base-directory convention asks.
  if (auto value = non_empty_env(variable); value && value->front() == '/') return std::filesystem::path(*value);
  if (auto home = home_dir()) return *home / below_home;
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> home_dir() {
  if (auto home = non_empty_env("HOME")) return std::filesystem::path(*home);
  // getpwuid_r puts the strings of `entry` into this buffer, so the folder is copied into a path
  // before the function returns. A record that does not fit gives no result.
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0') {
    return std::filesystem::path(found->pw_dir);
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> local_data_dir() { return xdg_or_home("XDG_DATA_HOME", ".local/share"); }

std::optional<std::filesystem::path> roaming_data_dir() { return xdg_or_home("XDG_CONFIG_HOME", ".config"); }

std::optional<std::filesystem::path> runtime_dir() {
  if (auto value = non_empty_env("XDG_RUNTIME_DIR"); value && value->front() == '/') {
    return std::filesystem::path(*value);
  }
  return std::nullopt;
}

std::filesystem::path temp_dir() {
  if (auto value = non_empty_env("TMPDIR")) return std::filesystem::path(*value);
  return "/tmp";
}

std::optional<std::filesystem::path> user_folder(UserFolder kind) {
  const std::string_view wanted = kind == UserFolder::Documents ? "XDG_DOCUMENTS_DIR" : "XDG_VIDEOS_DIR";
  const auto config = roaming_data_dir();
  const auto home = home_dir();
  if (!config || !home) return std::nullopt;
  std::ifstream file(*config / "user-dirs.dirs");
  std::optional<std::filesystem::path> named;
  // Lines of the form XDG_VIDEOS_DIR="$HOME/Videos" or XDG_VIDEOS_DIR="/absolute/path"; '#' starts a comment.
  for (std::string line; std::getline(file, line);) {
    const auto start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line.compare(start, wanted.size(), wanted) != 0) continue;
    std::string_view rest = std::string_view(line).substr(start + wanted.size());
    // The name must be followed directly by an equals sign and a quote, which also rejects longer
    // names that begin with `wanted`.
    if (rest.size() < 3 || rest[0] != '=' || rest[1] != '"') continue;
    rest.remove_prefix(2);
    const auto close = rest.find('"');
    if (close == std::string_view::npos) continue;
    const std::string_view value = rest.substr(0, close);
    constexpr std::string_view kHome = "$HOME";
    // $HOME counts only as a whole component, so "$HOMEX/a" is ignored. For "$HOME/Videos" the
    // part below starts at index 6; for plain "$HOME" the min keeps the start at 5, the end of the
    // value, because substr throws beyond it. A later usable line replaces an earlier one.
    if (value.substr(0, kHome.size()) == kHome && (value.size() == kHome.size() || value[kHome.size()] == '/')) {
      const std::string_view below = value.substr(std::min(value.size(), kHome.size() + 1));
      named = below.empty() ? *home : *home / std::string(below);
    } else if (!value.empty() && value.front() == '/') {
      named = std::filesystem::path(std::string(value));
    }
  }
  if (!named) return std::nullopt;
  std::error_code ec;
  // By the user-dirs convention, an entry that points at the home folder itself means that this
  // folder is switched off.
  if (std::filesystem::equivalent(*named, *home, ec) || !std::filesystem::is_directory(*named, ec)) return std::nullopt;
  return named;
}

std::filesystem::path executable_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::filesystem::current_path(ec);
  return exe.parent_path();
}

base::Result<void> ensure_private_dir(const std::filesystem::path& path) {
  std::error_code ec;
  // An error here is dropped because the mkdir below fails in turn when the parent is missing.
  // Parents get default permissions; only the last folder is created with 0700.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    return base::fail(base::os_error_text(errno));
  }
  struct stat info {};
  // lstat does not follow a link at the end of the path, so a link to a folder is refused as not a
  // folder.
  if (::lstat(path.c_str(), &info) != 0) return base::fail(base::os_error_text(errno));
  if (!S_ISDIR(info.st_mode)) return base::fail("not a private folder: " + path.string() + " is not a folder");
  if (info.st_uid != geteuid()) {
    return base::fail("not a private folder: " + path.string() + " belongs to another user");
  }
  // 0077 covers the group and other bits: 0755 leaves 0055 and is narrowed to 0700, while 0500
  // leaves 0 and stays as it is.
  if ((info.st_mode & 0077) != 0 && ::chmod(path.c_str(), 0700) != 0) return base::fail(base::os_error_text(errno));
  return base::ok();
}

}  // namespace platform
