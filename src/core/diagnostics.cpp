/*
 * Saves crash reports, gathers facts about the machine for support, and answers small questions
 * about files and paths. A report passes through folder creation, a search for a free file name
 * and the write, and reaches the clipboard only after all three succeed. The facts come through a
 * set of replaceable functions, so collect_debug_info itself only fills gaps and formats, while
 * default_debug_info_sources holds the code that asks the real machine. Failures travel as results
 * whose text names the step that failed.
 */
#include "core/diagnostics.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <system_error>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/log.h"
#include "base/temp_files.h"
#include "base/text.h"
#include "base/unicode.h"
#include "core/app_version.h"
#include "core/cuda_env.h"
#include "core/lifecycle.h"
#include "core/log_files.h"
#include "core/process.h"
#include "core/runtime_tools.h"
#include "core/script_store.h"
#include "platform/clipboard.h"
#include "platform/env_store.h"
#include "platform/folders.h"
#include "platform/loopback.h"
#include "platform/opener.h"

namespace core {
namespace {

// Far more reports than anyone writes in one second; past it the last name's error is the answer.
constexpr int kMaxReportsPerSecond = 1000;

// Path names on Linux are plain bytes and need not be UTF-8, while replies are JSON text. The
// result is for showing; for such a name it may no longer open the same file.
std::string path_text(const std::filesystem::path& path) { return base::utf8_lossy(path.native()); }

// Loops because write may accept only part of the bytes: of 10000 bytes with 4096 taken, the next
// round offers the remaining 5904. Empty content returns ok without a single call. The descriptor
// stays the caller's to close.
base::Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      // A signal arrived before anything was written, so the same bytes are offered again.
      if (errno == EINTR) continue;
      return base::fail(base::os_error_text(errno));
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return base::ok();
}

}  // namespace

// --- Crash reports ---------------------------------------------------------------------------------------

base::Result<std::filesystem::path> make_crash_reports_dir(const std::optional<std::filesystem::path>& roaming,
                                                           const std::filesystem::path& temp) {
  // The roaming folder belongs to the user, so creating the missing levels is enough there. Only
  // the shared temporary folder needs the ownership checks below.
  if (roaming) {
    const std::filesystem::path folder = *roaming / "reelvane" / "crashes";
    if (auto error = base::create_private_directories(folder)) return base::fail(base::os_error_text(error));
    return folder;
  }
  // Other users share this folder: reports may hold private details and must not be read or redirected.
  const std::filesystem::path base = temp / "reelvane";
  // The parent is checked before its child: if another user owned `reelvane`, they could swap
  // `crashes` afterwards, whatever its own mode.
  if (auto made = platform::ensure_private_dir(base); !made.ok()) return std::move(made).take_error();
  if (auto made = platform::ensure_private_dir(base / "crashes"); !made.ok()) return std::move(made).take_error();
  return base / "crashes";
}

// Time and clipboard are parameters, but the folder still comes from the platform calls. The
// returned text is the path of a completely written report.
base::Result<std::string> write_crash_report(std::string_view content, std::chrono::system_clock::time_point now,
                                             const std::function<void(const std::string&)>& to_clipboard) {
  auto made = make_crash_reports_dir(platform::roaming_data_dir(), platform::temp_dir());
  if (!made.ok()) return base::fail("mkdir: " + made.error());
  const std::filesystem::path folder = std::move(made).value();

  // Taken once, before the loop, so that all attempts share one stamp and only the suffix changes.
  const std::string stamp = base::local_time_text(now, "%Y%m%d-%H%M%S");
  std::filesystem::path path;
  int fd = -1;
  // Attempt 1 tries the plain name; attempt 2 adds "-2", so the suffix counts reports within the
  // second and there is no "-1". Creating the file is itself the test for a free name, which
  // leaves no gap between looking and claiming.
  for (int attempt = 1; attempt <= kMaxReportsPerSecond; ++attempt) {
    const std::string name =
        attempt == 1 ? fmt::format("crash-{}.txt", stamp) : fmt::format("crash-{}-{}.txt", stamp, attempt);
    path = folder / name;
    // O_EXCL: an earlier report of the same second, written by us or another instance, is never replaced.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    // Only a taken name is worth another attempt. A full disk or a missing permission would fail
    // the same way for each name, so it ends the loop at once.
    if (fd >= 0 || errno != EEXIST) break;
  }
  // errno still belongs to the last open here; when all 1000 names were taken it is EEXIST.
  if (fd < 0) return base::fail("create: " + base::os_error_text(errno));
  const base::Result<void> written = write_all(fd, content);
  ::close(fd);
  if (!written.ok()) return base::fail("write: " + written.error());

  // An empty function means no clipboard step.
  if (to_clipboard) to_clipboard(std::string(content));
  return path_text(path);
}

