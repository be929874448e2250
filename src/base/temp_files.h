// Files and folders that the application writes for itself: private folders, and the temporary files of atomic
// writes.
//
// A temporary file lives beside its target, hidden, and is named ".{target name}.reelvane-{32 hex digits}.tmp":
// a fixed marker and 128 random bits, so that no file a person named, and no other write, has that name. Where
// that name would be longer than the folder takes, the target's name is cut (on a character boundary) and the
// first 16 hex digits of the SHA-256 of the whole target name follow the marker:
// ".{cut target name}.reelvane-{16 hex digits}-{32 hex digits}.tmp", never longer than the folder's limit. Its
// writer holds an advisory lock (flock) on it from its creation until the write has ended (renamed or removed),
// so a file of that form whose lock can be taken was left by a writer that is gone, whatever process-id
// namespace that writer ran in. The sweep of such leftovers is the Linux layer's (platform/temp_files.h).
// Names of any other form, those of earlier versions included, are never taken for ours.
//
// Any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/result.h"

namespace base {

// Creates `path` and every missing folder above it with mode 0700 (before the umask), like
// std::filesystem::create_directories; folders that exist are left as they are. For folders that hold the
// user's work or diagnostics. Error: the system's error of the first folder that could not be made.
std::error_code create_private_directories(const std::filesystem::path& path);

// The longest file name where a folder cannot tell its own.
inline constexpr size_t kDefaultNameMax = 255;

// A fresh temporary name for a write of the file named `target_name` in a folder whose names may be
// `name_max` bytes long.
std::string temporary_name(std::string_view target_name, size_t name_max = kDefaultNameMax);
// Whether `file_name` has exactly the form of temporary_name, for any target.
bool is_temporary_name(std::string_view file_name);
// Whether `file_name` has exactly the form of temporary_name for the target `target_name`.
bool is_temporary_name_of(std::string_view file_name, std::string_view target_name);

// The temporary file of one atomic write, beside its target: created exclusively (never through a link) with
// `mode` less the umask, and locked for as long as this object lives. The writer writes through fd(), may
// close that early with close_file() (the lock stays, on a descriptor of its own), renames path() over the
// target or removes it, and only then lets this object go. Going away closes the descriptors and leaves the
// file as it is.
class TemporaryFile {
 public:
  // Error: the system's text ("Permission denied (os error 13)"; "File name too long (os error 36)" for a target
  // name longer than its folder takes).
  static Result<TemporaryFile> create(const std::filesystem::path& target, unsigned mode);

  TemporaryFile(TemporaryFile&& other) noexcept;
  TemporaryFile& operator=(TemporaryFile&& other) noexcept;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile();

  const std::filesystem::path& path() const { return path_; }
  int fd() const { return fd_; }  // -1 once closed
  // Closes the writing descriptor now. Returns 0, or the errno value of close's failure.
  int close_file();

 private:
  TemporaryFile(std::filesystem::path path, int fd, int lock_fd) : path_(std::move(path)), fd_(fd), lock_fd_(lock_fd) {}
  void close_all();

  std::filesystem::path path_;
  int fd_ = -1;
  int lock_fd_ = -1;  // holds the lock
};

// Takes the lock of the temporary file open at `fd` without waiting. True when it was free: no writer holds
// it any more. The lock is held until `fd` is closed.
bool try_lock_temporary(int fd);

// The pieces that every private name and its lock share: the temporary files here and the scratch folders of the
// Linux layer.
//
// 128 random bits as 32 lower-case hex digits. Without the system's random source (which does not fail on a
// running system), the process id, a sequence and the clock stand in; the exclusive create of whatever is named
// with them still refuses a name that exists.
inline constexpr size_t kUniqueHexDigits = 32;
std::string unique_hex_digits();
// Whether `text` is exactly `digits` lower-case hex digits.
bool is_lower_hex(std::string_view text, size_t digits);
// Takes an exclusive advisory lock (flock) on the file open at `fd`, tried again while a signal interrupts it.
// False when it was not taken: held by another descriptor (DontWait), or unsupported by the file system.
enum class LockWait { Wait, DontWait };
bool lock_exclusive(int fd, LockWait wait);

}  // namespace base
