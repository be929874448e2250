// Whole-file copy that never leaves a partial destination: the bytes go to a temporary file beside the
// destination (base::TemporaryFile), which is flushed and then renamed over it. A failed copy removes its
// temporary file and leaves an existing destination exactly as it was. Blocks for as long as the copy takes;
// call from a command or pool thread, never the GTK thread.
#pragma once

#include <filesystem>
#include <functional>

#include "base/result.h"

namespace projects {

enum class CopyOutcome {
  kCopied,    // the destination now holds the source's bytes
  kSameFile,  // source and destination are one file (same device and inode): nothing was written
};

// Copies the regular file `from` to `to`, replacing `to` when it exists. The destination's folder must exist.
// Error: the system's text (e.g. "Is a directory (os error 21)" for a folder given as the source); a device,
// FIFO or socket given as the source fails at once with "not a regular file ({kind})" (base/file_read.h).
// `stopped`, when given, is asked between chunks and before the file is put in place: true ends the copy with
// "Operation canceled (os error 125)", the destination left as it was.
base::Result<CopyOutcome> copy_file_replacing(const std::filesystem::path& from, const std::filesystem::path& to,
                                              const std::function<bool()>& stopped = {});

// The `copy_file` command's body: as above, failing with "Failed to copy file: {}"; a copy of a file onto
// itself is refused rather than run, so that it can never truncate the file. Stopped by stop_running_copies.
base::Result<void> copy_file_checked(const std::filesystem::path& from, const std::filesystem::path& to);

// Stops every copy_file_checked that runs now (the export's cancel: a copy of an earlier export into the chosen
// file is a step of the export); each leaves its destination as it was. Copies started later are not affected.
// Any thread.
void stop_running_copies();

}  // namespace projects
