/*
 * Keeps the hooks that other subsystems register and runs them at set-up and exit. Callers work on
 * a copy of the whole set, so no hook runs under g_hooks_mutex and a hook may itself register
 * another. The exit clean-up has its own mutex and a done flag, which together make it run once
 * even when several threads ask for it. The session log should be started first, since later steps
 * write their lines to it.
 */
#include "core/lifecycle.h"

#include <atomic>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "base/fatal_signal_note.h"
#include "base/log.h"
#include "base/temp_files.h"
#include "platform/env_store.h"
#include "platform/folders.h"

namespace core {
namespace {

struct Hooks {
  std::function<int()> self_test;
  std::function<void()> runtime_probe;
  std::function<void()> script_unpack;
  std::function<void()> startup_sweep;
  std::function<void()> kill_all_children;
  std::function<void(std::string_view)> model_server_stop;
};

std::mutex g_hooks_mutex;
Hooks g_hooks;  // guarded by g_hooks_mutex

std::mutex g_cleanup_mutex;   // held while the clean-up runs, so a second caller waits for it to finish
bool g_cleanup_done = false;  // guarded by g_cleanup_mutex

// Copies under the lock; a hook replaced afterwards affects only later calls.
Hooks hooks() {
  std::lock_guard lock(g_hooks_mutex);
  return g_hooks;
}

}  // namespace

void set_self_test_hook(std::function<int()> hook) {
  std::lock_guard lock(g_hooks_mutex);
  g_hooks.self_test = std::move(hook);
}
void set_runtime_probe_hook(std::function<void()> hook) {
  std::lock_guard lock(g_hooks_mutex);
  g_hooks.runtime_probe = std::move(hook);
}
void set_script_unpack_hook(std::function<void()> hook) {
  std::lock_guard lock(g_hooks_mutex);
  g_hooks.script_unpack = std::move(hook);
}
void set_startup_sweep_hook(std::function<void()> hook) {
  std::lock_guard lock(g_hooks_mutex);
  g_hooks.startup_sweep = std::move(hook);
}
void set_kill_all_children_hook(std::function<void()> hook) {
  std::lock_guard lock(g_hooks_mutex);
  g_hooks.kill_all_children = std::move(hook);
}
void set_model_server_stop_hook(std::function<void(std::string_view)> hook) {
  std::lock_guard lock(g_hooks_mutex);
  g_hooks.model_server_stop = std::move(hook);
}
void reset_lifecycle_hooks() {
  std::lock_guard lock(g_hooks_mutex);
  g_hooks = Hooks{};
}

int run_self_test() {
  const auto self_test = hooks().self_test;
  return self_test ? self_test() : 1;
}

void start_session_log(const std::filesystem::path& logs_dir) {
  (void)base::create_private_directories(logs_dir);
  const auto log_file = logs_dir / base::kLogFileName;
  // Rotation comes before the path is set and the header written, so a new session's first lines
  // land in the fresh file.
  base::rotate_log_if_large(log_file);
  base::set_session_log_path(log_file);
  base::note_fatal_signals_in(log_file);
  base::append_log(base::kLogInfo, "=== Reelvane session started ===");
  base::append_log(base::kLogInfo, "Reelvane app starting");
}

std::filesystem::path prepare_debug_dir(const std::filesystem::path& cache_root, bool create) {
  auto debug_dir = cache_root / "debug";
  if (create) (void)platform::ensure_private_dir(debug_dir);
  // Set even when the folder wasn't created, so the variable may name a folder that doesn't exist.
  platform::env_set(kDebugDirVariable, debug_dir.string());
  base::append_log(base::kLogInfo, "Diagnostic dir: " + debug_dir.string());
  return debug_dir;
}

base::Result<void> run_setup_hooks() {
  const Hooks current = hooks();
  if (current.runtime_probe) current.runtime_probe();
  if (current.script_unpack) current.script_unpack();
  if (current.startup_sweep) {
    try {
      // The thread owns its copy of the hook and outlives this call. The catch covers only a
      // failed thread start: an exception escaping the hook itself would terminate the process, so
      // the hook must handle its own.
      std::thread(current.startup_sweep).detach();
    } catch (const std::system_error& error) {
      return base::fail(std::string("failed to start the start-up sweep thread: ") + error.what());
    }
  }
  return base::ok();
}

void run_exit_cleanup() {
  // Held through both steps: a second caller blocks until the first has finished, then returns on
  // the done flag. A hook must therefore not call run_exit_cleanup itself, as the mutex isn't
  // recursive.
  std::lock_guard lock(g_cleanup_mutex);
  if (g_cleanup_done) return;
  g_cleanup_done = true;
  // Children end before the model server is told to stop.
  const Hooks current = hooks();
  // Each step handles and logs its own failures; an exception must not skip the model server stop.
  try {
    if (current.kill_all_children) current.kill_all_children();
  } catch (...) {}
  try {
    if (current.model_server_stop) current.model_server_stop(kAppClosingReason);
  } catch (...) {}
}

void reset_exit_cleanup() {
  std::lock_guard lock(g_cleanup_mutex);
  g_cleanup_done = false;
}

}  // namespace core
