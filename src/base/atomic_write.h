// Whole-file writes that a reader only ever finds whole: the file as it was, or as it is now, never a part.
//
// The steps: a temporary file beside the target (base::TemporaryFile: created exclusively with the given mode less
// the umask, never through a symbolic link, locked until the write has ended); the contents written through its
// descriptor; flushed to the disk; closed; the caller's last look; renamed over the target. A failure at any step
// after the first removes the temporary file and leaves the target as it was. The target's folder must exist.
//
// Any thread; blocking file-system work; never logs. No lock is taken here: concurrent writers of one target write
// temporary files of their own and the last rename decides. A read-modify-write of one file takes its per-path lock
// around the whole (model/json_store.h).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace base {

// The step at which an atomic write failed.
enum class AtomicWriteStep {
  Create,  // the temporary file could not be made
  Write,   // writing, flushing or closing it failed, or the caller's last look ended the write
  Rename,  // it could not take the target's name
};

struct AtomicWriteFailure {
  AtomicWriteStep step = AtomicWriteStep::Create;
  std::string text;  // the system's text ("Permission denied (os error 13)"), or the contents writer's own
};

struct AtomicWriteOptions {
  unsigned mode = 0600;  // of the new file, less the umask
  // Only a file that is compared with what it should hold before every use may skip the flush: one torn by a
  // crash is then written again.
  bool flush_to_disk = true;
  // Asked once the file is whole and closed, just before the rename: 0 lets the write go on, an errno value ends
  // it at the Write step with that error's text.
  std::function<int()> before_rename = nullptr;
};

// Writes the whole contents to the descriptor it is given. Error: the text the write fails with.
using WriteContents = std::function<Result<void>(int fd)>;

// Writes `target` by the steps above. None when the target holds the new contents.
std::optional<AtomicWriteFailure> atomic_write(const std::filesystem::path& target, const WriteContents& contents,
                                               const AtomicWriteOptions& options = {});

// Writes `bytes` as the whole of `target` by the steps above. Error: the failure's text alone.
Result<void> write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                                   const AtomicWriteOptions& options = {});

// Writes all of `bytes` to `fd`, again after a signal interrupts it. Error: the system's text, or "failed to write
// whole buffer" when the file takes no more.
Result<void> write_all(int fd, std::string_view bytes);

// The same for a caller that tells failures apart by their cause: 0 when every byte was written, else the failing
// write's errno value (EIO when the file takes no more).
int write_all_or_errno(int fd, std::string_view bytes);

}  // namespace base
