// Whole-file copy that never leaves a partial destination: the bytes go to a temporary file beside the
// destination (base::TemporaryFile), which is flushed and then renamed over it. A failed copy removes its
// temporary file and leaves an existing destination exactly as it was. Blocks for as long as the copy takes;
// call from a command or pool thread, never the GTK thread.
#pragma once

#include <filesystem>

#include "base/result.h"

namespace projects {

enum class CopyOutcome {
  kCopied,    // the destination now holds the source's bytes
  kSameFile,  // source and destination are one file (same device and inode): nothing was written
};

// Copies the regular file `from` to `to`, replacing `to` when it exists. The destination's folder must exist.
// Error: the system's text (e.g. "Is a directory (os error 21)" for a folder given as the source); a device,
// FIFO or socket given as the source fails at once with "not a regular file ({kind})" (base/file_read.h).
base::Result<CopyOutcome> copy_file_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

// The `copy_file` command's body: as above, failing with "Failed to copy file: {}"; a copy of a file onto
// itself is refused rather than run, so that it can never truncate the file.
base::Result<void> copy_file_checked(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace projects
