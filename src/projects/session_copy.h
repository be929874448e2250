// The copy of a session that Save As makes for the project's new saved file: everything the session holds (worker
// outputs, rendered clips, the clip edits as they stand) in a folder of its own, sharing nothing that either
// project could write. A file whose every writer replaces it by a rename (the edit files, the rendered clips under
// clips/, the consolidated source video) is hard linked: a later write in either session gives that session a new
// file and leaves the other's alone. Every other file (thumbnails, logs, the workers' other outputs) is copied. The
// session's own bookkeeping is not copied: its record (the caller writes the copy's own), its markers and
// temporaries (hidden names), its saved states and the records it set aside.
// Blocking file-system work; any thread.
#pragma once

#include <cstdint>
#include <filesystem>

#include "base/result.h"

namespace projects {

struct SessionCopyReport {
  std::uint64_t linked_files = 0;
  std::uint64_t copied_files = 0;
  std::uint64_t copied_bytes = 0;
};

// Copies the session `from` into the folder `to`, which must not exist yet (made private, 0700), flushing every file
// and folder it makes. Error: "Could not copy the project's files into {folder}: {cause}"; what was made stays for the
// caller to remove.
base::Result<SessionCopyReport> copy_session_files(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace projects
