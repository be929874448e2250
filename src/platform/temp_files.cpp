#include "platform/temp_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include <fmt/format.h>

#include "platform/process.h"

namespace platform {
namespace {

constexpr int kMaxSweepDepth = 16;

void sweep_folder(int folder_fd, SweepDepth depth, std::string_view target_name, int level, TemporarySweep& sweep) {
  const int own = ::fcntl(folder_fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return;
  DIR* dir = ::fdopendir(own);
  if (dir == nullptr) {
    ::close(own);
    return;
  }
  std::vector<std::string> names;
  while (const dirent* item = ::readdir(dir)) {
    const std::string_view name = item->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  for (const auto& name : names) {
    struct stat info {};
    if (::fstatat(folder_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      if (depth != SweepDepth::WholeTree || level >= kMaxSweepDepth) continue;
      const int sub = ::openat(folder_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) continue;
      sweep_folder(sub, depth, target_name, level + 1, sweep);
      ::close(sub);
      continue;
    }
    if (!S_ISREG(info.st_mode)) continue;
    const auto writer = base::temporary_writer(name);
    if (!writer || (!target_name.empty() && writer->target_name != target_name)) continue;
    if (!is_writer_gone(*writer)) continue;
    if (::unlinkat(folder_fd, name.c_str(), 0) != 0) continue;
    sweep.files_removed += 1;
    sweep.bytes_freed += static_cast<std::uint64_t>(info.st_size);
  }
}

}  // namespace

bool is_writer_gone(const base::TemporaryWriter& writer) {
  const auto running = process_start_time(writer.pid);
  if (!running) return true;
  return writer.start_time && *writer.start_time != *running;
}

TemporarySweep sweep_stale_temporaries(const std::filesystem::path& folder, SweepDepth depth,
                                       std::string_view target_name) {
  TemporarySweep sweep;
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return sweep;
  sweep_folder(fd, depth, target_name, 0, sweep);
  ::close(fd);
  return sweep;
}

}  // namespace platform
