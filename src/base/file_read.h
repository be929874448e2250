// Reading a file that the user, a project or a setting names. Such a path may lead anywhere: to a device that
// never ends (/dev/zero), to a FIFO that never gets a writer, to a socket. Every whole-file read of a named
// file goes through here, so that only a regular file is ever read, and never past the size limit of its kind.
//
// open_regular_file opens without blocking (O_NONBLOCK, so a FIFO without a writer cannot hold the call),
// then checks what it opened (fstat): a device, FIFO or socket is closed again with kNotRegularFile; a folder
// gives the system's "Is a directory" text. read_regular_file reads at most `size_limit` bytes and fails with
// the too-large text when the file is, or grows, past it.
//
// Any thread; blocking file-system work. Errors are texts without the path (the caller adds it where its own
// message names one); system failures are the system's text ("No such file or directory (os error 2)").
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace base {

// Size limits of the kinds of named files that are read whole.
inline constexpr std::uint64_t kJsonFileSizeLimit = 128ull << 20;   // records, results, settings, templates
inline constexpr std::uint64_t kImageFileSizeLimit = 32ull << 20;   // thumbnails and frame pictures
inline constexpr std::uint64_t kMarkerFileSizeLimit = 64ull << 10;  // one-line marker files

// "not a regular file ({kind})": kind is "device", "FIFO", "socket" or "special file".
inline constexpr std::string_view kNotRegularFile = "not a regular file ({})";
// "file too large ({size} bytes; at most {limit} bytes are read)".
inline constexpr std::string_view kFileTooLarge = "file too large ({} bytes; at most {} bytes are read)";

// An open regular file; closes its descriptor when it goes.
class RegularFile {
 public:
  RegularFile() = default;
  RegularFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  RegularFile(RegularFile&& other) noexcept : fd_(other.fd_), size_(other.size_) { other.fd_ = -1; }
  RegularFile& operator=(RegularFile&& other) noexcept;
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;
  ~RegularFile();

  int fd() const { return fd_; }
  std::uint64_t size() const { return size_; }  // at the time of opening

  // Reads up to `size_limit` bytes from the current position to the end. Errors: the system's text, or
  // kFileTooLarge when more than `size_limit` bytes are there.
  Result<std::string> read_all(std::uint64_t size_limit);

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// Opens `path` for reading when it is a regular file (links followed). Errors as above.
Result<RegularFile> open_regular_file(const std::filesystem::path& path);

// kNotRegularFile's text when `path` (links followed) is a device, FIFO or socket, without opening it; none for a
// regular file, a folder or a path that cannot be examined (whatever opens it then reports that). For a path
// that another program is about to read.
std::optional<std::string> special_file_error(const std::filesystem::path& path);

// The whole file, when it is a regular file of at most `size_limit` bytes.
Result<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t size_limit);

}  // namespace base
