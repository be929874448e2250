// Temporary files of atomic writes: the sweep of those that a writer killed in the middle of a write left
// behind. Their names and their writers' locks are base/temp_files.h's.
//
// A file is a leftover only when its name has exactly the form of base::temporary_name (either of its forms) and
// the lock that its writer held for the whole write can be taken now: the writer has ended, in this process-id
// namespace or any other. The sweep removes it while it holds that lock, so a write in progress in this or another
// process is never disturbed, and a file of any other name (a person's, or one of an earlier version) is never
// touched.
//
// Any thread; the sweeps are blocking file-system work and never fail (what cannot be removed stays).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace platform {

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
