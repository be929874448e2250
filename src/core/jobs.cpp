/*
 * Tracks worker ids in two places: a process-wide list that kill_all_children works through, and
 * one slot per kind of job that a cancel command empties. Ending a process by id goes through
 * kill_process_tree, with none of the locks here held. acquire_single_run ties cancelling to the
 * run flags: it calls the given cancel function repeatedly until the earlier run's RunGuard clears
 * the flag. Separately, attach_kill_on_close_job watches one worker from a detached thread, which
 * shares an OutputFinished with the runner reading that worker's output.
 */
#include "core/jobs.h"

#include <fmt/format.h>

#include <algorithm>
#include <thread>

#include "base/log.h"

namespace core {
namespace {

std::mutex g_registry_mutex;
std::vector<std::uint32_t> g_registry;  // guarded by g_registry_mutex

// Taking the id empties the slot in one step, so of two simultaneous cancels only one ends the
// tree and the other does nothing. The id stays registered until the signals are sent, so
// kill_all_children can still reach it meanwhile.
void cancel_slot(JobPidSlot& slot) {
  if (auto pid = slot.take()) {
    kill_process_tree(*pid);
    unregister_child_pid(*pid);
  }
}

}  // namespace

// ---- Registry -------------------------------------------------------------------------------------------

void register_child_pid(std::uint32_t pid) {
  std::lock_guard lock(g_registry_mutex);
  g_registry.push_back(pid);
}

void unregister_child_pid(std::uint32_t pid) {
  std::lock_guard lock(g_registry_mutex);
  std::erase(g_registry, pid);
}

std::vector<std::uint32_t> registered_child_pids() {
  std::lock_guard lock(g_registry_mutex);
  return g_registry;
}

void kill_all_children() {
  // Works on a copy, so workers can register and unregister while the kills run without the lock.
  const std::vector<std::uint32_t> pids = registered_child_pids();
  for (const auto pid : pids) {
    kill_process_tree(pid);
    base::append_log(base::kLogInfo, fmt::format("Killed orphan render child PID {}", pid));
  }
  // An id registered while the kills ran belongs to a run that started after the request: it survives.
  std::lock_guard lock(g_registry_mutex);
  // Removes one entry per copied id, not every equal one. If the copy was {7, 9} and 7 was
  // registered again meanwhile, {7, 9, 7} becomes {7}. An id its runner already unregistered is
  // skipped.
  for (const auto pid : pids) {
    auto found = std::find(g_registry.begin(), g_registry.end(), pid);
    if (found != g_registry.end()) g_registry.erase(found);
  }
}

void kill_process_tree(std::uint32_t pid) { platform::kill_process_tree(pid); }

// ---- Slots and cancel commands ---------------------------------------------------------------------------

void JobPidSlot::store(std::uint32_t pid) {
  std::lock_guard lock(mutex_);
  pid_ = pid;
}

std::optional<std::uint32_t> JobPidSlot::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(pid_, std::nullopt);
}

// For a run that ends late: if a newer run has stored its own id by then, that id stays
// cancellable. An empty slot compares unequal and stays empty.
void JobPidSlot::clear_if(std::uint32_t pid) {
  std::lock_guard lock(mutex_);
  if (pid_ == pid) pid_.reset();
}

std::optional<std::uint32_t> JobPidSlot::peek() const {
  std::lock_guard lock(mutex_);
  return pid_;
}

JobPidSlot& current_transcription_pid() {
  static JobPidSlot slot;
  return slot;
}
JobPidSlot& current_clip_finding_pid() {
  static JobPidSlot slot;
  return slot;
}
JobPidSlot& current_clip_render_pid() {
  static JobPidSlot slot;
  return slot;
}
JobPidSlot& current_download_pid() {
  static JobPidSlot slot;
  return slot;
}
JobPidSlot& current_online_import_pid() {
  static JobPidSlot slot;
  return slot;
}

