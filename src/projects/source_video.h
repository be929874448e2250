// A project's source video: recording a new one, and consolidation, which copies it into the session folder
// as source.mp4 so that the project keeps working when the imported file moves.
// Blocking (consolidation copies the whole video); call from a command or pool thread, never the GTK thread.
#pragma once

#include <filesystem>

#include "base/result.h"

namespace projects {

// `path`: a saved project file or a session folder. Copies the source to <session>/source.mp4 through a
// temporary file (a failed copy leaves no partial source.mp4 and no changed record), then points the record
// (and the saved file) at the copy with `consolidated` true. A source that already is that copy is not copied.
// Errors: "no source video in project", "source video missing: {}", the copy's or the store's text, and
// "The source video changed while it was being copied. Consolidate the project again." when the record
// was pointed at another video during the copy.
base::Result<void> consolidate_project(const std::filesystem::path& path);

// Records `path` as the source video in <cache_folder>/project.json (the saved file follows at the next
// save). Errors name the missing folder or file first, then the store's texts.
base::Result<void> set_source_video_path(const std::filesystem::path& cache_folder, const std::filesystem::path& path);

}  // namespace projects
