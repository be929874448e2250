#include "projects/file_copy.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "base/atomic_write.h"
#include "base/file_read.h"
#include "base/text.h"

namespace projects {
namespace {

namespace fs = std::filesystem;

constexpr size_t kCopyChunkBytes = 8 * 1024 * 1024;
constexpr size_t kBufferBytes = 1024 * 1024;

// Bumped by stop_running_copies: a checked copy that started under an earlier count stops at its next chunk.
std::atomic<std::uint64_t> copy_stops{0};

// Plain read/write loop for file systems without in-kernel copies. Returns 0 or an errno value (ECANCELED when
// `stopped` said so).
int copy_by_reading(int in, int out, const std::function<bool()>& stopped) {
  std::vector<char> buffer(kBufferBytes);
  for (;;) {
    if (stopped && stopped()) return ECANCELED;
    const ssize_t got = ::read(in, buffer.data(), buffer.size());
    if (got == 0) return 0;
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    ssize_t done = 0;
    while (done < got) {
      const ssize_t put = ::write(out, buffer.data() + done, static_cast<size_t>(got - done));
      if (put < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      if (put == 0) return EIO;
      done += put;
    }
  }
}

// Copies everything from `in` (at offset 0) to the empty `out`. Returns 0 or an errno value (ECANCELED when
// `stopped` said so between two chunks).
int copy_contents(int in, int out, const std::function<bool()>& stopped) {
  bool first = true;
  for (;;) {
    if (stopped && stopped()) return ECANCELED;
    const ssize_t copied = ::copy_file_range(in, nullptr, out, nullptr, kCopyChunkBytes, 0);
    if (copied == 0) return 0;
    if (copied > 0) {
      first = false;
      continue;
    }
    if (errno == EINTR) continue;
    const bool unsupported = errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL;
    if (first && unsupported) return copy_by_reading(in, out, stopped);
    return errno;
  }
}

}  // namespace

base::Result<CopyOutcome> copy_file_replacing(const fs::path& from, const fs::path& to,
                                              const std::function<bool()>& stopped) {
  // Opened without blocking and then checked: a FIFO or a device is refused at once instead of being waited on.
  auto source = base::open_regular_file(from);
  if (!source) return std::move(source).take_error();
  const int in = source->fd();
  struct stat source_info {};
  if (::fstat(in, &source_info) != 0) return base::fail(base::os_error_text(errno));

  struct stat target_info {};
  if (::stat(to.c_str(), &target_info) == 0 && target_info.st_dev == source_info.st_dev &&
      target_info.st_ino == source_info.st_ino) {
    return CopyOutcome::kSameFile;
  }

  const auto copy = [&](int out) -> base::Result<void> {
    if (const int error = copy_contents(in, out, stopped)) return base::fail(base::os_error_text(error));
    return base::ok();
  };
  const auto stop_before_rename = [&stopped] { return stopped && stopped() ? ECANCELED : 0; };
  if (auto failure = base::atomic_write(to, copy, {.mode = 0644, .before_rename = stop_before_rename})) {
    return base::fail(std::move(failure->text));
  }
  return CopyOutcome::kCopied;
}

base::Result<void> copy_file_checked(const fs::path& from, const fs::path& to) {
  const std::uint64_t started = copy_stops.load();
  auto copied = copy_file_replacing(from, to, [started] { return copy_stops.load() != started; });
  if (!copied) return base::fail("Failed to copy file: " + copied.error());
  if (*copied == CopyOutcome::kSameFile) {
    return base::fail("Failed to copy file: the source and the destination are the same file");
  }
  return base::ok();
}

void stop_running_copies() { copy_stops.fetch_add(1); }

}  // namespace projects