std::atomic<bool>& online_import_abort() {
  static std::atomic<bool> flag{false};
  return flag;
}

void cancel_transcription() { cancel_slot(current_transcription_pid()); }
void cancel_clip_finding() { cancel_slot(current_clip_finding_pid()); }

void cancel_clip_rendering() {
  if (auto pid = current_clip_render_pid().take()) {
    kill_process_tree(*pid);
    unregister_child_pid(*pid);
    base::append_log(base::kLogInfo, "Stopped a clip render that was still running");
  }
}

void cancel_ai_download() { cancel_slot(current_download_pid()); }

void abort_online_video_download() {
  // Set before the kill, so a runner woken by its worker's death already finds the flag true and
  // can tell an abort from a failure.
  online_import_abort().store(true);
  if (auto pid = current_online_import_pid().take()) kill_process_tree(*pid);
}

void cancel_pipeline() { kill_all_children(); }

// ---- Single-run guards -----------------------------------------------------------------------------------

std::atomic<bool>& transcription_run_flag() {
  static std::atomic<bool> flag{false};
  return flag;
}

std::atomic<bool>& clip_render_run_flag() {
  static std::atomic<bool> flag{false};
  return flag;
}

base::Result<RunGuard> acquire_single_run(std::string_view label, std::atomic<bool>& flag, unsigned attempts,
                                          const std::function<void()>& cancel, std::chrono::milliseconds wait) {
  const std::string failure =
      fmt::format("The previous {} did not stop in time. Restart Reelvane and try again.", label);
  if (attempts == 0) return base::fail(failure);
  auto try_take = [&] {
    bool expected = false;
    // Test and set are one atomic step, so two callers can't both see false and start a run.
    return flag.compare_exchange_strong(expected, true);
  };
  if (try_take()) return RunGuard(flag);
  base::append_log(base::kLogWarn,
                   fmt::format("A previous {} is still active; stopping it before starting the new run", label));
  cancel();
  unsigned used = 1;
  // With attempts = 3 there are three tries, each followed by a cancel and a wait, then the
  // failure. The defaults, 120 and 250 ms, give up after about 30 seconds. Cancelling anew each
  // round also catches a worker whose id was stored after the previous cancel.
  for (;;) {
    std::this_thread::sleep_for(wait);
    if (used >= attempts) return base::fail(failure);
    if (try_take()) return RunGuard(flag);
    cancel();
    ++used;
  }
}

// ---- Kill-on-close job -----------------------------------------------------------------------------------

void OutputFinished::set() {
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
  }
  // Notifies after unlocking, so a woken watcher needn't wait for the mutex.
  changed_.notify_all();
}

bool OutputFinished::is_set() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

bool OutputFinished::wait_until(std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock lock(mutex_);
  // The predicate handles spurious wake-ups and a flag set before the wait began, which returns
  // true at once.
  return changed_.wait_until(lock, deadline, [&] { return finished_; });
}

std::shared_ptr<OutputFinished> attach_kill_on_close_job(const ChildHandle& child, std::string label,
                                                         std::chrono::milliseconds grace) {
  auto finished = std::make_shared<OutputFinished>();
  // Without a child there is nothing to watch; the caller still gets a flag it can set.
  if (!child) return finished;
  try {
    std::thread([child, finished, label = std::move(label), grace] {
      child->wait();
      // The grace period counts from the worker's exit, not its start, so a long run still leaves
      // the runner the full time to drain the output.
      if (!finished->wait_until(std::chrono::steady_clock::now() + grace)) {
        base::append_log(base::kLogWarn,
                         fmt::format("{}: the helper exited but a process it started still held its output "
                                     "open; stopping it",
                                     label));
        child->kill_tree();
      }
      // Closing the job: whatever the worker left running ends now.
      child->kill_tree();
    }).detach();
  } catch (const std::system_error&) {
    // Without a watcher the worker runs unwatched; kill_all_children still reaches it at exit.
  }
  return finished;
}

}  // namespace core
