// detect_hardware: what this machine offers for local AI work: the processor and its cores, the memory, the
// graphics adapter that matters with its video memory, the mounted drives and the operating system.
//
// On Linux: the processor's CPUID name, cores from sysfs, memory from /proc/meminfo, the adapter from nvidia-smi
// or else the kernel's DRM devices (chosen by the same rules as the video-controller list of the other
// platform), one drive per real mounted file system with its mount path in `letter` and "/" as the system
// drive. Every outside program runs under a time limit. Runs on the command thread; blocks for at most a few
// seconds; never fails; keeps nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/commands.h"
#include "model/records_reply.h"
#include "platform/system_info.h"

namespace ai {

// One adapter line of the video-controller query of the other platform ("name|adapter RAM in bytes").
struct VideoControllerLine {
  std::string name;
  std::uint64_t adapter_ram = 0;  // bytes; 0 when absent or unparsable
  friend bool operator==(const VideoControllerLine&, const VideoControllerLine&) = default;
};

// Digits only with one leading "+", into an unsigned 64-bit number.
std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text);
// Bytes in GiB with one decimal, halves away from zero.
double round_gib_one_decimal(std::uint64_t bytes);

// nvidia-smi's "--query-gpu=name,memory.total" answer (exit 0): the first GPU when its memory is a number
// above 0, else none.
std::optional<model::GpuInfo> gpu_from_nvidia_smi(std::string_view output);
// nvidia-smi's "--query-gpu=memory.total" answer: MiB above 0, else none.
std::optional<std::uint64_t> vram_from_nvidia_smi(std::string_view output);

std::optional<VideoControllerLine> parse_video_controller_line(std::string_view line);
// The adapter that matters: the first with an NVIDIA word, else the first without a virtual-adapter word, else
// the first. None for an empty list.
std::optional<VideoControllerLine> choose_adapter(const std::vector<VideoControllerLine>& adapters);

// Drive letters of the other platform: "C:" style mount points only.
bool is_drive_mount_point(std::string_view mount_point);
model::DriveInfo drive_info_from_disk(std::string_view mount_point, std::uint64_t total_bytes, std::uint64_t free_bytes,
                                      char system_letter);

// Where detection takes each fact; the defaults ask this machine.
struct HardwareSources {
  std::function<platform::HostFacts()> host;  // memory and the OS name
  std::function<std::string()> cpu_brand;     // CPUID name; empty when none
  std::function<std::optional<std::uint64_t>()> physical_cores;
  std::function<std::uint64_t()> logical_cores;
  // nvidia-smi's standard output for these arguments when it ran (in time) and exited 0, else none.
  std::function<std::optional<std::string>(const std::vector<std::string>& arguments)> nvidia_smi;
  std::function<std::vector<platform::DrmAdapter>()> drm_adapters;
  std::function<std::vector<platform::MountedDisk>()> disks;
};
HardwareSources default_hardware_sources();

model::SystemInfo detect_hardware(const HardwareSources& sources);
model::SystemInfo detect_hardware();

// The diagnostic facts of get_debug_info (core/diagnostics.h) with the hardware facts of detect_hardware().
model::JsonValue debug_info();

core::CommandList hardware_commands();

}  // namespace ai
