// Moving a project between its saved file and its session folder: open, save, save under a new name, close.
// Opening a saved file copies its record into the session folder, puts the clip edits back as last saved and marks
// the session open (unless the session holds changes an earlier run kept); saving makes the session's record and
// clip edits the saved state and copies the record over the saved file (saved_state.h says how one Save stays whole).
// Every read-modify-write of a record holds the record's lock (saved file first, then the session's project.json).
// Blocking file access; call from a command or pool thread, never the GTK thread.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/result.h"
#include "projects/recovery.h"

namespace projects {

inline constexpr std::string_view kFallbackProjectName = "Project";
// A session's record that could not be read is set aside beside it as "project.unreadable-<UTC time>.json".
inline constexpr std::string_view kSetAsideRecordPrefix = "project.unreadable-";
inline constexpr std::string_view kOpenedKeptSessionLog =
    "Opening the project's kept session, which holds changes not saved to its file";

// `path`: a saved project file, or a project folder (such as a session folder offered back by the recovery
// check). The project is named after the file's stem (a folder's name for a folder), except that an untitled one is
// named kUntitledName. Logs "Opening project ({})" and, on failure, "Project could not be opened ({}): {}".
// A saved file's record is copied into its session and the clip edits are put back as last saved (saved_state.h),
// except when an earlier run's end kept that session with changes the file has not got (kUnsavedMarkerName): then
// the session's record and edits stand, the file is not written, and the reply holds_unsaved_work. A kept record
// that cannot be taken (unreadable, or another project's), and a folder where any session's record belongs, is set
// aside (kSetAsideRecordPrefix; the reply's set_aside_record) and the file's record opens; kept clip edits stay.
base::Result<ProjectInfo> open_project(const std::filesystem::path& path);
// Returns the new modified_at in the offset form. For a saved file, the session's record and clip edits as they stand
// become the saved state of the new stamp, and the saved file is written last, naming it (saved_state.h); the mark of
// unsaved changes then goes. A folder saved as itself only has its record's modified_at set.
base::Result<std::string> save_project(const std::filesystem::path& path);
// Writes a new saved file (".reelvane" extension enforced, an existing file never overwritten) and makes the project
// titled. An untitled project keeps its id and its session (`current_folder`), whose record and clip edits become the
// saved state of the new file. A project that already has a saved file is parted from it: the new file gets a project
// id and a session of its own, a copy of everything `current_folder` holds (session_copy.h), and the reply's
// cache_folder is that session; `current_folder` goes back to the saved state of `saved_file`, the file it was
// opened from, when it is given (without it, the current session stays as it stands).
base::Result<ProjectInfo> save_project_as(const std::filesystem::path& current_folder,
                                          const std::filesystem::path& target_path,
                                          const std::optional<std::filesystem::path>& saved_file = std::nullopt);
// Removes the session's `.running` (and, for a saved file, its mark of unsaved work, putting its record and clip edits
// back as last saved); an untitled session folder given up with `discard_if_untitled` is deleted instead (only when it
// lies directly in the recovery root; elsewhere only its marker goes).
base::Result<void> close_project(const std::filesystem::path& path, bool discard_if_untitled);

// The steps of a Save and a Save As after which a test may stop the command as an end of the application would, with
// no clean-up of any kind: the working record written, the new saved state kept, the copy's session put in place,
// the saved file written.
enum class SaveStep { kRecordWritten, kStateKept, kSessionCopied, kFileWritten };
inline constexpr std::string_view kSaveStoppedText = "stopped for a test";
// Tests only: `hook` is asked after each step and stops the command there when it answers true; empty removes it.
void set_save_step_hook(std::function<bool(SaveStep)> hook);

// The ".reelvane" rule of save as: Clip.txt -> Clip.reelvane, Clip.REELVANE -> Clip.reelvane,
// Clip -> Clip.reelvane; Clip.reelvane stays.
std::filesystem::path with_project_extension(const std::filesystem::path& target);

}  // namespace projects
