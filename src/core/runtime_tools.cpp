/*
 * Locates the Python, ffprobe, ffmpeg and yt-dlp programs and checks that a bundled runtime works.
 * probe_bundled_runtime fills three write-once records. find_python and find_ffprobe try their
 * record first, then the resource folder, then names on the search path, which they test by
 * running them. find_ffmpeg builds on find_ffprobe, preferring the ffmpeg in the same folder. The
 * self-test ignores records and search path and looks only at the folder it is given.
 */
#include "core/runtime_tools.h"

#include <fmt/format.h>

#include <mutex>

#include "base/log.h"
#include "core/process.h"
#include "core/script_store.h"
#include "platform/env_store.h"
#include "platform/process.h"

namespace core {
namespace fs = std::filesystem;
namespace {

// A probe record: unset until the set-up probe, then a path or the absence of one, never changed again.
class ProbeRecord {
 public:
  void set_once(std::optional<fs::path> value) {
    std::lock_guard lock(mutex_);
    // An absent path counts as a value too: once a probe has recorded "not found", later calls
    // change nothing.
    if (!set_) {
      set_ = true;
      value_ = std::move(value);
    }
  }
  // The recorded path while it still exists.
  std::optional<fs::path> existing() const {
    std::lock_guard lock(mutex_);
    std::error_code ec;
    // Checked against the disk on each call, so a recorded file that was deleted gives nullopt and
    // the caller moves on to its next source. The record itself stays and counts again if the file
    // returns.
    if (value_ && fs::exists(*value_, ec)) return value_;
    return std::nullopt;
  }

