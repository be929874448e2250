// The application's life cycle outside the window: the session log and diagnostic folder at start-up, the
// set-up steps that other subsystems fill in through hooks, and the clean-up when the main window goes away
// (or the process is asked to stop by SIGTERM/SIGINT).
//
// Hooks are registered once, before `app::run_app` starts the window (app::wire_lifecycle_hooks does it);
// an unregistered hook is skipped. The start-up functions run on the main thread in the order of run_app.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "base/result.h"

namespace core {

inline constexpr std::string_view kSelfTestSwitch = "--reelvane-verify-bundled-runtime";
inline constexpr std::string_view kDebugDirVariable = "REELVANE_DEBUG_DIR";
inline constexpr std::string_view kAppClosingReason = "app_closing";

// --- hook registration (any thread, before run_app) -------------------------------------------------------
// The command-line runtime self-test; returns the process exit code.
void set_self_test_hook(std::function<int()> hook);
// Set-up step: probe the runtime folder (writes a log line).
void set_runtime_probe_hook(std::function<void()> hook);
// Set-up step: unpack the embedded script tree (one-time; later calls do nothing).
void set_script_unpack_hook(std::function<void()> hook);
// Set-up step: sweep stale session folders and temporary files; runs on its own detached thread.
void set_startup_sweep_hook(std::function<void()> hook);
// Clean-up step 1: end every registered child process tree and empty the registry.
void set_kill_all_children_hook(std::function<void()> hook);
// Clean-up step 2: stop the local model server with a reason ("app_closing").
void set_model_server_stop_hook(std::function<void(std::string_view reason)> hook);
// Clears every hook (tests only).
void reset_lifecycle_hooks();

// --- start-up --------------------------------------------------------------------------------------------
// Runs the self-test hook; returns its exit code (1 when no self-test is built in).
int run_self_test();

// Creates `logs_dir`, rotates `reelvane.log` past 5 MiB, makes it the session log and writes the header
// ("=== Reelvane session started ===", "Reelvane app starting"). Failures are ignored.
void start_session_log(const std::filesystem::path& logs_dir);

// Creates `cache_root/debug`, private to the user (failure ignored), sets REELVANE_DEBUG_DIR in the children's
// environment either way and logs "Diagnostic dir: {}". Returns the folder. `create` is false when the cache
// root could not be made the user's own folder (it may lie in the shared temporary folder, belong to someone
// else or be a link): then nothing is created inside it.
std::filesystem::path prepare_debug_dir(const std::filesystem::path& cache_root, bool create);

// The set-up steps after the menu: runtime probe, script unpacking, then the sweep on a detached thread.
// Fails only when the sweep thread cannot be started.
base::Result<void> run_setup_hooks();

// --- exit ------------------------------------------------------------------------------------------------
// Ends every child, then stops the local model server with "app_closing". Runs at most once per process;
// later calls (window destroyed after a signal, or the reverse) return at once. Blocks until both are done.
void run_exit_cleanup();
// Allows run_exit_cleanup to run again (tests only).
void reset_exit_cleanup();

}  // namespace core
