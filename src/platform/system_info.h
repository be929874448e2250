// Facts about this machine read from the system: the processor, the memory and the operating system.
// Linux reads /proc/cpuinfo, /proc/meminfo and /etc/os-release. Any thread; nothing is cached.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct HostFacts {
  std::string cpu_name;                         // model name of the first processor; empty when unknown
  std::uint64_t logical_cores = 0;              // processors the system lists
  std::optional<std::uint64_t> physical_cores;  // distinct cores; none when the system does not tell
  std::uint64_t total_memory_bytes = 0;         // 0 when unknown
  std::string os_name;                          // e.g. "Debian GNU/Linux 12 (bookworm)"; empty when unknown
};

HostFacts host_facts();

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
