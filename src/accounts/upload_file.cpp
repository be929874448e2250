/*
 * Asks the file system about a clip, its size and whether it opens for reading, without reading
 * any of its contents.
 */
#include "accounts/upload_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/text.h"
#include "core/worker_errors.h"

namespace accounts {

base::Result<std::uint64_t> video_file_size(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return base::fail("video file does not exist: " + path);
  if (::stat(path.c_str(), &info) != 0) return base::fail("stat file: " + base::os_error_text(errno));
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size == 0) return base::fail("Video file is empty.");
  return size;
}

base::Result<void> check_video_readable(const std::string& path) {
  // Opening tests the access of this very process; the descriptor is closed at once, and O_CLOEXEC
  // keeps it out of any program started meanwhile.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::fail(fmt::format(fmt::runtime(core::texts::kReadVideo), base::os_error_text(errno)));
  ::close(fd);
  return base::ok();
}

}  // namespace accounts
