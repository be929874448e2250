// A worker's own temporary folder. Every worker that run_worker starts (core/runner.h), and every program that the
// worker starts in turn, writes its temporary files into a scratch folder of the run's own
// (platform/scratch_folders.h) in the shared temporary folder, given to the worker as its TMPDIR: nothing of a
// worker lands in the shared folder itself.
//
// The folder goes when the run has ended by any path (done, failed, cancelled, ended by a signal from anywhere),
// and first every process that was started with it as its TMPDIR is ended, whatever process groups or sessions it
// made and whether or not the worker that started it still runs: nothing of the run writes there any more once the
// folder is removed. At the application's end, remove_running_worker_scratch does the same for the runs that are
// still going; a folder that an application ended by a kill left goes with the sweep at the next start.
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
  // end_processes(), then the folder is removed and no longer listed as running.
  ~WorkerScratch();

  const std::filesystem::path& path() const { return folder_.path(); }
  // Ends every process started with this folder as its TMPDIR (see above). The worker's own command gets it
  // through Command::env("TMPDIR", path()), as run_worker gives it.
  void end_processes() const;

 private:
  WorkerScratch(platform::ScratchFolder folder, unsigned long long made_at)
      : folder_(std::move(folder)), made_at_(made_at) {}

  platform::ScratchFolder folder_;
  unsigned long long made_at_ = 0;  // clock ticks after boot, a little before the folder was made
};

// Ends every process that was started with `folder` as its TMPDIR (see above), of those that started at
// `not_started_before` or later (clock ticks after boot; 0: whenever).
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
