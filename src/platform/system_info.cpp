/*
 * Gathers facts about the machine from /proc, /sys, the os-release files, system calls and the
 * cpuid instruction. The parsers take text and touch no files, while thin callers such as
 * host_facts and mounted_disks read the sources and pass the text on. A source that cannot be read
 * counts as empty text, so its fact stays at the default or comes from a fallback instead of
 * raising an error. Mounts run through a chain: the table is parsed, cut down to one entry per
 * device, then measured. No call depends on an earlier one.
 */
#include "platform/system_info.h"

#include <cpuid.h>
#include <sched.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <utility>

#include "base/text.h"

namespace platform {
namespace {

// Reads up to the end of the stream instead of asking for a size first, since files under /proc
// report a size of 0. A missing file and an empty one look the same to the caller.
std::string read_small_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

using base::trim_ascii_whitespace;

// Calls `visit(key, value)` for every "key: value" (or "key=value") line, both sides trimmed.
template <class Visit>
void for_each_pair(std::string_view text, char separator, Visit visit) {
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const auto split = line.find(separator);
    // The split is at the first separator, so a value may hold more of them. A line without one is
    // passed whole as the key with an empty value. Both views point into the caller's text, so a
    // visitor copies what it keeps.
    if (split == std::string_view::npos) {
      visit(trim_ascii_whitespace(line), std::string_view());
      continue;
    }
    visit(trim_ascii_whitespace(line.substr(0, split)), trim_ascii_whitespace(line.substr(split + 1)));
  }
}

// Reads the leading decimal digits and ignores what follows: "123 kB" gives 123. Text that does
// not start with a digit, or a number over 64 bits, gives nothing.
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
      // Each "processor" line opens a new block. Clearing the id keeps a block that has none from
      // taking over the previous processor's package.
      physical_id.clear();
    } else if (key == "model name" && facts.cpu_name.empty()) {
      facts.cpu_name = std::string(value);
    } else if ((key == "Hardware" || key == "Model") && fallback_name.empty()) {
      fallback_name = std::string(value);
    } else if (key == "physical id") {
      physical_id = std::string(value);
    } else if (key == "core id") {
      // Threads of one core repeat the same pair and the set keeps one. Two packages of 2 cores
      // with 2 threads each give 8 processors but 4 pairs. The package is part of the pair because
      // core ids start again in each package.
      cores.emplace(physical_id, std::string(value));
    }
  });
  if (facts.cpu_name.empty()) facts.cpu_name = fallback_name;
  facts.logical_cores = processors;
  // Without any "core id" line the physical count stays unset, so that unknown is not taken for
  // zero.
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
    // The value is in units of 1024 bytes: 16318412 becomes 16710053888. A missing or unreadable
    // line leaves 0.
    if (kib) total = *kib * 1024;
  });
  return total;
}

std::string parse_os_release_name(std::string_view os_release) {
  std::string pretty, name, version;
  for_each_pair(os_release, '=', [&](std::string_view key, std::string_view value) {
    // The length test keeps a lone quote character from counting as both the opening and the
    // closing one.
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
  // The online count stands in only when cpuinfo listed no "processor" line.
  if (facts.logical_cores == 0 && online > 0) facts.logical_cores = static_cast<std::uint64_t>(online);
  facts.total_memory_bytes = parse_meminfo_total_bytes(read_small_file("/proc/meminfo"));
  std::string os = read_small_file("/etc/os-release");
  if (os.empty()) os = read_small_file("/usr/lib/os-release");
  facts.os_name = parse_os_release_name(os);
  // With no name from either os-release file, the kernel's own name and release are used.
  if (facts.os_name.empty()) {
    utsname names{};
    if (::uname(&names) == 0) facts.os_name = std::string(names.sysname) + " " + names.release;
  }
  return facts;
}

// Counts the processors this process may run on, which can be fewer than the machine has: pinned
// to 4 of 16, it gives 4. The online count serves when the mask cannot be read, for instance
// because the kernel's mask is larger than cpu_set_t. The result is at least 1, so it can be used
// as a thread count or divisor.
std::uint64_t usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<std::uint64_t>(count);
  }
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<std::uint64_t>(online) : 1;
}

CpuFeatureBits cpu_feature_bits() {
  CpuFeatureBits bits;
#if defined(__x86_64__) || defined(__i386__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx)) bits.leaf1_ecx = ecx;
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) bits.leaf7_ebx = ebx;
  // This bit says that the system has enabled xgetbv; without it the instruction raises an
  // invalid-opcode fault. When it is clear, xcr0 keeps its initial value.
  if ((bits.leaf1_ecx >> 27) & 1U) {
    unsigned low = 0, high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    bits.xcr0 = (static_cast<std::uint64_t>(high) << 32) | low;
  }
