/*
 * Finds the parts of the caption renderer, starts its programs one by one and turns what went
 * wrong into one user text. Both overloads end in the same check: the resolver gives the paths,
 * and ProbeSettings decides how a program is run and when to stop. A probe passes through
 * probe_once, which sorts its outcome into success or a kind of failure. The collected failures
 * then choose between the text for a busy machine and the one for a renderer that does not start.
 */
#include "render/caption_runtime_check.h"

#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/log.h"
#include "core/runtime_tools.h"
#include "core/script_store.h"
#include "platform/folders.h"
#include "render/timed_run.h"

namespace render {
namespace fs = std::filesystem;

namespace {

// `retried` bounds the recursion: a start refused with EAGAIN is tried once more after the pause,
// and a second refusal is reported. A time-out is not tried again here, since run_probe_within
// reports it only after both limits.
std::optional<ProbeFailure> probe_once(std::string_view name, const core::Command& command,
                                       const ProbeSettings& settings, bool retried) {
  auto run = core::run_probe_within(command, settings.limits, settings.run);
  if (run.ok()) {
    if (run->timed_out) return ProbeFailure{std::string(name), std::string(probe_kind::kTimedOut)};
    if (run->status.success()) return std::nullopt;
    return ProbeFailure{std::string(name), std::string(probe_kind::kNonzeroExit)};
  }
  // An error without an errno becomes 0, which start_failure_kind maps to kStartFailed.
  const int error_number = os_error_code(run.error()).value_or(0);
  if (error_number == EAGAIN) {
    if (retried) return ProbeFailure{std::string(name), std::string(probe_kind::kTemporarilyUnavailable)};
    std::this_thread::sleep_for(settings.would_block_pause);
    return probe_once(name, command, settings, true);
  }
  return ProbeFailure{std::string(name), std::string(start_failure_kind(error_number))};
}

// A folder of our own for the renderer's HOME while it answers --version; removed afterwards.
class ProbeHome {
 public:
  // The process id keeps two running copies of the application apart: process 4242 gets a folder
  // name ending in "-4242".
  ProbeHome() : path_(platform::temp_dir() / fmt::format("reelvane-caption-probe-{}", ::getpid())) {
    ok_ = platform::ensure_private_dir(path_).ok();
  }
  ~ProbeHome() {
    std::error_code ignored;
    // Removed only if ensure_private_dir accepted it, so a folder refused there is left alone. A
    // destructor must not throw, so a failed removal is ignored.
    if (ok_) fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  bool ok_ = false;
};

}  // namespace

// EAGAIN has no case: probe_once handles it before it calls this, and another caller would get
// kStartFailed for it.
std::string_view start_failure_kind(int error_number) {
  switch (error_number) {
    case ENOENT:
    case ENOTDIR:
    case ELOOP: return probe_kind::kNotFound;
    case EACCES:
    case EPERM: return probe_kind::kPermissionDenied;
    case ENOMEM:
    case E2BIG:
    case EMFILE:
    case ENFILE: return probe_kind::kResourceExhausted;
    case ETXTBSY:
    case EBUSY: return probe_kind::kResourceBusy;
    default: return probe_kind::kStartFailed;
  }
}

ProbeSettings default_probe_settings() {
  ProbeSettings settings;
  settings.run = [](core::Command command, std::chrono::milliseconds limit) {
    return core::run_captured_within(std::move(command), limit);
  };
  return settings;
}

ProbeSettings stoppable_probe_settings(const ProbeStop& stop) {
  ProbeSettings settings = default_probe_settings();
  settings.stopped = stop.requested;
  if (stop.started) {
    // The callback is copied into the function, so the settings do not refer to `stop` after this
    // returns.
    settings.run = [started = stop.started](core::Command command, std::chrono::milliseconds limit) {
      return core::run_captured_within(std::move(command), limit, started);
    };
  }
  return settings;
}

std::optional<ProbeFailure> run_runtime_probe(std::string_view name, const core::Command& command,
                                              const ProbeSettings& settings) {
  return probe_once(name, command, settings, false);
}

std::string caption_runtime_incomplete_text(std::string_view detail) {
  return fmt::format(
      "[runtime_incomplete] Reelvane's caption renderer is incomplete ({}). Quit Reelvane, download and reinstall "
      "the latest version from {}, then try again. Your projects and settings will stay in place. On Windows, if "
      "Windows Security quarantined a Reelvane file, allow or restore it before reinstalling.",
      detail, core::kMakerWebAddress);
}

std::string caption_runtime_unavailable_text(std::string_view detail) {
  return fmt::format(
      "[runtime_unavailable] Reelvane's caption renderer could not start ({}). Close other heavy apps and retry. If "
      "it happens again, quit Reelvane, download and reinstall the latest version from {}. Your projects and "
      "settings will stay in place.",
      detail, core::kMakerWebAddress);
}

std::string caption_runtime_timed_out_text(std::string_view names, core::ProbeLimits limits) {
  return fmt::format(
      "[caption_renderer_timeout] Reelvane's caption renderer did not answer in time: the start-up check of {} "
      "timed out twice ({}). The computer is very busy; close other heavy apps and export this clip again.",
      names, core::probe_limits_text(limits));
}

base::Result<void> check_caption_runtime(const PartResolver& resolve, const ProbeSettings& settings) {
  std::vector<fs::path> paths;
  std::vector<std::string> absent;
  for (const auto& part : kCaptionRuntimeParts) {
    auto path = resolve(part.resource_name);
    std::error_code error;
    // is_regular_file follows links, so a link to a file passes, while a folder or a broken link
    // counts as absent. With the error code it does not throw on a path it cannot examine.
    if (path.ok() && fs::is_regular_file(path.value(), error)) {
      paths.push_back(path.value());
    } else {
      absent.emplace_back(part.name);
      // An empty path holds the place, so an index in `paths` stays the index in
      // kCaptionRuntimeParts.
      paths.emplace_back();
    }
  }
  if (!absent.empty()) {
    base::append_log("ERROR",
                     fmt::format("Caption runtime integrity check failed: unavailable={}", fmt::join(absent, ",")));
    return base::fail(caption_runtime_incomplete_text(fmt::format("missing or damaged: {}", fmt::join(absent, ", "))));
  }
  // The indices repeat the order of kCaptionRuntimeParts; a part moved or inserted there must be
  // moved here too, or a probe runs the wrong file under its name.
  const fs::path& python = paths[0];
  const fs::path& ffmpeg = paths[1];
  const fs::path& ffprobe = paths[2];
  const fs::path& node = paths[3];
  const fs::path& cli = paths[4];
  const fs::path& browser = paths[5];
  // Lives until the return, so the folder is there while the probes run.
  const ProbeHome home;
  auto renderer = core::hidden_command(node);
  renderer.arg(cli.string()).arg("--version");
  renderer.env("HOME", home.path().string())
      .env("HYPERFRAMES_NO_TELEMETRY", "1")
      .env("HYPERFRAMES_NO_UPDATE_CHECK", "1");
  // Five probes cover six parts: the CLI is a script that Node runs, so a broken Node.js shows up
  // as "HyperFrames CLI". The list copies `renderer`, so its environment has to be set before
  // this.
  const std::vector<std::pair<std::string_view, core::Command>> probes = {
      {"Python", core::hidden_command(python).arg("--version")},
      {"FFmpeg", core::hidden_command(ffmpeg).arg("-version")},
      {"FFprobe", core::hidden_command(ffprobe).arg("-version")},
      {"HyperFrames CLI", renderer},
      {"caption browser", core::hidden_command(browser).arg("--version")},
  };
  const auto stopped = [&settings] { return settings.stopped && settings.stopped(); };
  std::vector<ProbeFailure> failures;
  for (const auto& [name, command] : probes) {
    if (stopped()) return base::ok();
    if (auto failure = run_runtime_probe(name, command, settings)) failures.push_back(std::move(*failure));
  }
  // A probe that was ended because the check was stopped failed for no fault of the runtime.
  if (failures.empty() || stopped()) return base::ok();
  // unique drops only equal neighbours, so the sort comes first. It compares bytes, which puts
  // "caption browser" after the names with capitals.
  std::sort(failures.begin(), failures.end());
  failures.erase(std::unique(failures.begin(), failures.end()), failures.end());
  std::vector<std::string> items;
  for (const auto& failure : failures) items.push_back(failure.name + ":" + failure.kind);
  base::append_log("ERROR", fmt::format("Caption runtime execution check failed: failures={}", fmt::join(items, ",")));
  // One failure of another kind is enough for the other text: FFmpeg:timed_out with
  // Python:timed_out gives the time-out text, FFmpeg:timed_out with Python:nonzero_exit the
  // unavailable text.
  const bool only_time_outs = std::all_of(failures.begin(), failures.end(), [](const ProbeFailure& failure) {
    return failure.kind == probe_kind::kTimedOut;
  });
  if (only_time_outs) {
    std::vector<std::string> names;
    for (const auto& failure : failures) names.push_back(failure.name);
    return base::fail(caption_runtime_timed_out_text(fmt::format("{}", fmt::join(names, ", ")), settings.limits));
  }
  return base::fail(caption_runtime_unavailable_text(fmt::format("{}", fmt::join(items, ", "))));
}

base::Result<void> check_caption_runtime(const ProbeStop& stop) {
  return check_caption_runtime([](std::string_view name) { return core::resolve_resource_path(name); },
                               stoppable_probe_settings(stop));
}

}  // namespace render
