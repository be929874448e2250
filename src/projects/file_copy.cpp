#include "projects/file_copy.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/temp_files.h"
#include "base/text.h"
#include "platform/temp_files.h"

namespace projects {
namespace {

namespace fs = std::filesystem;

constexpr size_t kCopyChunkBytes = 8 * 1024 * 1024;
constexpr size_t kBufferBytes = 1024 * 1024;

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() { reset(); }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // Closes now and reports close's own failure (errno value, 0 on success).
  int close_checked() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result == 0 ? 0 : errno;
  }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Plain read/write loop for file systems without in-kernel copies. Returns 0 or an errno value.
int copy_by_reading(int in, int out) {
  std::vector<char> buffer(kBufferBytes);
  for (;;) {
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

// Copies everything from `in` (at offset 0) to the empty `out`. Returns 0 or an errno value.
int copy_contents(int in, int out) {
  bool first = true;
  for (;;) {
    const ssize_t copied = ::copy_file_range(in, nullptr, out, nullptr, kCopyChunkBytes, 0);
    if (copied == 0) return 0;
    if (copied > 0) {
      first = false;
      continue;
    }
    if (errno == EINTR) continue;
    const bool unsupported = errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL;
    if (first && unsupported) return copy_by_reading(in, out);
    return errno;
  }
}

}  // namespace

base::Result<CopyOutcome> copy_file_replacing(const fs::path& from, const fs::path& to) {
  FileDescriptor in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return base::fail(base::os_error_text(errno));
  struct stat source_info {};
  if (::fstat(in.get(), &source_info) != 0) return base::fail(base::os_error_text(errno));
  if (S_ISDIR(source_info.st_mode)) return base::fail(base::os_error_text(EISDIR));
  if (!S_ISREG(source_info.st_mode)) return base::fail(base::os_error_text(EINVAL));

  struct stat target_info {};
  if (::stat(to.c_str(), &target_info) == 0 && target_info.st_dev == source_info.st_dev &&
      target_info.st_ino == source_info.st_ino) {
    return CopyOutcome::kSameFile;
  }

  fs::path temporary = to;
  temporary.replace_filename(base::temporary_name(to.filename().native()));
  FileDescriptor out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (out.get() < 0) return base::fail(base::os_error_text(errno));

  auto discard_temporary = [&](int error) {
    out.reset();
    ::unlink(temporary.c_str());
    return base::fail(base::os_error_text(error));
  };
  if (const int error = copy_contents(in.get(), out.get())) return discard_temporary(error);
  if (::fsync(out.get()) != 0) return discard_temporary(errno);
  if (const int error = out.close_checked()) return discard_temporary(error);
  if (::rename(temporary.c_str(), to.c_str()) != 0) return discard_temporary(errno);
  return CopyOutcome::kCopied;
}

base::Result<void> copy_file_checked(const fs::path& from, const fs::path& to) {
  auto copied = copy_file_replacing(from, to);
  if (!copied) return base::fail("Failed to copy file: " + copied.error());
  if (*copied == CopyOutcome::kSameFile) {
    return base::fail("Failed to copy file: the source and the destination are the same file");
  }
  return base::ok();
}

}  // namespace projects
