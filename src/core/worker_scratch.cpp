#include "core/worker_scratch.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "base/log.h"
#include "platform/folders.h"
#include "platform/process.h"

namespace core {
namespace {

namespace fs = std::filesystem;

// A run's folder and when it was made (clock ticks after boot).
struct Running {
  fs::path folder;
  unsigned long long made_at = 0;
};
std::mutex g_running_mutex;
std::vector<Running> g_running;  // guarded by g_running_mutex: the folders of the runs that are going now

std::string tmpdir_entry(const fs::path& folder) { return "TMPDIR=" + folder.string(); }

}  // namespace

base::Result<WorkerScratch> WorkerScratch::create(std::string_view prefix) {
  const fs::path temporary = platform::temp_dir();
  // One tick earlier: a process started in the same tick as this reading may show the tick before it.
  const unsigned long long now = platform::clock_ticks_since_boot();
  const unsigned long long made_at = now > 0 ? now - 1 : 0;
  auto folder = platform::ScratchFolder::create(temporary, prefix);
  if (!folder) return base::fail(fmt::format("create scratch folder in {}: {}", temporary.string(), folder.error()));
  {
    std::lock_guard lock(g_running_mutex);
    g_running.push_back({folder->path(), made_at});
  }
  return WorkerScratch(std::move(folder).value());
}

WorkerScratch::~WorkerScratch() {
  if (folder_.path().empty()) return;  // moved from
  (void)folder_.remove();
  std::lock_guard lock(g_running_mutex);
  std::erase_if(g_running, [this](const Running& running) { return running.folder == folder_.path(); });
}

void end_processes_given(const fs::path& folder, unsigned long long not_started_before) {
  platform::kill_processes_started_with(tmpdir_entry(folder), not_started_before);
}

void remove_running_worker_scratch() {
  std::vector<Running> runs;
  {
    std::lock_guard lock(g_running_mutex);
    runs = g_running;
  }
  for (const Running& run : runs) {
    end_processes_given(run.folder, run.made_at);
    (void)platform::remove_scratch_folder(run.folder);
  }
}

void sweep_stale_worker_scratch(std::string_view prefix, std::string_view what) {
  const platform::ScratchSweep sweep = platform::sweep_stale_scratch_folders(
      platform::temp_dir(), prefix, [](const fs::path& folder) { end_processes_given(folder); });
  if (sweep.folders_removed == 0) return;
  base::append_log(base::kLogInfo,
                   fmt::format("Startup sweep: removed {} {} scratch folder{} ({} bytes)", sweep.folders_removed, what,
                               sweep.folders_removed == 1 ? "" : "s", sweep.bytes_freed));
}

}  // namespace core
