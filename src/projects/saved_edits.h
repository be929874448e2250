// The saved state of a session's per-clip edit files (model/edit_data.h: trims, captions, headlines, post copy).
// The edit files stay where the editor and the export read and write them; beside them, the session's folder
// `saved-edits` holds a copy of the four edit folders as they were when the project was last saved. A save takes a
// new copy; giving up what changed since (closing the project unsaved, or opening it afresh from its saved file)
// puts the copy back over the edit folders.
//
// A new copy is made whole in `saved-edits.new` and then takes the old one's place by two renames, the old one set
// aside as `saved-edits.old` in between: whatever ends the application meanwhile, one whole saved state is left,
// which the next use finds (`saved-edits`, or `saved-edits.old` when the end came between the renames: the save did
// not finish). Only the edit files are copied: regular files whose names do not start with "." (the temporaries of
// writes under way are hidden). A session without a saved state (made by an earlier version, or never saved) has
// nothing to put back.
//
// Blocking file-system work; any thread. Callers order these with the session's other changes (the project
// commands hold its record's lock), and the interface sends its waiting edit writes before it saves or closes.
#pragma once

#include <array>
#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace projects {

inline constexpr std::string_view kSavedEditsFolderName = "saved-edits";
// The folders of a cache folder that hold per-clip edit files, one file per clip.
inline constexpr std::array<std::string_view, 4> kEditFolderNames = {"trims", "captions", "headlines", "copy"};

// Whether `session` holds a saved state of its edit files.
bool has_saved_edits(const std::filesystem::path& session);
// Makes the edit files as they stand now the session's saved state. Error: the system's text of the first failed
// step; the saved state before stays whole.
base::Result<void> keep_saved_edits(const std::filesystem::path& session);
// Puts the saved state back: every edit file becomes what it was at the last save, and an edit file made since is
// removed. Without a saved state nothing changes. Error: the system's text of the first failed step (files put back
// until then stay put back; running it again finishes the work).
base::Result<void> restore_saved_edits(const std::filesystem::path& session);

}  // namespace projects
