// The install step of updates on Linux: a downloaded, checked build is staged beside the running executable
// and swapped in when the application starts again (a restart, or the next launch).
//
// Beside the executable "<dir>/<name>":
//   "<name>.update"          the staged build (mode 0755), complete and checked before it gets this name;
//   "<name>.update-version"  its version, written before the build is renamed into place;
//   a temporary file for "<name>.update"  a download in progress (base/temp_files.h; stale ones are swept).
// The swap renames the staged build over the executable, so the executable is always one whole build: the old
// one or the new one. A running process keeps its own file until it ends.
//
// Any thread; blocking file-system work. Nothing here follows a link at the staged names.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/temp_files.h"

namespace platform {

// The running executable's path. Error: the system's text.
base::Result<std::filesystem::path> running_executable();

struct StagedUpdatePaths {
  std::filesystem::path build;    // "<name>.update"
  std::filesystem::path version;  // "<name>.update-version"
};
StagedUpdatePaths staged_update_paths(const std::filesystem::path& executable);

// A new, empty temporary file (0600) for a download beside `executable`, after the stale downloads there were
// swept. Keep it until the download is staged or removed: a sweep leaves it alone while it is held.
// Error: "The application folder {dir} cannot be written: {system text}".
base::Result<base::TemporaryFile> create_update_download(const std::filesystem::path& executable);

// Makes the complete, checked download at `download` the staged build of `version`: flushed to disk, mode
// 0755, the version file first, then the build renamed into place (replacing an earlier staged build).
// Error: "Could not stage the update: {system text}"; `download` is then removed and nothing is staged.
base::Result<void> stage_update(const std::filesystem::path& download, const std::filesystem::path& executable,
                                std::string_view version);

// When a build is staged beside `executable`: if `is_newer` accepts its version it replaces the executable
// and the answer is true; a staged build without a version file, or one that is not newer than the running
// build (an older stage outlived by a later install), is removed and the answer is false.
// Error: "Could not install the update: {system text}" (the executable is then unchanged).
base::Result<bool> apply_staged_update(const std::filesystem::path& executable,
                                       const std::function<bool(std::string_view version)>& is_newer);

}  // namespace platform
