#include "platform/system_info.h"

#include <sys/utsname.h>
#include <cpuid.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <iterator>
#include <set>
#include <utility>

namespace platform {
namespace {

std::string read_small_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string_view trim_ascii(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// Calls `visit(key, value)` for every "key: value" (or "key=value") line, both sides trimmed.
template <class Visit>
void for_each_pair(std::string_view text, char separator, Visit visit) {
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const auto split = line.find(separator);
    if (split == std::string_view::npos) {
      visit(trim_ascii(line), std::string_view());
      continue;
    }
    visit(trim_ascii(line.substr(0, split)), trim_ascii(line.substr(split + 1)));
  }
}

std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) return std::nullopt;
  return value;
}

}  // namespace

HostFacts parse_cpuinfo(std::string_view cpuinfo) {
  HostFacts facts;
  std::set<std::pair<std::string, std::string>> cores;  // (physical id, core id)
  std::string physical_id;
  std::uint64_t processors = 0;
  std::string fallback_name;
  for_each_pair(cpuinfo, ':', [&](std::string_view key, std::string_view value) {
    if (key == "processor") {
      ++processors;
      physical_id.clear();
    } else if (key == "model name" && facts.cpu_name.empty()) {
      facts.cpu_name = std::string(value);
    } else if ((key == "Hardware" || key == "Model") && fallback_name.empty()) {
      fallback_name = std::string(value);
    } else if (key == "physical id") {
      physical_id = std::string(value);
    } else if (key == "core id") {
      cores.emplace(physical_id, std::string(value));
    }
  });
  if (facts.cpu_name.empty()) facts.cpu_name = fallback_name;
  facts.logical_cores = processors;
  if (!cores.empty()) facts.physical_cores = cores.size();
  return facts;
}

std::uint64_t parse_meminfo_total_bytes(std::string_view meminfo) {
  std::uint64_t total = 0;
  for_each_pair(meminfo, ':', [&](std::string_view key, std::string_view value) {
    if (key != "MemTotal" || total != 0) return;
    // "16318412 kB"
    const auto space = value.find(' ');
    const auto kib = parse_unsigned(value.substr(0, space));
    if (kib) total = *kib * 1024;
  });
  return total;
}

std::string parse_os_release_name(std::string_view os_release) {
  std::string pretty, name, version;
  for_each_pair(os_release, '=', [&](std::string_view key, std::string_view value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    if (key == "PRETTY_NAME") pretty = std::string(value);
    if (key == "NAME") name = std::string(value);
    if (key == "VERSION") version = std::string(value);
  });
  if (!pretty.empty()) return pretty;
  if (!name.empty() && !version.empty()) return name + " " + version;
  return name;
}

HostFacts host_facts() {
  HostFacts facts = parse_cpuinfo(read_small_file("/proc/cpuinfo"));
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  if (facts.logical_cores == 0 && online > 0) facts.logical_cores = static_cast<std::uint64_t>(online);
  facts.total_memory_bytes = parse_meminfo_total_bytes(read_small_file("/proc/meminfo"));
  std::string os = read_small_file("/etc/os-release");
  if (os.empty()) os = read_small_file("/usr/lib/os-release");
  facts.os_name = parse_os_release_name(os);
  if (facts.os_name.empty()) {
    utsname names{};
    if (::uname(&names) == 0) facts.os_name = std::string(names.sysname) + " " + names.release;
  }
  return facts;
}

CpuFeatureBits cpu_feature_bits() {
  CpuFeatureBits bits;
#if defined(__x86_64__) || defined(__i386__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx)) bits.leaf1_ecx = ecx;
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) bits.leaf7_ebx = ebx;
  if ((bits.leaf1_ecx >> 27) & 1U) {
    unsigned low = 0, high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    bits.xcr0 = (static_cast<std::uint64_t>(high) << 32) | low;
  }
#endif
  return bits;
}

}  // namespace platform
