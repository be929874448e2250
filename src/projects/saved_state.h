// The saved state of a project opened from its saved file: its record and every per-clip edit file as they were at
// the last Save, so that "Don't save", and an open that does not take kept changes, give the project back whole.
//
// Whose it is. A session folder (<recovery root>/<project id>) belongs to one project id; since Save As gives a copy
// an id of its own, that is one saved file (files saved by earlier versions under a second name may still share
// an id, and so one session, as they always did).
//
// What it is. The session holds the working files, which every edit writes (project.json and the edit folders of
// model/edit_data.h), and in `saved-state/` one folder per Save, named after the save's stamp (saved_state_name):
// a hard link to each edit file as it stood at that Save. The record half is the saved file itself, whose
// `modified_at` is that stamp. Every writer of an edit file replaces it by a rename, so a link keeps the content it
// was made with while the working file moves on, and a file that changed has another inode: making a saved state
// writes no file's data and, made from the state of a Save before, relinks only the files that changed since; putting
// one back relinks only the files that differ from it. So a Save costs what changed, not the project's size.
//
// One commit point. A Save writes the working record with the new stamp, makes the saved state of that stamp whole
// beside the others (built under a hidden name, flushed, then renamed into place), and only then writes the saved
// file (atomically) with that stamp: the saved file names the saved state that goes with it. Whatever ends the
// application during a Save, the saved file names either the previous stamp, whose saved state is still there, or
// the new one, whose saved state is already whole: the next open finds the record and the edits of one and the same
// Save. Only after the saved file is written are the other states removed (tidy_saved_states). Crash windows:
//   - before the new saved state is in place: the saved file and its state are the previous Save's; a building
//     folder left behind is removed at the next open or Save;
//   - between the saved state and the saved file: the same, with one unused state more, removed likewise;
//   - after the saved file: the new Save's, whole; the older states go at the next open or Save.
// The working files keep every edit in all three, and the session's mark of unsaved changes (roots.h) stays until
// the Save has written the saved file, so an end meanwhile brings the edits back, marked changed.
//
// A saved state that cannot be found for the saved file's stamp (a session of an earlier version, which kept one copy
// of the edit folders in `saved-edits/`, or none) is made at the open from that copy, or from the edit files as
// they stand: nothing is lost.
//
// Errors name the folder and the system's cause; a failed step leaves nothing partial behind (what it built is
// removed) and does not stand in the way of the next Save.
//
// Blocking file-system work; any thread. Callers hold the project's record locks (record_io.h), which order these
// with the session's other changes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "model/date_time.h"

namespace projects {

inline constexpr std::string_view kSavedStateFolderName = "saved-state";
// The one copy of the edit folders that earlier versions kept, and the names of its own steps.
inline constexpr std::string_view kLegacySavedEditsName = "saved-edits";

// A copy of the session that Save As builds inside it before it becomes a session of its own: ".copy-<new id>".
inline constexpr std::string_view kCopyPrefix = ".copy-";

// The name of the saved state of a Save stamped `stamp`: "<seconds>.<nanoseconds, 9 digits>".
std::string saved_state_name(const model::DateTime& stamp);

// The stamp for a Save made at `now`: `now`, or the first instant after it that names no saved state of the session,
// so a Save never takes the name of a state already there.
model::DateTime fresh_save_stamp(const std::filesystem::path& session, model::DateTime now);

// Makes the session's edit files as they stand the saved state of `stamp`. `current`: the stamp the saved file names
// now, whose state stays as it is; another state no file names is made into the new one, linking only the files that
// changed since. Error: "Could not keep the saved clip edits in {folder}: {cause}".
base::Result<void> keep_saved_state(const std::filesystem::path& session, const model::DateTime& stamp,
                                    const std::optional<model::DateTime>& current = std::nullopt);

// Makes sure the session has a saved state for `stamp`: the one there, or one made from an earlier version's copy
// of the edit folders, or from the edit files as they stand. Errors as keep_saved_state's.
base::Result<void> find_or_make_saved_state(const std::filesystem::path& session, const model::DateTime& stamp);

// Puts the saved state of `stamp` back over the edit files: each file becomes what it was at that Save and a file made
// since is removed; files that did not change are not touched. Without that state nothing changes. Error: "Could not
// put the saved clip edits back in {folder}: {cause}" (files put back until then stay put back; running it again
// finishes the work).
base::Result<void> restore_saved_state(const std::filesystem::path& session, const model::DateTime& stamp);

// Removes every saved state but that of `stamp` and one other (which the next Save makes its own from), what an
// earlier version kept, and what Saves and Save As copies cut short left behind (kCopyPrefix). What cannot be removed
// is logged and left; it never stands in the way of a Save.
void tidy_saved_states(const std::filesystem::path& session, const model::DateTime& stamp);

// Flushes a folder's entries to the disk. Error: the system's text.
base::Result<void> flush_folder(const std::filesystem::path& folder);

}  // namespace projects