#endif
  return bits;
}

}  // namespace platform

// --- Processor name, cores, mounts and graphics adapters ------------------------------------------------------

namespace platform {
namespace {

// Files in /sys end with a newline, which would spoil comparisons such as the vendor lookup, hence
// the trimming.
std::string read_trimmed(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return std::string(trim_ascii_whitespace(text));
}

std::string decode_mount_escapes(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '3' && text[i + 2] >= '0' &&
        text[i + 2] <= '7' && text[i + 3] >= '0' && text[i + 3] <= '7') {
      // The kernel writes a space in a path as \040: 0*64 + 4*8 + 0 = 32. A first digit of at most
      // 3 keeps the value within one byte. A backslash without three such digits is copied as it
      // stands.
      out += static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0'));
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::vector<std::string_view> split_spaces(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  while (start < line.size()) {
    const size_t end = line.find(' ', start);
    const size_t stop = end == std::string_view::npos ? line.size() : end;
    // A run of several spaces yields no empty fields, so field positions stay right.
    if (stop > start) fields.push_back(line.substr(start, stop - start));
    start = stop + 1;
  }
  return fields;
}

}  // namespace

std::string cpuid_brand_string() {
  unsigned int highest = __get_cpuid_max(0x80000000u, nullptr);
  // The name is spread over three leaves, the last being 0x80000004, so all three must exist.
  if (highest < 0x80000004u) return {};
  char bytes[49] = {0};
  for (unsigned int leaf = 0; leaf < 3; ++leaf) {
    unsigned int registers[4] = {0, 0, 0, 0};
    __cpuid(0x80000002u + leaf, registers[0], registers[1], registers[2], registers[3]);
    std::memcpy(bytes + leaf * 16, registers, 16);
  }
  // Three leaves of 16 bytes fill 48 bytes, and a name may use them all without a closing zero,
  // hence the bounded length.
  std::string name(bytes, ::strnlen(bytes, 48));
  if (!base::is_valid_utf8(name)) return {};
  return name;
}

std::optional<std::uint64_t> sysfs_physical_cores(const std::string& cpu_root) {
  std::set<std::pair<std::string, std::string>> cores;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(cpu_root, error)) {
    const std::string name = entry.path().filename().string();
    // Takes "cpu0" or "cpu12" but not neighbours such as "cpufreq", whose rest is not all digits.
    if (name.size() < 4 || name.compare(0, 3, "cpu") != 0 ||
        !std::all_of(name.begin() + 3, name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    const std::string package = read_trimmed(entry.path() / "topology" / "physical_package_id");
    const std::string core = read_trimmed(entry.path() / "topology" / "core_id");
    if (core.empty()) continue;  // offline processors have no topology
    cores.emplace(package, core);
  }
  if (cores.empty()) return std::nullopt;
  return cores.size();
}

std::vector<MountEntry> parse_mountinfo(std::string_view mountinfo) {
  std::vector<MountEntry> entries;
  while (!mountinfo.empty()) {
    const size_t end = mountinfo.find('\n');
    const std::string_view line = mountinfo.substr(0, end);
    mountinfo = end == std::string_view::npos ? std::string_view() : mountinfo.substr(end + 1);
    // id parent major:minor root mount-point options [optional fields...] - fstype source super-options
    const auto fields = split_spaces(line);
    // The number of optional fields varies, so the type and source are found from the dash. In "25
    // 1 8:2 / /data rw shared:1 - ext4 /dev/sda2 rw" the dash has index 7, and the two fields
    // after it are read. The length tests make sure these exist.
    const auto dash = std::find(fields.begin(), fields.end(), std::string_view("-"));
    if (fields.size() < 6 || dash == fields.end() || fields.end() - dash < 3) continue;
    MountEntry entry;
    entry.device = std::string(fields[2]);
    // Decoding comes after the split, since a decoded space would otherwise cut a path in two.
    entry.root = decode_mount_escapes(fields[3]);
    entry.mount_path = decode_mount_escapes(fields[4]);
    entry.fs_type = std::string(*(dash + 1));
    entry.source = decode_mount_escapes(*(dash + 2));
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::vector<MountEntry> real_mounts(const std::vector<MountEntry>& entries) {
  auto is_real = [](const MountEntry& entry) {
    if (entry.fs_type == "squashfs") return false;
    // Major number 0 marks file systems without a block device of their own, such as proc or
    // tmpfs. The root mount is kept even then, as it may be an overlay.
    return entry.mount_path == "/" || entry.device.rfind("0:", 0) != 0;
  };
  // Lower is better: the root mount, then a mount of a whole file system, then one of a subfolder,
  // such as a bind mount.
  auto rank = [](const MountEntry& entry) { return entry.mount_path == "/" ? 0 : entry.root == "/" ? 1 : 2; };
  std::map<std::string, size_t> chosen;  // device -> index into entries
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!is_real(entries[i])) continue;
    auto [slot, inserted] = chosen.emplace(entries[i].device, i);
    // If 8:2 appears first with root "/x" (rank 2) and later with root "/" (rank 1), the later
    // entry takes the slot. On equal rank the earlier one stays.
    if (!inserted && rank(entries[i]) < rank(entries[slot->second])) slot->second = i;
  }
  std::vector<size_t> order;
  for (const auto& [device, index] : chosen) order.push_back(index);
  // The map is ordered by device text; sorting the indexes brings back the order of the mount
  // table.
  std::sort(order.begin(), order.end());
  std::vector<MountEntry> kept;
  for (size_t index : order) kept.push_back(entries[index]);
  return kept;
}

std::vector<MountedDisk> mounted_disks() {
  std::vector<MountedDisk> disks;
  for (const MountEntry& mount : real_mounts(parse_mountinfo(read_small_file("/proc/self/mountinfo")))) {
    struct statvfs sizes {};
    if (::statvfs(mount.mount_path.c_str(), &sizes) != 0 || sizes.f_blocks == 0) continue;
    // Block counts are in fragment units, so 262144 blocks of 4096 bytes make 1 GiB. The free
    // count includes blocks reserved for root, so an ordinary user may be able to fill less.
    const std::uint64_t unit = sizes.f_frsize != 0 ? sizes.f_frsize : sizes.f_bsize;
    disks.push_back(MountedDisk{mount.mount_path, static_cast<std::uint64_t>(sizes.f_blocks) * unit,
                                static_cast<std::uint64_t>(sizes.f_bfree) * unit});
  }
  return disks;
}

std::vector<DrmAdapter> drm_adapters(const std::string& drm_root) {
  static const std::map<std::string, std::string> kVendors = {{"0x10de", "NVIDIA"},
                                                              {"0x1002", "AMD"},
                                                              {"0x1022", "AMD"},
                                                              {"0x8086", "Intel"},
                                                              {"0x15ad", "VMware SVGA"},
                                                              {"0x1234", "QEMU Virtual"},
                                                              {"0x1af4", "Virtio Virtual"},
                                                              {"0x1414", "Microsoft Basic"},
                                                              {"0x1b36", "QXL Virtual"}};
  std::vector<std::pair<int, DrmAdapter>> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(drm_root, error)) {
    const std::string name = entry.path().filename().string();
    if (name.size() < 5 || name.compare(0, 4, "card") != 0 ||
        !std::all_of(name.begin() + 4, name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;  // connectors (card0-HDMI-A-1) and render nodes
    }
    const std::filesystem::path device = entry.path() / "device";
    const std::string vendor = read_trimmed(device / "vendor");
    if (vendor.empty()) continue;
    const std::string device_id = read_trimmed(device / "device");
    std::error_code link_error;
    // An unreadable link gives an empty path, and the name then goes without its driver part.
    const std::string driver = std::filesystem::read_symlink(device / "driver", link_error).filename().string();
    const auto known = kVendors.find(vendor);
    DrmAdapter adapter;
    // Vendor "0x1002", device "0x73bf" and driver "amdgpu" give "AMD GPU 1002:73bf (amdgpu)". An
    // id without an 'x' is kept whole, because npos + 1 wraps to 0.
    adapter.name = (known != kVendors.end() ? known->second : "Unknown") + " GPU " +
                   vendor.substr(vendor.rfind('x') + 1) + ":" + device_id.substr(device_id.rfind('x') + 1);
    if (!driver.empty()) adapter.name += " (" + driver + ")";
    // A driver that offers no such file leaves 0, which therefore means unknown.
    adapter.vram_bytes = parse_unsigned(read_trimmed(device / "mem_info_vram_total")).value_or(0);
    found.emplace_back(std::stoi(name.substr(4)), std::move(adapter));
  }
  // Directory order is unspecified, and comparing numbers puts card2 before card10, which a text
  // sort would not.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<DrmAdapter> adapters;
  for (auto& [index, adapter] : found) adapters.push_back(std::move(adapter));
  return adapters;
}

}  // namespace platform
