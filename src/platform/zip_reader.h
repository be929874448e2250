// Reads ZIP archives (libzip underneath): the central directory, entry names, and each entry's data streamed
// through a caller's buffer with its CRC-32 checked at the end. Stored and Deflate entries at least; damaged
// and encrypted entries are errors.
//
// One ZipReader per thread at a time; it owns the open archive until destroyed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "base/result.h"

namespace platform {

class ZipEntryStream {
 public:
  virtual ~ZipEntryStream() = default;
  // Up to `size` bytes of the entry's data; 0 at its end. Error: the reader's text (a CRC mismatch included).
  virtual base::Result<std::size_t> read(char* buffer, std::size_t size) = 0;
};

class ZipReader {
 public:
  enum class OpenStep { File, Directory };
  struct OpenFailure {
    OpenStep step;  // File: the system's error text; Directory: the reader's
    std::string text;
  };

  ~ZipReader();
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  // Opens the file, then reads its central directory.
  static std::unique_ptr<ZipReader> open(const std::filesystem::path& path, OpenFailure& failure);

  std::uint64_t entry_count() const;
  // The entry's name as stored (converted to UTF-8 when the archive marks it as another encoding).
  std::string entry_name(std::uint64_t index) const;
  base::Result<std::unique_ptr<ZipEntryStream>> open_entry(std::uint64_t index);

 private:
  struct State;
  explicit ZipReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace platform
