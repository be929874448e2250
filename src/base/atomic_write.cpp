/*
 * Replaces a file in one step: the bytes go to a temporary file, which is renamed over the target
 * once everything before has succeeded. A reader therefore finds the old contents or the complete
 * new ones. The write helpers below also serve callers that hold a descriptor of their own.
 */
#include "base/atomic_write.h"

#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/temp_files.h"
#include "base/text.h"

namespace base {

std::optional<AtomicWriteFailure> atomic_write(const std::filesystem::path& target, const WriteContents& contents,
                                               const AtomicWriteOptions& options) {
  auto created = TemporaryFile::create(target, options.mode);
  if (!created) return AtomicWriteFailure{AtomicWriteStep::Create, created.error()};
  TemporaryFile& temporary = created.value();
  // The error text is built as an argument, before unlink() runs and may change errno.
  const auto failed = [&temporary](AtomicWriteStep step, std::string text) {
    ::unlink(temporary.path().c_str());
    return AtomicWriteFailure{step, std::move(text)};
  };

  // `contents` must leave the descriptor open, as the flush and the close below still use it.
  if (auto written = contents(temporary.fd()); !written) return failed(AtomicWriteStep::Write, written.error());
  if (options.flush_to_disk && ::fsync(temporary.fd()) != 0) {
    return failed(AtomicWriteStep::Write, os_error_text(errno));
  }
  // Closed before the rename, since a delayed write error may be reported only here and the target
  // is still untouched.
  if (const int error = temporary.close_file(); error != 0) return failed(AtomicWriteStep::Write, os_error_text(error));
  if (options.before_rename) {
    if (const int error = options.before_rename(); error != 0) {
      return failed(AtomicWriteStep::Write, os_error_text(error));
    }
  }
  if (::rename(temporary.path().c_str(), target.c_str()) != 0) {
    return failed(AtomicWriteStep::Rename, os_error_text(errno));
  }
  return std::nullopt;
}

Result<void> write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                                   const AtomicWriteOptions& options) {
  const auto write_bytes = [bytes](int fd) { return write_all(fd, bytes); };
  auto failure = atomic_write(target, write_bytes, options);
  if (failure) return fail(std::move(failure->text));
  return ok();
}

namespace {

// Negative, so it cannot be mistaken for an errno value, which is positive.
constexpr int kWroteNothing = -1;

// 0, the failing write's errno value, or kWroteNothing.
int write_bytes(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (written == 0) return kWroteNothing;
    // write() may take fewer bytes than asked: after 4096 of 10000, the loop goes on with the
    // remaining 5904.
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return 0;
}

}  // namespace

Result<void> write_all(int fd, std::string_view bytes) {
  const int failure = write_bytes(fd, bytes);
  if (failure == kWroteNothing) return fail("failed to write whole buffer");
  if (failure != 0) return fail(os_error_text(failure));
  return ok();
}

int write_all_or_errno(int fd, std::string_view bytes) {
  const int failure = write_bytes(fd, bytes);
  // Callers of this form get a plain errno value, so the marker becomes EIO.
  return failure == kWroteNothing ? EIO : failure;
}

}  // namespace base
