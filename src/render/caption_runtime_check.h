// The check before an export that burns animated captions: are the six parts of the caption renderer in the
// runtime folder, and does each program start? Two stages: presence (no program runs when a part is missing),
// then one start-up probe per program, each under a time limit and tried once more under a longer one when it ran
// out of time. Failures become the user texts tagged "[runtime_incomplete]" and "[runtime_unavailable]" that the
// interface keys on, or "[caption_renderer_timeout]" when every failed probe only did not answer in time (a busy
// machine, which reinstalling does not help); the detail goes to the session log as one ERROR line.
//
// Runs on the caller's thread (the export's); blocks while the probes run, one after another. Keeps no state. Another
// thread may stop it (an export's cancel, ProbeStop): no probe starts after that, and the one that runs is ended.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/process.h"
#include "core/timed_capture.h"

namespace render {

struct CaptionRuntimePart {
  std::string_view name;           // as reported: "Python", "FFmpeg", ...
  std::string_view resource_name;  // relative to the application's resource folder
};
// In checking order.
inline constexpr CaptionRuntimePart kCaptionRuntimeParts[] = {
    {"Python", "runtime/python/bin/python3"},
    {"FFmpeg", "runtime/ffmpeg/ffmpeg"},
    {"FFprobe", "runtime/ffmpeg/ffprobe"},
    {"Node.js", "runtime/node/bin/node"},
    {"HyperFrames CLI", "runtime/hyperframes/node_modules/hyperframes/dist/cli.js"},
    {"caption browser", "runtime/chrome/chrome-headless-shell"},
};

// Failure kinds of a probe.
namespace probe_kind {
inline constexpr std::string_view kNonzeroExit = "nonzero_exit";
inline constexpr std::string_view kNotFound = "not_found";
inline constexpr std::string_view kPermissionDenied = "permission_denied";
inline constexpr std::string_view kResourceExhausted = "resource_exhausted";
inline constexpr std::string_view kResourceBusy = "resource_busy";
inline constexpr std::string_view kTemporarilyUnavailable = "temporarily_unavailable";
inline constexpr std::string_view kTimedOut = "timed_out";  // ran past both of the probe's time limits
inline constexpr std::string_view kStartFailed = "start_failed";
}  // namespace probe_kind

// The kind of a failed start by its errno; EAGAIN (would block) is decided by the caller, which retries once.
std::string_view start_failure_kind(int error_number);

struct ProbeFailure {
  std::string name;
  std::string kind;
  friend auto operator<=>(const ProbeFailure&, const ProbeFailure&) = default;
};

// How probes start and wait; tests replace the parts.
struct ProbeSettings {
  core::ProbeLimits limits{std::chrono::seconds(20), std::chrono::seconds(60)};
  std::chrono::milliseconds would_block_pause{200};
  // One try: starts the command and waits for it under a limit. Error: the start failed.
  core::ProbeTry run;
  // Optional: asked before each probe starts; once it holds, the check answers at once, with no failure of its own
  // (the caller knows that it stopped the check, and nothing is logged).
  std::function<bool()> stopped{};
};
ProbeSettings default_probe_settings();

// How another thread stops a check that runs. Both members are optional; they run on the checking thread.
struct ProbeStop {
  std::function<bool()> requested;                        // asked before each probe starts
  std::function<void(const core::ChildHandle&)> started;  // each probe's program as it starts: the one that stops
                                                          // the check ends it with what it started (kill_tree)
};
// default_probe_settings whose probes `stop` reaches.
ProbeSettings stoppable_probe_settings(const ProbeStop& stop);

// Runs `command` (a hidden command with its arguments): nothing when it exited 0, else one failure named `name`.
std::optional<ProbeFailure> run_runtime_probe(std::string_view name, const core::Command& command,
                                              const ProbeSettings& settings);

// Where a part's file is: the script store's resolver unless a test gives another.
using PartResolver = std::function<base::Result<std::filesystem::path>(std::string_view resource_name)>;

// The check. Errors: the incomplete text (missing parts) or the unavailable text (failed probes).
base::Result<void> check_caption_runtime(const PartResolver& resolve, const ProbeSettings& settings);
base::Result<void> check_caption_runtime(const ProbeStop& stop = {});

std::string caption_runtime_incomplete_text(std::string_view detail);
std::string caption_runtime_unavailable_text(std::string_view detail);
// `names`: the programs whose probes timed out twice, joined.
std::string caption_runtime_timed_out_text(std::string_view names, core::ProbeLimits limits);

}  // namespace render
