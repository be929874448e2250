// Where a save or folder dialog opens when the page names no folder: a folder of the person's, never the folder
// the application happened to be started from. The folder last chosen in a dialog of the same kind (in this run)
// comes first; else the session's videos folder for video files, its documents folder for other files, and the
// home folder for folder choices or when the session names none of those.
//
// A folder of the application's own choosing (a remembered one, a session folder, the home folder) is offered only
// when the person can list it and enter it: one that is gone, or that they may not read, is passed over like a
// deleted one, and the next candidate is taken.
//
// Any thread. The remembered folders live for the run only (one per kind of dialog: save or folder choice, and
// its file filter).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/web_window.h"

namespace platform {

// Whether the person may list the existing folder `folder` and enter it.
using FolderAccessCheck = std::function<bool(const std::filesystem::path& folder)>;
// The system's answer for the running user: access(R_OK | X_OK). Root passes it for any existing folder.
bool can_open_folder(const std::filesystem::path& folder);

// The folder to open `options` in. None for a dialog that opens files (the toolkit starts it on the person's recent
// files), when the page named an absolute existing folder itself (as default path,
// or as the folder of a save dialog's default path), or when no folder of the person's can be named. `can_open`
// decides which existing folders of the application's choosing may be offered (tests pass their own).
std::optional<std::filesystem::path> file_dialog_start_folder(const FileDialogOptions& options,
                                                              const FolderAccessCheck& can_open = can_open_folder);

// Notes the path the person chose in a dialog of `options`: a save dialog remembers the chosen file's folder, a
// folder choice the chosen folder.
void remember_file_dialog_choice(const FileDialogOptions& options, const std::string& chosen);

}  // namespace platform
