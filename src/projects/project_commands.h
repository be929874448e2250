// Moving a project between its saved file and its session folder: open, save, save under a new name, close.
// Opening a saved file copies its record into the session folder and marks the session open (unless the session
// holds changes an earlier run kept); saving copies the session's record over the saved file. Every read-modify-write
// of a record holds the record's lock (saved file first, then the session's project.json). Blocking file access; call
// from a command or pool thread, never the GTK thread.
#pragma once

#include <filesystem>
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
// A saved file's record is copied into its session and the clip edits are put back as last saved (saved_edits.h),
// except when an earlier run's end kept that session with changes the file has not got (kUnsavedMarkerName): then
// the session's record and edits stand, the file is not written, and the reply holds_unsaved_work. A kept record
// that cannot be taken (unreadable, or another project's), and a folder where any session's record belongs, is set
// aside (kSetAsideRecordPrefix; the reply's set_aside_record) and the file's record opens; kept clip edits stay.
base::Result<ProjectInfo> open_project(const std::filesystem::path& path);
// Returns the new modified_at in the offset form. For a saved file, the session's clip edits as they stand become
// their saved state, before the record reaches the file.
base::Result<std::string> save_project(const std::filesystem::path& path);
// Writes a new saved file (".reelvane" extension enforced, an existing file never overwritten) and makes the
// project titled; the cache folder stays `current_folder`, whose clip edits become their saved state.
base::Result<ProjectInfo> save_project_as(const std::filesystem::path& current_folder,
                                          const std::filesystem::path& target_path);
// Removes the session's `.running` (and, for a saved file, its mark of unsaved work, putting its clip edits back as
// last saved); an untitled session folder given up with `discard_if_untitled` is deleted instead (only when it lies
// directly in the recovery root; elsewhere only its marker goes).
base::Result<void> close_project(const std::filesystem::path& path, bool discard_if_untitled);

// The ".reelvane" rule of save as: Clip.txt -> Clip.reelvane, Clip.REELVANE -> Clip.reelvane,
// Clip -> Clip.reelvane; Clip.reelvane stays.
std::filesystem::path with_project_extension(const std::filesystem::path& target);

}  // namespace projects
