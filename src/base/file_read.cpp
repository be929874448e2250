/*
 * Opens a path first and judges it by its descriptor afterwards, so the file checked is the very
 * file read. The resulting RegularFile owns that descriptor, and read_all drains it under a limit
 * that is tested both against the size at opening and against the bytes that arrive.
 */
#include "base/file_read.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/text.h"

namespace base {
namespace {

std::string_view kind_of(mode_t mode) {
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "device";
  if (S_ISFIFO(mode)) return "FIFO";
  if (S_ISSOCK(mode)) return "socket";
  return "special file";
}

}  // namespace

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    size_ = other.size_;
    // The source gives up the descriptor; otherwise both destructors would close the same number.
    other.fd_ = -1;
  }
  return *this;
}

RegularFile::~RegularFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::string> RegularFile::read_all(std::uint64_t size_limit) {
  // Refuses before reserving memory, so an oversized file costs no allocation.
  if (size_ > size_limit) return fail(fmt::format(fmt::runtime(kFileTooLarge), size_, size_limit));
  std::string bytes;
  bytes.reserve(static_cast<size_t>(size_));
  char buffer[65536];
  while (true) {
    const ssize_t got = ::read(fd_, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    // End of file, not the recorded size, ends the loop, so a file that shrank or grew since
    // opening is read as it now stands.
    if (got == 0) break;
    bytes.append(buffer, static_cast<size_t>(got));
    // A file that grows while it is read is still held to the limit.
    if (bytes.size() > size_limit) {
      return fail(fmt::format(fmt::runtime(kFileTooLarge), bytes.size(), size_limit));
    }
  }
  return bytes;
}

Result<RegularFile> open_regular_file(const std::filesystem::path& path) {
  // Without O_NONBLOCK, opening a FIFO would wait for a writer; reads of a regular file ignore the flag.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return fail(os_error_text(errno));
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    // Kept aside because close may overwrite errno.
    const int error = errno;
    ::close(fd);
    return fail(os_error_text(error));
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    if (S_ISDIR(info.st_mode)) return fail(os_error_text(EISDIR));
    return fail(fmt::format(fmt::runtime(kNotRegularFile), kind_of(info.st_mode)));
  }
  // The flag was only needed for the open; the descriptor is handed on as a blocking one. If the
  // flags can't be read, it stays as it is.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return RegularFile(fd, static_cast<std::uint64_t>(info.st_size));
}

std::optional<std::string> special_file_error(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)) return std::nullopt;
  return fmt::format(fmt::runtime(kNotRegularFile), kind_of(info.st_mode));
}

Result<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t size_limit) {
  auto file = open_regular_file(path);
  if (!file.ok()) return std::move(file).take_error();
  return file.value().read_all(size_limit);
}

}  // namespace base
