/*
 * Builds the hardware report from facts fetched through the functions in `HardwareSources`, so
 * detection itself reads nothing from the machine directly. `detect_hardware` takes processor and
 * memory facts first, then tries nvidia-smi for the graphics adapter, and turns to the DRM list
 * only when that gives no usable GPU. The text parsers return none for input they can't use, and
 * that none is what triggers the next fallback. The diagnostic command reuses the same detection
 * through its own source object.
 */
#include "ai/hardware.h"

#include <unistd.h>

#include <array>
#include <cctype>
#include <cmath>
#include <utility>

#include "base/text.h"
#include "base/unicode.h"
#include "core/cuda_env.h"
#include "core/diagnostics.h"
#include "core/process.h"

namespace ai {
namespace {

using base::first_line;
using base::trim_ascii_whitespace;

// Just under 2^32 (4,294,967,296) bytes. `detect_hardware` doesn't rely on an adapter figure at or
// above this and asks nvidia-smi for the size instead.
constexpr std::uint64_t kMaxReliableAdapterRam = 4'290'000'000ULL;
constexpr std::array<std::string_view, 5> kNvidiaWords{"nvidia", "geforce", "quadro", "rtx", "gtx"};
// Entries here and in `kNvidiaWords` must be lower-case, because they are compared with
// lower-cased adapter names.
constexpr std::array<std::string_view, 8> kVirtualAdapterWords{"virtual",         "parsec", "moonlight", "sunshine",
                                                               "microsoft basic", "remote", "vmware",    "idd"};

// Matches substrings, not whole words, so a short entry such as "idd" also hits inside a longer
// word. Case matters here; callers lower the text first.
template <size_t N>
bool contains_any(const std::string& text, const std::array<std::string_view, N>& words) {
  for (std::string_view word : words) {
    if (text.find(word) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

// A lone "+", a sign in second place, inner spaces and text such as "[N/A]" all give none, as does
// a number too large for 64 bits.
std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since unsigned overflow would wrap silently. With value
    // 1844674407370955161, digit 5 passes and gives exactly UINT64_MAX, while digit 6 lowers the
    // bound to 1844674407370955160 and is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Scaling by ten before rounding keeps one decimal: 16,777,216,000 bytes are 15.625 GiB, then
// 156.25, rounded to 156, giving 15.6.
double round_gib_one_decimal(std::uint64_t bytes) {
  return std::round(static_cast<double>(bytes) / 1073741824.0 * 10.0) / 10.0;
}

// "NVIDIA GeForce RTX 3060, 12288" gives that name and 12288. Text after a second comma is cut
// off, and a memory field that is zero or not a number rejects the whole line, so the caller goes
// on to the DRM adapters.
std::optional<model::GpuInfo> gpu_from_nvidia_smi(std::string_view output) {
  const std::string_view line = first_line(output);
  if (trim_ascii_whitespace(line).empty()) return std::nullopt;
  const size_t comma = line.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  std::string_view memory = line.substr(comma + 1);
  memory = memory.substr(0, memory.find(','));
  const auto vram = parse_unsigned_decimal(trim_ascii_whitespace(memory));
  if (!vram || *vram == 0) return std::nullopt;
  return model::GpuInfo{std::string(trim_ascii_whitespace(line.substr(0, comma))), *vram, false};
}

std::optional<std::uint64_t> vram_from_nvidia_smi(std::string_view output) {
  // The outer trim drops leading blank lines, so the first line taken is one with content.
  const auto value = parse_unsigned_decimal(trim_ascii_whitespace(first_line(trim_ascii_whitespace(output))));
  if (!value || *value == 0) return std::nullopt;
  return value;
}

// "Intel UHD|1073741824|x" gives the name and 1073741824. A missing bar rejects the line, but an
// unreadable number keeps the adapter with 0, the value for unknown memory.
std::optional<VideoControllerLine> parse_video_controller_line(std::string_view line) {
  line = trim_ascii_whitespace(line);
  if (line.empty()) return std::nullopt;
  const size_t bar = line.find('|');
  if (bar == std::string_view::npos) return std::nullopt;
  std::string_view ram = line.substr(bar + 1);
  ram = ram.substr(0, ram.find('|'));
  return VideoControllerLine{std::string(trim_ascii_whitespace(line.substr(0, bar))),
                             parse_unsigned_decimal(trim_ascii_whitespace(ram)).value_or(0)};
}

// Two full passes, so list order never lets another adapter beat an NVIDIA one. From "Parsec
// Virtual Display", "AMD Radeon" the second pass picks the Radeon; a list of virtual adapters
// alone still yields its first entry.
std::optional<VideoControllerLine> choose_adapter(const std::vector<VideoControllerLine>& adapters) {
  if (adapters.empty()) return std::nullopt;
  for (const auto& adapter : adapters) {
    if (contains_any(base::ascii_lower(adapter.name), kNvidiaWords)) return adapter;
  }
  for (const auto& adapter : adapters) {
    if (!contains_any(base::ascii_lower(adapter.name), kVirtualAdapterWords)) return adapter;
  }
  return adapters.front();
}

// Only the second byte decides: "C:" and "C:\data" pass, "/" fails on length. The size test must
// come first to keep the index in range.
bool is_drive_mount_point(std::string_view mount_point) {
  const std::string text = base::utf8_lossy(mount_point);
  return text.size() >= 2 && text[1] == ':';
}

model::DriveInfo drive_info_from_disk(std::string_view mount_point, std::uint64_t total_bytes, std::uint64_t free_bytes,
                                      char system_letter) {
  // The cast to unsigned char is required, as `toupper` is undefined for negative char values.
  // Both letters are upper-cased, so mount "c:" with system letter 'C' counts as the system drive.
  const char letter =
      mount_point.empty() ? '\0' : static_cast<char>(std::toupper(static_cast<unsigned char>(mount_point[0])));
  model::DriveInfo drive;
  drive.letter = std::string(1, letter) + ":";
  drive.total_gb = round_gib_one_decimal(total_bytes);
  drive.free_gb = round_gib_one_decimal(free_bytes);
  drive.is_system = letter == static_cast<char>(std::toupper(static_cast<unsigned char>(system_letter)));
  return drive;
}

HardwareSources default_hardware_sources() {
  HardwareSources sources;
  sources.host = [] { return platform::host_facts(); };
  sources.cpu_brand = [] { return platform::cpuid_brand_string(); };
  sources.physical_cores = [] { return platform::sysfs_physical_cores("/sys/devices/system/cpu"); };
  sources.logical_cores = []() -> std::uint64_t {
    // `sysconf` returns -1 on failure; that becomes 0, which `detect_hardware` takes as a cue to
    // use the host's count.
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<std::uint64_t>(online) : 0;
  };
  sources.nvidia_smi = core::query_nvidia_smi;
  sources.drm_adapters = [] { return platform::drm_adapters(); };
  sources.disks = [] { return platform::mounted_disks(); };
  return sources;
}

model::SystemInfo detect_hardware(const HardwareSources& sources) {
  model::SystemInfo info;
  const platform::HostFacts host = sources.host();
  const std::string brand = sources.cpu_brand();
  // Logical cores must be settled first: the processor name and the last fallback for physical
  // cores both depend on them.
  info.logical_cores = sources.logical_cores();
  if (info.logical_cores == 0) info.logical_cores = host.logical_cores;
  info.cpu_name = info.logical_cores == 0 ? "Unknown CPU" : (brand.empty() ? host.cpu_name : brand);
  // Sysfs wins, then the host's count, then half the logical cores, so 16 logical cores give 8.
  info.physical_cores = sources.physical_cores().value_or(host.physical_cores.value_or(info.logical_cores / 2));
  info.ram_gb = round_gib_one_decimal(host.total_memory_bytes);

  if (auto answer = sources.nvidia_smi({"--query-gpu=name,memory.total", "--format=csv,noheader,nounits"})) {
    info.gpu = gpu_from_nvidia_smi(*answer);
  }
  // Also reached when nvidia-smi answered but its first line was unusable.
  if (!info.gpu) {
    std::vector<VideoControllerLine> adapters;
    for (const auto& adapter : sources.drm_adapters()) adapters.push_back({adapter.name, adapter.vram_bytes});
    if (auto chosen = choose_adapter(adapters)) {
      // Bytes to whole MiB: 2147483648 gives 2048 and needs no second query. For 0 or a figure at
      // the limit, nvidia-smi's answer replaces this one, and if that fails too the figure
      // computed here stays.
      std::uint64_t vram_mb = chosen->adapter_ram / 1048576;
      if (chosen->adapter_ram == 0 || chosen->adapter_ram >= kMaxReliableAdapterRam) {
        if (auto answer = sources.nvidia_smi({"--query-gpu=memory.total", "--format=csv,noheader,nounits"})) {
          if (auto queried = vram_from_nvidia_smi(*answer)) vram_mb = *queried;
        }
      }
      info.gpu = model::GpuInfo{chosen->name, vram_mb, false};
    }
  }

  for (const auto& disk : sources.disks()) {
    model::DriveInfo drive;
    drive.letter = disk.mount_path;
    drive.total_gb = round_gib_one_decimal(disk.total_bytes);
    drive.free_gb = round_gib_one_decimal(disk.free_bytes);
    drive.is_system = disk.mount_path == "/";
    info.drives.push_back(std::move(drive));
  }
  info.os = host.os_name.empty() ? "Unknown OS" : host.os_name;
  return info;
}

model::SystemInfo detect_hardware() { return detect_hardware(default_hardware_sources()); }

model::JsonValue debug_info() {
  core::DebugInfoSources sources = core::default_debug_info_sources();
  // `detect_hardware` is overloaded, so the lambda selects the version without arguments. It must
  // be set before `collect_debug_info` is given the sources.
  sources.hardware = [] { return detect_hardware(); };
  return core::collect_debug_info(sources);
}

core::CommandList hardware_commands() {
  return {core::sync_command("detect_hardware", [](const core::NoArgs&) { return detect_hardware(); }),
          core::sync_command("get_debug_info", [](const core::NoArgs&) { return debug_info(); }).replying("DebugInfo")};
}

}  // namespace ai