 private:
  mutable std::mutex mutex_;
  bool set_ = false;               // guarded by mutex_
  std::optional<fs::path> value_;  // guarded by mutex_
};

ProbeRecord g_probed_python;
ProbeRecord g_probed_ffprobe;
ProbeRecord g_probed_ytdlp;

std::optional<fs::path> regular_file(const fs::path& path) {
  std::error_code ec;
  // The error_code overload does not throw: a missing file, a folder and a failed lookup all end
  // as nullopt.
  if (fs::is_regular_file(path, ec)) return path;
  return std::nullopt;
}

// Started and exited with status 0; output captured and dropped.
bool probe_succeeds(const fs::path& program, std::initializer_list<std::string_view> args) {
  auto command = hidden_command(program);
  command.args(args);
  // Runs without a time limit, so the caller blocks until the program exits.
  auto output = run_captured(std::move(command));
  return output && output->status.success();
}

// Started and exited with status 0; output left as the application's own.
bool status_succeeds(const fs::path& program, std::initializer_list<std::string_view> args) {
  auto command = hidden_command(program);
  command.args(args);
  auto status = run_for_status(command);
  return status && status->success();
}

std::string slot_text(const std::optional<fs::path>& path) { return path ? path->string() : "(none)"; }

std::optional<fs::path> ffmpeg_beside(const fs::path& ffprobe) {
  // A bare name such as "ffprobe" has no parent folder, so there is nothing to look beside.
  if (!ffprobe.has_parent_path()) return std::nullopt;
  return regular_file(ffprobe.parent_path() / kRuntimeFfmpegFileName);
}

}  // namespace

std::optional<fs::path> bundled_python_path() { return regular_file(resource_dir() / kRuntimePythonName); }

std::optional<fs::path> bundled_ffprobe_path() { return regular_file(resource_dir() / kRuntimeFfprobeName); }

std::optional<fs::path> find_python() {
  if (auto recorded = g_probed_python.existing()) return recorded;
  if (auto bundled = bundled_python_path()) return bundled;
  const fs::path candidates[] = {"python", "python3"};
  // Two passes, so that a Python with the needed modules beats one that merely runs. If "python"
  // lacks them and "python3" has them, "python3" is returned although it comes second. Only when
  // neither can import them does the next loop accept the first that starts. The result is a bare
  // name, and nothing is cached, so each call may start up to four processes.
  for (const auto& candidate : candidates) {
    if (probe_succeeds(candidate, {"-c", "import faster_whisper, llama_cpp"})) return candidate;
  }
  for (const auto& candidate : candidates) {
    if (probe_succeeds(candidate, {"--version"})) return candidate;
  }
  return std::nullopt;
}

std::optional<fs::path> find_ffprobe() {
  if (auto recorded = g_probed_ffprobe.existing()) return recorded;
  if (auto bundled = bundled_ffprobe_path()) return bundled;
  if (probe_succeeds("ffprobe", {"-version"})) return fs::path("ffprobe");
  return std::nullopt;
}

std::optional<fs::path> find_ffmpeg() {
  // A bare "ffprobe" found through the search path is not absolute and says nothing about a
  // folder, so that case goes on to the search below.
  if (auto ffprobe = find_ffprobe(); ffprobe && ffprobe->is_absolute()) {
    std::error_code ec;
    const fs::path beside = ffprobe->parent_path() / kRuntimeFfmpegFileName;
    if (fs::exists(beside, ec)) return beside;
  }
  // The search path of the children's environment, searched in-process.
  if (auto on_path = platform::find_in_path("ffmpeg", platform::env_get("PATH").value_or(""))) return on_path;
  // Last resort: let the system start the bare name and see whether it exits with 0.
  if (probe_succeeds("ffmpeg", {"-version"})) return fs::path("ffmpeg");
  return std::nullopt;
}

base::Result<fs::path> require_ffmpeg() {
  if (auto ffmpeg = find_ffmpeg()) return *ffmpeg;
  return base::fail(std::string(kVideoRuntimeIncomplete));
}

void probe_bundled_runtime() {
  // Turns a failed lookup into nullopt, dropping the error text; the log line then shows "(none)"
  // for it.
  auto resolve = [](std::string_view name) -> std::optional<fs::path> {
    auto path = resolve_resource_path(name);
    if (!path) return std::nullopt;
    return *path;
  };
  const auto python = resolve(kRuntimePythonName);
  const auto ffprobe = resolve(kRuntimeFfprobeName);
  const auto ytdlp = resolve(kRuntimeYtDlpName);
  base::append_log(base::kLogInfo, fmt::format("Bundled runtime probe: python={}, ffprobe={}, yt-dlp={}",
                                               slot_text(python), slot_text(ffprobe), slot_text(ytdlp)));
  g_probed_python.set_once(python);
  g_probed_ffprobe.set_once(ffprobe);
  g_probed_ytdlp.set_once(ytdlp);
}

// Has no fallback: the result is also empty before probe_bundled_runtime has run.
std::optional<fs::path> probed_ytdlp_path() { return g_probed_ytdlp.existing(); }

// Checks go from cheap to costly: the three files must exist before anything is started. The first
// failure returns its own code, so a later code implies that the earlier checks passed. ffprobe is
// checked for presence only, and its folder is where ffmpeg must be.
int run_runtime_self_test(const fs::path& app_dir) {
  const auto python = regular_file(app_dir / kRuntimePythonName);
  if (!python) return self_test::kNoPython;
  const auto ffprobe = regular_file(app_dir / kRuntimeFfprobeName);
  if (!ffprobe) return self_test::kNoFfprobe;
  const auto ffmpeg = ffmpeg_beside(*ffprobe);
  if (!ffmpeg) return self_test::kNoFfmpeg;
  // Uses status_succeeds, not probe_succeeds, so a failed import prints its Python traceback to
  // the application's own error output.
  if (!status_succeeds(*python, {"-c", "import faster_whisper, ctranslate2"})) return self_test::kEngineImport;
  if (!status_succeeds(*python, {"--version"})) return self_test::kPythonVersion;
  if (!status_succeeds(*ffmpeg, {"-version"})) return self_test::kFfmpegVersion;
  return self_test::kPassed;
}

int verify_bundled_runtime() { return run_runtime_self_test(resource_dir()); }

}  // namespace core
