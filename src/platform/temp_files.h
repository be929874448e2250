// Temporary files of atomic writes: the sweep of those that a writer killed in the middle of a write left
// behind. Their names are made and read by base/temp_files.h.
//
// A temporary file lives beside its target and is named "{target name}.{pid}-{start}-{sequence}.tmp": the
// writing process's id and start time (clock ticks after boot, which tells a later process with the same id
// apart) and a sequence number of that process, so every write has a name of its own. Files named the older
// way, "{target name}.{pid}-{sequence}.tmp", count as written by the process with that id.
// A temporary file is stale when its writer no longer runs; only stale files are ever removed, so a write in
// progress in this or another process is never disturbed.
//
// Any thread; the sweeps are blocking file-system work and never fail (what cannot be removed stays).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/temp_files.h"

namespace platform {

// True when the writer no longer runs (no process with that id, or one that started at another time).
bool is_writer_gone(const base::TemporaryWriter& writer);

struct TemporarySweep {
  std::uint64_t files_removed = 0;
  std::uint64_t bytes_freed = 0;
};
enum class SweepDepth { FolderOnly, WholeTree };
// Removes the stale temporary files in `folder` (and in its sub-folders for WholeTree; links are never
// followed). With `target_name` given, only temporary files written for that target are considered.
TemporarySweep sweep_stale_temporaries(const std::filesystem::path& folder, SweepDepth depth,
                                       std::string_view target_name = {});

}  // namespace platform
