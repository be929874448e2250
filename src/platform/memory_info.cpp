/*
 * Scans the kernel's "Name: number kB" lines for two entries and turns their counts into bytes; a
 * separate call asks glibc to trim the heap. The reader passes what follows the colon to a line
 * parser, and an entry that is absent or malformed ends in the same empty result, so a caller gets
 * both numbers or nothing.
 */
#include "platform/memory_info.h"

#include <malloc.h>

#include <charconv>
#include <fstream>
#include <limits>
#include <string>
#include <string_view>

namespace platform {
namespace {

// The byte count of a line "Name:   12345 kB" (the kernel's kB are 1024 bytes), or none when malformed.
std::optional<std::uint64_t> line_bytes(std::string_view rest) {
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  // A count too large for 64 bits fails here too, since from_chars reports it as an error; so does
  // a minus sign, which it does not take for an unsigned type.
  if (error != std::errc() || end == rest.data()) return std::nullopt;
  std::string_view unit(end, static_cast<size_t>(rest.data() + rest.size() - end));
  while (!unit.empty() && (unit.front() == ' ' || unit.front() == '\t')) unit.remove_prefix(1);
  while (!unit.empty() && (unit.back() == ' ' || unit.back() == '\t' || unit.back() == '\r')) unit.remove_suffix(1);
  if (unit.empty()) return value;
  if (unit != "kB") return std::nullopt;
  // Checked before multiplying, because the product would wrap silently; 16384 kB passes and gives
  // 16777216.
  if (value > std::numeric_limits<std::uint64_t>::max() / 1024) return std::nullopt;
  return value * 1024;
}

}  // namespace

std::optional<MemoryInfo> read_memory_info() { return read_memory_info("/proc/meminfo"); }

std::optional<MemoryInfo> read_memory_info(const std::filesystem::path& meminfo_path) {
  std::ifstream file(meminfo_path);
  if (!file) return std::nullopt;
  std::optional<std::uint64_t> total;
  std::optional<std::uint64_t> available;
  std::string line;
  while (std::getline(file, line) && !(total && available)) {
    const std::string_view view(line);
    if (view.starts_with("MemTotal:")) {
      total = line_bytes(view.substr(9));
    } else if (view.starts_with("MemAvailable:")) {
      available = line_bytes(view.substr(13));
    }
  }
  if (!total || !available) return std::nullopt;
  return MemoryInfo{*total, *available};
}

bool release_free_heap_memory() { return malloc_trim(0) != 0; }

}  // namespace platform
