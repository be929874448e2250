// Physical memory of the machine, read from the kernel's memory summary, and this process's heap handing its free
// memory back. Any thread; reads the file each call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace platform {

struct MemoryInfo {
  std::uint64_t total_bytes = 0;      // all physical memory
  std::uint64_t available_bytes = 0;  // memory available for new work without swapping
};

// Reads MemTotal and MemAvailable from /proc/meminfo, or from `meminfo_path` (a file of the same format, for
// tests). None when the file cannot be read or lacks either line.
std::optional<MemoryInfo> read_memory_info();
std::optional<MemoryInfo> read_memory_info(const std::filesystem::path& meminfo_path);

// Hands the free pages of this process's heap back to the system: those of every thread's heap, the main one's
// included, which otherwise keep what their threads freed (a project's records, thumbnails and replies) for later
// allocations. Takes the heaps' locks in turn for a few milliseconds. Returns whether any memory went back.
bool release_free_heap_memory();

}  // namespace platform
