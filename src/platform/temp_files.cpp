#include "platform/temp_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <vector>

#include <fmt/format.h>

#include "platform/process.h"

namespace platform {
namespace {

constexpr std::string_view kTemporarySuffix = ".tmp";
constexpr int kMaxSweepDepth = 16;

std::atomic<std::uint64_t> g_sequence{0};

// "{pid}-{start}" of this process, read once.
const std::string& own_tag() {
  static const std::string tag = [] {
    const auto pid = static_cast<std::uint32_t>(::getpid());
    return fmt::format("{}-{}", pid, process_start_time(pid).value_or(0));
  }();
  return tag;
}

template <class T>
bool parse_number(std::string_view text, T& value) {
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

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
    const auto writer = temporary_writer(name);
    if (!writer || (!target_name.empty() && writer->target_name != target_name)) continue;
    if (!is_writer_gone(*writer)) continue;
    if (::unlinkat(folder_fd, name.c_str(), 0) != 0) continue;
    sweep.files_removed += 1;
    sweep.bytes_freed += static_cast<std::uint64_t>(info.st_size);
  }
}

}  // namespace

std::string temporary_name(std::string_view target_name) {
  return fmt::format("{}.{}-{}{}", target_name, own_tag(), g_sequence.fetch_add(1, std::memory_order_relaxed),
                     kTemporarySuffix);
}

std::optional<TemporaryWriter> temporary_writer(std::string_view file_name) {
  if (file_name.size() <= kTemporarySuffix.size() || !file_name.ends_with(kTemporarySuffix)) return std::nullopt;
  std::string_view rest = file_name.substr(0, file_name.size() - kTemporarySuffix.size());
  const size_t dot = rest.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  std::vector<std::string_view> numbers;
  for (std::string_view unique = rest.substr(dot + 1);;) {
    const size_t dash = unique.find('-');
    numbers.push_back(unique.substr(0, dash));
    if (dash == std::string_view::npos) break;
    unique.remove_prefix(dash + 1);
  }
  const size_t count = numbers.size();
  if (count != 2 && count != 3) return std::nullopt;
  TemporaryWriter writer;
  writer.target_name = std::string(rest.substr(0, dot));
  std::uint64_t sequence = 0;
  if (!parse_number(numbers[0], writer.pid) || writer.pid == 0) return std::nullopt;
  if (!parse_number(numbers[count - 1], sequence)) return std::nullopt;
  if (count == 3) {
    unsigned long long start_time = 0;
    if (!parse_number(numbers[1], start_time)) return std::nullopt;
    writer.start_time = start_time;
  }
  return writer;
}

bool is_writer_gone(const TemporaryWriter& writer) {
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
