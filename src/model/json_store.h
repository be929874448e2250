// The application's own JSON files: whole-file atomic writes, whole-file reads, and the per-path lock that
// serialises every read-modify-write of one file (project.json above all).
//
// write_json_atomic(target, record) writes the record's pretty form so that a reader of the target only ever
// finds a whole file: serialise in memory (a path field that is not UTF-8 fails with "path contains invalid
// UTF-8 characters" before the disk is touched); create the target's folder and any missing folder above it
// (private to the user, 0700); take the target's file name ("path has no file name: {}" with the path when it
// has none); write the text, without a line break after it, to a temporary file of its own beside the target
// (base::TemporaryFile: mode 0600, created exclusively, never through a symbolic link, locked until the write
// has ended); flush it to the disk; rename it over the target. The files hold the user's work: they are readable by the
// user only. On any failure after the folder step the temporary file is removed and the target holds what it held
// before. Each call uses its own temporary name, so concurrent writers of one target never share a file; the last
// rename decides the content. write_json_atomic itself takes no per-path lock.
//
// read_json_file<T>(path) reads the whole file when it is a regular file of at most the size limit
// (base/file_read.h: a device, FIFO or socket fails with "not a regular file (...)", a larger file with
// "file too large (...)"), requires UTF-8 ("stream did not contain valid UTF-8") and
// reads the record from the text; a read failure is the operating system's text ("No such file or directory
// (os error 2)"), a record failure the reader's text with its position. Nothing is added in front.
//
// lock_path(path) blocks until this thread holds the process-wide lock of that file and returns its guard.
// Hold it across a read-modify-write (read_json_file ... write_json_atomic) of one file. Paths are compared
// after resolving symbolic links and "..", so two spellings of one file share one lock. The lock is not
// recursive: do not take the same path twice on one thread.
//
// All functions are synchronous, run on the caller's thread and never log.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/file_read.h"
#include "base/result.h"
#include "model/json_writer.h"
#include "model/record.h"

namespace model {

// Writes `text` exactly as given to `target` by the steps above (from the folder step on).
base::Result<void> write_text_atomic(const std::filesystem::path& target, std::string_view text);

template <class T>
base::Result<void> write_json_atomic(const std::filesystem::path& target, const T& record) {
  auto text = write_json(record, JsonStyle::Pretty);
  if (!text.ok()) return std::move(text).take_error();
  return write_text_atomic(target, text.value());
}

// The whole file as UTF-8 text.
base::Result<std::string> read_text_file(const std::filesystem::path& path,
                                         std::uint64_t size_limit = base::kJsonFileSizeLimit);

template <class T>
base::Result<T> read_json_file(const std::filesystem::path& path, std::uint64_t size_limit = base::kJsonFileSizeLimit) {
  auto text = read_text_file(path, size_limit);
  if (!text.ok()) return std::move(text).take_error();
  return read_json<T>(text.value());
}

class PathLock {
 public:
  PathLock(PathLock&& other) noexcept : entry_(other.entry_) { other.entry_ = nullptr; }
  PathLock& operator=(PathLock&&) = delete;
  PathLock(const PathLock&) = delete;
  ~PathLock();

  struct Entry;  // the registry's record of one path

 private:
  friend PathLock lock_path(const std::filesystem::path& path);
  explicit PathLock(Entry* entry) : entry_(entry) {}
  Entry* entry_;
};

[[nodiscard]] PathLock lock_path(const std::filesystem::path& path);

}  // namespace model
