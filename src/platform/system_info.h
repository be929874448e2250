// Facts about this machine read from the system: the processor, the memory and the operating system.
// Linux reads /proc/cpuinfo, /proc/meminfo and /etc/os-release. Any thread; nothing is cached.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct HostFacts {
  std::string cpu_name;                         // model name of the first processor; empty when unknown
  std::uint64_t logical_cores = 0;              // processors the system lists
  std::optional<std::uint64_t> physical_cores;  // distinct cores; none when the system does not tell
  std::uint64_t total_memory_bytes = 0;         // 0 when unknown
  std::string os_name;                          // e.g. "Debian GNU/Linux 12 (bookworm)"; empty when unknown
};

HostFacts host_facts();

// Processors this process may run on (its affinity mask, so a `taskset` or a container's CPU set counts), else
// the online processors; at least 1.
std::uint64_t usable_cores();

// The processor's feature words as CPUID reports them (leaf 1 ECX, leaf 7 sub-leaf 0 EBX) and the register
// state the operating system saves (XCR0, read only when OSXSAVE is set); 0 where a word cannot be read.
struct CpuFeatureBits {
  std::uint32_t leaf1_ecx = 0;
  std::uint32_t leaf7_ebx = 0;
  std::uint64_t xcr0 = 0;
};
CpuFeatureBits cpu_feature_bits();

// The parsers behind host_facts(), on the files' text (for tests).
HostFacts parse_cpuinfo(std::string_view cpuinfo);
std::uint64_t parse_meminfo_total_bytes(std::string_view meminfo);
std::string parse_os_release_name(std::string_view os_release);

}  // namespace platform

namespace platform {

// The processor's own name string (CPUID 0x80000002..4, 48 bytes up to the first NUL); empty when the
// processor has no such functions or the bytes are not UTF-8.
std::string cpuid_brand_string();

// Distinct (package, core) pairs under a sysfs cpu folder (/sys/devices/system/cpu); none when it lists none.
std::optional<std::uint64_t> sysfs_physical_cores(const std::string& cpu_root);

// One line of /proc/self/mountinfo, as far as the drive list needs it.
struct MountEntry {
  std::string device;      // "major:minor"
  std::string root;        // the folder of the file system mounted here ("/" for the whole of it)
  std::string mount_path;  // octal escapes decoded
  std::string fs_type;
  std::string source;
};
std::vector<MountEntry> parse_mountinfo(std::string_view mountinfo);
// Real file systems only, one mount per device: no pseudo or memory file systems (device major 0, except "/"),
// no image mounts (squashfs); of several mounts of one device "/" wins, else the first that shows its whole
// file system, else the first. In mountinfo order.
std::vector<MountEntry> real_mounts(const std::vector<MountEntry>& entries);

struct MountedDisk {
  std::string mount_path;
  std::uint64_t total_bytes = 0;
  std::uint64_t free_bytes = 0;  // all free blocks, not only those open to this user
};
// The real mounts of this system with their sizes (statvfs); mounts that cannot be measured are left out.
std::vector<MountedDisk> mounted_disks();

// A graphics adapter that the kernel's DRM subsystem lists (/sys/class/drm/card<N>/device).
struct DrmAdapter {
  std::string name;              // vendor, PCI ids and driver, e.g. "AMD GPU 1002:73bf (amdgpu)"
  std::uint64_t vram_bytes = 0;  // from mem_info_vram_total where the driver offers it, else 0
};
std::vector<DrmAdapter> drm_adapters(const std::string& drm_root = "/sys/class/drm");

}  // namespace platform
