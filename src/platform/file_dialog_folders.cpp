/*
 * Picks the starting folder for save and folder dialogs by trying candidates in order, and keeps
 * the last choice per kind of dialog in g_chosen. file_dialog_start_folder reads that map and
 * remember_file_dialog_choice writes it, both with the key from kind_of, so a choice is found
 * again only by options that give the same key.
 */
#include "platform/file_dialog_folders.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <mutex>
#include <string_view>

#include "platform/folders.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 7> kVideoExtensions = {"mp4", "mov", "m4v", "mkv", "webm", "avi", "mpg"};

std::mutex g_chosen_mutex;
std::map<std::string, fs::path> g_chosen;  // guarded by g_chosen_mutex; per kind_of(options)

// The lambda takes unsigned char because std::tolower is undefined for negative values, which
// non-ASCII bytes can have as plain char.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Dialogs of one kind share their remembered folder: the save dialogs of project files, of videos, and so on.
std::string kind_of(const FileDialogOptions& options) {
  // A save dialog filtering on MP4 and mov gets the key "save:mp4:mov"; the same extensions in
  // another order give another key.
  std::string kind = options.save ? "save" : "folder";
  for (const auto& filter : options.filters) {
    for (const auto& extension : filter.extensions) kind += ":" + lower(extension);
  }
  return kind;
}

bool for_videos(const FileDialogOptions& options) {
  for (const auto& filter : options.filters) {
    for (const auto& extension : filter.extensions) {
      if (std::find(kVideoExtensions.begin(), kVideoExtensions.end(), lower(extension)) != kVideoExtensions.end()) {
        return true;
      }
    }
  }
  return false;
}

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return path.is_absolute() && fs::is_directory(path, ec);
}

// The page named the folder itself: an existing folder, or a save path inside one.
bool names_a_folder(const FileDialogOptions& options) {
  if (options.default_path.empty()) return false;
  const fs::path path(options.default_path);
  if (is_folder(path)) return true;
  // For saving, "/a/b/new.mp4" names /a/b even when the file does not exist yet.
  return options.save && path.has_parent_path() && is_folder(path.parent_path());
}

}  // namespace

bool can_open_folder(const fs::path& folder) { return ::access(folder.c_str(), R_OK | X_OK) == 0; }

std::optional<fs::path> file_dialog_start_folder(const FileDialogOptions& options, const FolderAccessCheck& can_open) {
  if ((!options.save && !options.directory) || names_a_folder(options)) return std::nullopt;
  const auto offered = [&](const std::optional<fs::path>& folder) {
    return folder && is_folder(*folder) && can_open(*folder);
  };
  std::optional<fs::path> remembered;
  {
    // The lock covers just the look-up and copy, so the file-system checks below run without it.
    std::lock_guard lock(g_chosen_mutex);
    if (const auto found = g_chosen.find(kind_of(options)); found != g_chosen.end()) remembered = found->second;
  }
  // A remembered folder that fails the check stays in the map and is tried again next time.
  if (offered(remembered)) return remembered;
  if (!options.directory) {
    if (auto own = user_folder(for_videos(options) ? UserFolder::Videos : UserFolder::Documents); offered(own)) {
      return own;
    }
  }
  if (auto home = home_dir(); offered(home)) return home;
  return std::nullopt;
}

void remember_file_dialog_choice(const FileDialogOptions& options, const std::string& chosen) {
  if (!options.save && !options.directory) return;
  const fs::path path(chosen);
  const fs::path folder = options.directory ? path : path.parent_path();
  // An empty or relative choice is not remembered; "/a/b/c.mp4" from a save dialog stores /a/b.
  if (!folder.is_absolute()) return;
  std::lock_guard lock(g_chosen_mutex);
  g_chosen[kind_of(options)] = folder;
}

}  // namespace platform