base::Result<std::string> write_crash_report(std::string_view content) {
  return write_crash_report(content, std::chrono::system_clock::now(),
                            [](const std::string& text) { platform::clipboard_set_text(text); });
}

// --- Diagnostic facts ------------------------------------------------------------------------------------

model::JsonValue collect_debug_info(const DebugInfoSources& sources) {
  // Each source may be unset, and calling an empty std::function would throw, hence the test
  // before each call.
  const model::SystemInfo hardware = sources.hardware ? sources.hardware() : model::SystemInfo{};

  std::string python(kPythonNotFound);
  if (sources.python_version_output) {
    // The version output ends in a newline, which must not reach the reply. The bytes are made
    // valid UTF-8 before trimming because the trim works on Unicode text.
    if (auto output = sources.python_version_output()) {
      python = std::string(base::trim_unicode_whitespace(base::utf8_lossy(*output)));
    }
  }

  std::string gpu_support(kGpuSupportNotInstalled);
  if (sources.gpu_support_version) {
    if (auto version = sources.gpu_support_version()) gpu_support = fmt::format("installed (CUDA {})", *version);
  }

  const bool server_running = sources.llm_server_running && sources.llm_server_running();
  // Unlike the other facts, an unset source here falls back to the real log path, not to a
  // "missing" text.
  const std::filesystem::path log_path = sources.log_path ? sources.log_path() : log_file_path();

  // A card with 8192 MB reads "NAME (8192 MB)".
  const std::string gpu = hardware.gpu ? fmt::format("{} ({} MB)", hardware.gpu->name, hardware.gpu->vram_mb)
                                       : std::string(kGpuNoneDetected);
  // JSON has no notation for NaN or infinity, so such a value becomes null.
  model::JsonValue ram = std::isfinite(hardware.ram_gb) ? model::JsonValue(hardware.ram_gb) : model::JsonValue();

  // Members in ascending byte order of their keys.
  model::JsonValue info = model::JsonValue::object();
  info.set("app_version", std::string(kAppVersion));
  info.set("cpu", hardware.cpu_name);
  info.set("cpu_cores", fmt::format("{} physical / {} logical", hardware.physical_cores, hardware.logical_cores));
  info.set("gpu", gpu);
  info.set("gpu_support", gpu_support);
  info.set("llm_server", std::string(server_running ? kLlmServerRunning : kLlmServerNotRunning));
  info.set("log_path", path_text(log_path));
  info.set("os", hardware.os);
  info.set("python", python);
  info.set("ram_gb", std::move(ram));
  return info;
}

DebugInfoSources default_debug_info_sources() {
  DebugInfoSources sources;
  // Nothing is remembered between calls: each one looks up Python again and starts a child
  // process, and the caller waits for it.
  sources.python_version_output = []() -> std::optional<std::string> {
    const auto python = find_python();
    if (!python) return std::nullopt;
    Command command = hidden_command(*python);
    command.arg("--version");
    auto output = run_captured(std::move(command));
    if (!output.ok()) return std::nullopt;  // could not be started; the exit status is not looked at
    return std::move(output->stdout_text);
  };
  // Picking the flavour runs nvidia-smi, so a hung driver can hold this up until
  // kNvidiaSmiTimeLimit, 3 seconds, has passed. Installed means that the marker equals the
  // expected version, so returning the expected one also tells what is on disk.
  sources.gpu_support_version = []() -> std::optional<std::string> {
    const model::CudaStatus status = cuda_install_status(choose_cuda_flavor());
    if (!status.installed) return std::nullopt;
    return status.expected_version;
  };
  // Judged by the port alone; no process is looked up here.
  sources.llm_server_running = [] { return platform::loopback_port_accepts(kLlmServerPort); };
  sources.log_path = [] { return log_file_path(); };
  return sources;
}

// --- Small file-system services --------------------------------------------------------------------------

std::optional<std::uint64_t> path_file_size(std::string_view path) {
  // The error_code forms are used so that a bad path gives none and does not throw.
  std::error_code ec;
  const auto status = std::filesystem::status(std::filesystem::path(path), ec);
  // Checked before asking for the size, because file_size has no portable meaning for folders or
  // devices.
  if (ec || !std::filesystem::is_regular_file(status)) return std::nullopt;
  const auto size = std::filesystem::file_size(std::filesystem::path(path), ec);
  // The file may vanish between the two calls, so the second needs its own check.
  if (ec) return std::nullopt;
  return static_cast<std::uint64_t>(size);
}

base::Result<void> open_path_in_file_manager(std::string_view path) {
  auto opened = platform::open_folder_of(path);
  if (!opened.ok()) return base::fail("explorer spawn failed: " + opened.error());
  return base::ok();
}

base::Result<std::string> third_party_licenses_path() {
  auto path = resolve_resource_path(kLicenceNoticesName);
  if (!path.ok()) return std::move(path).take_error();
  return path_text(*path);
}

}  // namespace core
