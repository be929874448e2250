// Job control for worker processes: the registry of live worker ids, the per-job id slots and their cancel
// commands, the single-run guards, and the kill-on-close job with its 10-second watcher.
//
// All state here is process-wide. Any thread may call any function; the cancel commands run on the command
// thread while the runner they cancel runs elsewhere. No lock is held while a process is being ended, and no
// code holds two of these locks at once.
//
// Ending a process goes through platform::kill_process_tree, which ends the whole job as platform/process.h says
// (its holder, or the one fallback): only children that this process started and still holds are signalled, so
// an id that a finished run left behind can never hit an unrelated process. Nothing here ends a process by itself:
// the kill-on-close job decides when a job ends, never how.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "core/process.h"

namespace core {

// ---- Registry of live worker ids (emptied at exit and by `cancel_pipeline`) ---------------------------

void register_child_pid(std::uint32_t pid);
// Removes every entry equal to `pid`.
void unregister_child_pid(std::uint32_t pid);
// Ends the tree of every registered id (logging "Killed orphan render child PID {}") and empties the list.
void kill_all_children();
// Ends the process, its group and its descendants; returns once the signals are sent. Never fails.
void kill_process_tree(std::uint32_t pid);
std::vector<std::uint32_t> registered_child_pids();  // a copy, for diagnostics and tests

// ---- Job id slots --------------------------------------------------------------------------------------

// One optional worker id under its own mutex.
class JobPidSlot {
 public:
  void store(std::uint32_t pid);
  std::optional<std::uint32_t> take();  // the id, leaving the slot empty
  void clear_if(std::uint32_t pid);     // empties the slot only when it still holds `pid`
  std::optional<std::uint32_t> peek() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::uint32_t> pid_;  // guarded by mutex_
};

JobPidSlot& current_transcription_pid();
JobPidSlot& current_clip_finding_pid();
JobPidSlot& current_clip_render_pid();
JobPidSlot& current_download_pid();
JobPidSlot& current_online_import_pid();

// Set by abort_online_video_download; the online import clears it when it starts and reads it after a run.
std::atomic<bool>& online_import_abort();

// The cancel commands' bodies: each takes its slot's id and ends that tree; answering null is the caller's.
void cancel_transcription();
void cancel_clip_finding();
void cancel_clip_rendering();  // logs "Stopped a clip render that was still running" when one ran
void cancel_ai_download();
void abort_online_video_download();  // sets online_import_abort first; leaves the registry alone
void cancel_pipeline();              // kill_all_children

// ---- Single-run guards ---------------------------------------------------------------------------------

std::atomic<bool>& transcription_run_flag();  // label "transcription"
std::atomic<bool>& clip_render_run_flag();    // label "clip render"

inline constexpr unsigned kSingleRunAttempts = 120;
inline constexpr std::chrono::milliseconds kSingleRunWait{250};

// Holds a run flag; releasing (destroying) the guard clears it. Move-only.
class RunGuard {
 public:
  explicit RunGuard(std::atomic<bool>& flag) : flag_(&flag) {}
  RunGuard(RunGuard&& other) noexcept : flag_(std::exchange(other.flag_, nullptr)) {}
  RunGuard& operator=(RunGuard&&) = delete;
  RunGuard(const RunGuard&) = delete;
  ~RunGuard() {
    if (flag_ != nullptr) flag_->store(false);
  }

 private:
  std::atomic<bool>* flag_;
};

// Takes `flag` for a new run. While an earlier run holds it: one WARN "A previous {label} is still active;
// stopping it before starting the new run", then `cancel` and a wait of `wait` per attempt. After `attempts`
// failed attempts: "The previous {label} did not stop in time. Restart Reelvane and try again.".
base::Result<RunGuard> acquire_single_run(std::string_view label, std::atomic<bool>& flag, unsigned attempts,
                                          const std::function<void()>& cancel,
                                          std::chrono::milliseconds wait = kSingleRunWait);

// ---- Kill-on-close job ---------------------------------------------------------------------------------

inline constexpr std::chrono::milliseconds kJobGracePeriod{10'000};

// Set by a runner once it has read its worker's output to the end; the watcher waits for it.
class OutputFinished {
 public:
  void set();
  bool is_set() const;
  // True when set before `deadline`.
  bool wait_until(std::chrono::steady_clock::time_point deadline) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool finished_ = false;  // guarded by mutex_
};

// Puts the worker's job under a watcher thread: once the worker has exited, the watcher waits up to `grace` for
// the flag. When it is still unset it logs WARN "{label}: the helper exited but a process it started still held
// its output open; stopping it" and ends the worker's tree. Then it closes the job: every process left of the
// worker's tree ends (ChildProcess::kill_tree). Never fails; the returned flag is the runner's to set.
std::shared_ptr<OutputFinished> attach_kill_on_close_job(const ChildHandle& child, std::string label,
                                                         std::chrono::milliseconds grace = kJobGracePeriod);

}  // namespace core
