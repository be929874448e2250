#include "base/temp_files.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <vector>

namespace base {
namespace {

constexpr std::string_view kTemporarySuffix = ".tmp";

// Field 22 of /proc/self/stat: this process's start time in clock ticks after boot, or 0 when unreadable.
unsigned long long own_start_time() {
  const int fd = ::open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buffer[1024];
  const ssize_t size = ::read(fd, buffer, sizeof buffer - 1);
  ::close(fd);
  if (size <= 0) return 0;
  buffer[size] = '\0';
  // The command name is in parentheses and may itself contain ") ": the fields start after the last ')'.
  const char* field = std::strrchr(buffer, ')');
  if (field == nullptr) return 0;
  for (int number = 2; number < 22; ++number) {  // field 2 is the name; skip to the space before field 22
    field = std::strchr(field + 1, ' ');
    if (field == nullptr) return 0;
  }
  unsigned long long start = 0;
  return std::sscanf(field + 1, "%llu", &start) == 1 ? start : 0;
}

// "{pid}-{start}" of this process, read once.
const std::string& own_tag() {
  static const std::string tag = fmt::format("{}-{}", static_cast<std::uint32_t>(::getpid()), own_start_time());
  return tag;
}

std::atomic<std::uint64_t> g_sequence{0};  // the sequence numbers of this process

template <class T>
bool parse_number(std::string_view text, T& value) {
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::error_code create_private_directories(const std::filesystem::path& path) {
  std::error_code ec;
  if (path.empty() || std::filesystem::is_directory(path, ec)) return {};
  const std::filesystem::path normal = path.lexically_normal();
  const std::filesystem::path parent =
      normal.has_filename() ? normal.parent_path() : normal.parent_path().parent_path();
  if (!parent.empty() && parent != normal) {
    if (auto error = create_private_directories(parent)) return error;
  }
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return std::error_code(errno, std::generic_category());
  if (!std::filesystem::is_directory(path, ec)) return std::make_error_code(std::errc::not_a_directory);
  return {};
}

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

}  // namespace base
