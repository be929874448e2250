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

std::mutex g_running_mutex;
std::vector<fs::path> g_running;  // guarded by g_running_mutex: the folders of the runs that are going now

std::string tmpdir_entry(const fs::path& folder) { return "TMPDIR=" + folder.string(); }

}  // namespace

base::Result<WorkerScratch> WorkerScratch::create(std::string_view prefix) {
  const fs::path temporary = platform::temp_dir();
  auto folder = platform::ScratchFolder::create(temporary, prefix);
  if (!folder) return base::fail(fmt::format("create scratch folder in {}: {}", temporary.string(), folder.error()));
  {
    std::lock_guard lock(g_running_mutex);
    g_running.push_back(folder->path());
  }
  return WorkerScratch(std::move(folder).value());
}

WorkerScratch::~WorkerScratch() {
  if (folder_.path().empty()) return;  // moved from
  end_processes();
  (void)folder_.remove();
  std::lock_guard lock(g_running_mutex);
  std::erase(g_running, folder_.path());
}

void WorkerScratch::end_processes() const {
  if (!folder_.path().empty()) end_processes_given(folder_.path());
}

void end_processes_given(const fs::path& folder) { platform::kill_processes_started_with(tmpdir_entry(folder)); }

void remove_running_worker_scratch() {
  std::vector<fs::path> folders;
  {
    std::lock_guard lock(g_running_mutex);
    folders = g_running;
  }
  for (const fs::path& folder : folders) {
    end_processes_given(folder);
    (void)platform::remove_scratch_folder(folder);
  }
}

void sweep_stale_worker_scratch(std::string_view prefix, std::string_view what) {
  const platform::ScratchSweep sweep =
      platform::sweep_stale_scratch_folders(platform::temp_dir(), prefix, end_processes_given);
  if (sweep.folders_removed == 0) return;
  base::append_log(base::kLogInfo,
                   fmt::format("Startup sweep: removed {} {} scratch folder{} ({} bytes)", sweep.folders_removed, what,
                               sweep.folders_removed == 1 ? "" : "s", sweep.bytes_freed));
}

}  // namespace core
