// Files and folders that the application writes for itself: private folders, and the temporary names of atomic
// writes. A temporary file lives beside its target and is named "{target name}.{pid}-{start}-{sequence}.tmp":
// the writing process's id and start time (clock ticks after boot, which tells a later process with the same
// id apart) and a sequence number of that process, so every write has a name of its own. Files named the older
// way, "{target name}.{pid}-{sequence}.tmp", count as written by the process with that id. Whether a writer
// still runs, and the sweep of stale temporaries, is the Linux layer's (platform/temp_files.h).
//
// Any thread. The one read of /proc outside the Linux layer is here: this process's own start time, read once,
// because every temporary name carries it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace base {

// Creates `path` and every missing folder above it with mode 0700 (before the umask), like
// std::filesystem::create_directories; folders that exist are left as they are. For folders that hold the
// user's work or diagnostics. Error: the system's error of the first folder that could not be made.
std::error_code create_private_directories(const std::filesystem::path& path);

// A fresh temporary name for a write of the file named `target_name`.
std::string temporary_name(std::string_view target_name);

// Who wrote a temporary file, read from its name.
struct TemporaryWriter {
  std::string target_name;  // the file the write was for
  std::uint32_t pid = 0;
  std::optional<unsigned long long> start_time;  // none for the older names
};
// The writer named by `file_name` when it is a temporary name of ours, else none.
std::optional<TemporaryWriter> temporary_writer(std::string_view file_name);
}  // namespace base
