// Diagnostics and small file-system services behind the interface's help, crash and support screens:
// crash reports, the map of diagnostic facts, file sizes, showing a path in the file manager, the licence
// notices path, the active project cache switch and the uninstall answer.
// Every function runs to completion on the calling thread (the command thread); none keeps state of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "model/json.h"
#include "model/records_reply.h"

namespace core {

inline constexpr std::string_view kUninstallAnswer = "Use Windows Settings to uninstall Reelvane.";
inline constexpr std::string_view kLlmServerRunning = "Running (port 11435)";
inline constexpr std::string_view kLlmServerNotRunning = "Not running";
inline constexpr std::string_view kPythonNotFound = "Not found";
inline constexpr std::string_view kGpuNoneDetected = "None detected";
inline constexpr std::string_view kGpuSupportNotInstalled = "not installed";
inline constexpr std::uint16_t kLlmServerPort = 11435;

// --- Crash reports ---------------------------------------------------------------------------------------

// Creates the crash reports folder: roaming data / reelvane / crashes, or temp / reelvane / crashes when no
// roaming folder can be named (`roaming` none). Under the temporary folder, `reelvane` and `crashes` are private to
// this user (0700, ours, not a link); an existing folder that is not is refused. Errors are the system's text or the
// private-folder refusal.
base::Result<std::filesystem::path> make_crash_reports_dir(const std::optional<std::filesystem::path>& roaming,
                                                           const std::filesystem::path& temp);

// Writes `content` unchanged to a new file "crash-%Y%m%d-%H%M%S.txt" (local time) in the crash reports folder,
// creating the folder. A report never replaces an earlier one: when the name is taken, "-2", "-3", ... is
// added before ".txt". Then hands the text to the clipboard (failures ignored). Returns the file's path.
// Errors: "mkdir: {}", "create: {}", "write: {}" with the system's error text.
base::Result<std::string> write_crash_report(std::string_view content);
// The same with the time and the clipboard step given (tests).
base::Result<std::string> write_crash_report(std::string_view content, std::chrono::system_clock::time_point now,
                                             const std::function<void(const std::string&)>& to_clipboard);

// --- Diagnostic facts ------------------------------------------------------------------------------------

// Where collect_debug_info() takes each fact. The defaults ask the real machine, except for `hardware`: the
// hardware detection lives above this layer (ai/hardware.h), so the caller that answers get_debug_info sets it.
struct DebugInfoSources {
  std::function<model::SystemInfo()> hardware;                        // the hardware detection; unset: all empty
  std::function<std::optional<std::string>()> python_version_output;  // stdout of "python --version"; none: no Python
  std::function<std::optional<std::string>()> gpu_support_version;    // expected version when installed, else none
  std::function<bool()> llm_server_running;
  std::function<std::filesystem::path()> log_path;
};
DebugInfoSources default_debug_info_sources();

// The object of get_debug_info: ten keys in ascending order, every value a string except `ram_gb` (a number,
// or null when not finite). Never fails: missing facts become "Not found", "Not running", "not installed",
// "None detected".
model::JsonValue collect_debug_info(const DebugInfoSources& sources);

// --- Small file-system services --------------------------------------------------------------------------

// Size in bytes of the regular file at `path` (links followed); none for a folder, a missing or unreadable path.
std::optional<std::uint64_t> path_file_size(std::string_view path);

// Shows `path` in the file manager without waiting: an existing folder is opened, an existing file's folder is
// opened instead; nothing is ever executed. A path that does not exist, or a handler that cannot be started,
// is the error "explorer spawn failed: {}".
base::Result<void> open_path_in_file_manager(std::string_view path);

inline constexpr std::string_view kLicenceNoticesName = "third-party-licenses.txt";
// The path of the third-party licence notices among the application's resources, or the resolver's error.
base::Result<std::string> third_party_licenses_path();

}  // namespace core
