// A worker's own temporary folder. Every worker that run_worker starts (core/runner.h), and every program that the
// worker starts in turn, writes its temporary files into a scratch folder of the run's own
// (platform/scratch_folders.h) in the shared temporary folder, given to the worker as its TMPDIR: nothing of a
// worker lands in the shared folder itself.
//
// The folder goes when the run has ended by any path (done, failed, cancelled, ended by a signal from anywhere).
// By then nothing of the run writes there any more: run_worker ends the worker's whole job first (every process it
// started, whatever process groups or sessions it made and whether or not the worker that started it still runs),
// by its holder or, when the holder was killed or stopped, by the folder: its TMPDIR entry is the job's mark
// (platform/process.h says who ends a job, and when the search by mark stands in). The two moments when no run is
// left to do it use the same search: at the application's end, remove_running_worker_scratch ends what still runs
// with the folder of a run still going and removes it; a folder that an application ended by a kill left goes
// with the sweep at the next start, after the processes provably started with it.
//
// Any thread; blocking calls (the processes' end, file-system work).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/scratch_folders.h"

namespace core {

// The name prefix of the scratch folders that run_worker makes for its workers.
inline constexpr std::string_view kWorkerScratchPrefix = "reelvane-work-";

class WorkerScratch {
 public:
  // Makes a scratch folder named with `prefix` in the shared temporary folder and lists it among the running ones.
  // Error: "create scratch folder in {temporary folder}: " + the system's text.
  static base::Result<WorkerScratch> create(std::string_view prefix = kWorkerScratchPrefix);

  WorkerScratch(WorkerScratch&& other) noexcept = default;
  WorkerScratch& operator=(WorkerScratch&&) = delete;
  WorkerScratch(const WorkerScratch&) = delete;
  WorkerScratch& operator=(const WorkerScratch&) = delete;
  // Removes the folder, no longer listed as running. The processes that used it have ended (run_worker).
  ~WorkerScratch();

  // The worker's own command gets it through Command::env("TMPDIR", path()), as run_worker gives it.
  const std::filesystem::path& path() const { return folder_.path(); }

 private:
  explicit WorkerScratch(platform::ScratchFolder folder) : folder_(std::move(folder)) {}

  platform::ScratchFolder folder_;
};

// Ends every process that was provably started with `folder` as its TMPDIR, with all it reached
// (platform::kill_processes_started_with), of those that started at `not_started_before` or later (clock ticks after
// boot; 0: whenever).
void end_processes_given(const std::filesystem::path& folder, unsigned long long not_started_before = 0);

// The end of the application, after its children were ended: ends what still runs with the scratch folder of a run
// that is still going and removes that folder, which the application may end before the run's own thread does.
void remove_running_worker_scratch();

// The start-up step: removes the scratch folders named with `prefix` in the shared temporary folder whose
// application ended before it could remove them, each after the processes still given it (never one in use, nor
// a folder of any other form). Logs "Startup sweep: removed {n} {what} scratch folder(s) ({bytes} bytes)" when it
// removed any.
void sweep_stale_worker_scratch(std::string_view prefix, std::string_view what);

}  // namespace core
