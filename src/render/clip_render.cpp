/*
 * Runs the render worker for a whole clip list or for one clip and turns what it printed into a
 * JSON reply or one error text. Both commands take the same path: find the tools, write the clips
 * to a hand-off file in the cache folder, build the argument list, run the worker and judge the
 * run. While the worker runs, its JSON lines are relayed as events and condensed into a
 * WorkerReport. Its exit status and standard error are added once it has ended, and only then can
 * decide_outcome judge the report.
 */
#include "render/clip_render.h"

#include <fmt/format.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <regex>
#include <system_error>

#include "base/log.h"
#include "core/events.h"
#include "core/jobs.h"
#include "core/native_events.h"
#include "core/process.h"
#include "core/runner.h"
#include "core/runtime_tools.h"
#include "core/script_store.h"
#include "core/worker_errors.h"
#include "core/worker_exit.h"
#include "core/worker_statuses.h"
#include "model/json_reader.h"
#include "model/json_store.h"
#include "projects/roots.h"
#include "render/run_folder.h"

namespace render {
namespace {

namespace statuses = core::worker_statuses::clip_render;

namespace fs = std::filesystem;
using base::Result;
using model::JsonValue;

constexpr std::string_view kGuardLabel = "clip render";
constexpr std::string_view kJobLabel = "clip rendering";
constexpr std::string_view kHandOffAll = "clips_to_render.json";
constexpr std::string_view kClipsFolder = "clips";
constexpr std::string_view kTranscript = "transcription.json";

// Texts of these commands.
constexpr std::string_view kWriteClipsFailed = "Failed to write clips: {}";
constexpr std::string_view kWriteClipFailed = "Failed to write clip: {}";
constexpr std::string_view kUnsupportedReframeMode = "Unsupported reframe mode: {}";
constexpr std::string_view kStartAllFailed = "Failed to start clip rendering: {}";
constexpr std::string_view kStartOneFailed = "Failed to start render: {}";
constexpr std::string_view kWaitOneFailed = "Render failed: {}";
constexpr std::string_view kNoResultsAll = "No results from clip rendering";
constexpr std::string_view kNoResultsOne = "No results from rendering";
constexpr std::string_view kNoClipNumber =
    "The clip to re-render has no number: pass clipIndex (its position in the list plus one)";
constexpr std::string_view kStartingLog = "Starting clip rendering ({} clips)";
constexpr std::string_view kCompleteLog = "Clip rendering complete";

// A missing, non-integer or negative member counts as 0. Without the sign check, -1 would turn
// into 18446744073709551615 in the cast.
std::uint64_t count_member(const JsonValue& line, std::string_view key) {
  const JsonValue* member = line.find(key);
  if (member == nullptr || !member->is_integer()) return 0;
  if (member->kind() == JsonValue::Kind::Unsigned) return member->as_unsigned();
  return member->as_signed() < 0 ? 0 : static_cast<std::uint64_t>(member->as_signed());
}

// The pointer leads into `line`, so it must not outlive it. Null stands for a line that is no
// object or has no "clips" array; decide_outcome treats that like an empty array.
const model::JsonArray* clips_member(const JsonValue& line) {
  const JsonValue* clips = line.is_object() ? line.find("clips") : nullptr;
  return clips != nullptr && clips->is_array() ? &clips->as_array() : nullptr;
}

// Hands the text back so that a failure can be logged and returned in one expression. A
// single-clip failure is returned without a log line from here.
std::string failure_text(RenderKind kind, std::string text) {
  if (kind == RenderKind::AllClips) base::append_log(base::kLogError, text);
  return text;
}

// The hand-off of one single-clip run: a name of its own, removed when the run ends.
struct ScratchFile {
  fs::path path;
  // Runs on every way out of render_single_clip, also after a failed write. The error_code
  // overload keeps a failed removal from throwing out of the destructor. A copy of this object
  // would remove the same file when it dies, so keep one per run.
  ~ScratchFile() {
    std::error_code ignored;
    if (!path.empty()) fs::remove(path, ignored);
  }
};

struct RunSetup {
  fs::path python;
  fs::path script;
  fs::path ffmpeg;
};

// The order decides which error is shown when several tools are missing: interpreter, then script,
// then ffmpeg. Both commands call this before they write anything.
Result<RunSetup> locate_tools(const ClipRenderTools& tools) {
  auto python = tools.find_python();
  if (!python) return base::fail(std::string(core::kLocalRuntimeIncomplete));
  auto script = tools.resolve_script(kRenderScript);
  if (!script) return base::fail(script.error());
  auto ffmpeg = tools.find_ffmpeg();
  if (!ffmpeg) return base::fail(std::string(core::kVideoRuntimeIncomplete));
  return RunSetup{*python, *script, *ffmpeg};
}

struct RunOptions {
  RenderKind kind;
  std::vector<std::string> arguments;
  std::optional<std::uint32_t> max_words;
};

// An error here comes from run_worker itself. A worker that ran and ended badly still yields a
// report, and decide_outcome turns that into the failure text.
Result<WorkerReport> run_render_worker(const RunSetup& setup, const RunOptions& options, const ClipRenderTools& tools) {
  const bool all = options.kind == RenderKind::AllClips;
  // Standard output carries the progress lines, while standard error is collected whole because
  // the failure category may later be derived from it.
  core::WorkerSpec spec{.command = core::hidden_command(setup.python),
                        .progress = core::ProgressPipe::Stdout,
                        .other = core::OtherPipe::Collect,
                        .register_child = true,
                        .slot = all ? &core::current_clip_render_pid() : nullptr,
                        .job_label = std::string(kJobLabel),
                        .grace = core::kJobGracePeriod,
                        .on_started = {},
                        .on_line = {}};
  spec.command.args(options.arguments);
  // The word limit travels in the environment, not in the argument list; a full render has none
  // and leaves the variable unset by this code.
  if (options.max_words) spec.command.env("REELVANE_MAX_WORDS", std::to_string(*options.max_words));
  WorkerReport report;
  // The callback holds `report` and `tools` by reference, which works because run_worker returns
  // only after the worker has ended. Lines that are not JSON are dropped; a JSON value that is no
  // object is still emitted, but take_line ignores it.
  spec.on_line = [&](const core::WorkerLine& line) {
    if (line.json == nullptr) return;
    tools.emit(*line.json);
    report.take_line(*line.json);
  };
  auto exit = core::run_worker(std::move(spec));
  if (!exit) {
    auto text = fmt::format(fmt::runtime(all ? kStartAllFailed : kStartOneFailed), exit.error());
    // Such a failure never reaches decide_outcome, so a full render has to log it here.
    if (all) base::append_log(base::kLogError, text);
    return base::fail(std::move(text));
  }
  report.status = exit->status;
  // The text is moved out of `exit`, so the log call below must read it from the report.
  report.error_text = std::move(exit->other_output);
  base::log_child_stderr(all ? "render_clips" : "render_single_clip", report.error_text);
  return report;
}

}  // namespace

// Later lines win, and a line without a valid identifier keeps the earlier value. After a valid
// status "rendering" and then a line with only an error code, the stage is still "rendering" and
// the code is the new one.
void WorkerReport::take_line(const JsonValue& line) {
  if (!line.is_object()) return;
  const auto status = line.text_of("status");
  if (core::is_valid_identifier(status)) last_stage = status;
  const auto code = line.text_of("error_code");
  if (core::is_valid_identifier(code)) last_error_code = code;
  if (status == statuses::kComplete) final_line = line;
}

std::string exit_status_text(const platform::ExitStatus& status) {
  if (status.code) return fmt::format("exit code {}", *status.code);
  return core::worker_exit_text(status);
}

// The final line outranks the exit status: a worker that printed "complete" and then exited with
// code 1 is judged by its clip results. The status only matters when no such line came.
Result<JsonValue> decide_outcome(RenderKind kind, const WorkerReport& report) {
  const bool all = kind == RenderKind::AllClips;
  if (!report.final_line) {
    const bool exited_zero = report.status.code && *report.status.code == 0;
    if (!exited_zero && !report.status.code) {
      // Stopped by a signal (a kill, the system's memory guard, a cancel): that is the whole story.
      return base::fail(
          failure_text(kind, core::clip_render_stopped_message(exit_status_text(report.status), report.last_stage)));
    }
    // A non-zero exit code leaves the cause open, so the category is sought from the last reported
    // error code and the standard error.
    if (!exited_zero) {
      auto reason = core::worker_error_category(report.last_error_code, report.error_text);
      return base::fail(failure_text(
          kind, core::clip_render_failure_message(exit_status_text(report.status), report.last_stage, reason)));
    }
    // Exit code 0 without a "complete" line is still a failure, since there is no result to answer
    // with.
    if (all) base::append_log(base::kLogInfo, kCompleteLog);
    return base::fail(std::string(all ? kNoResultsAll : kNoResultsOne));
  }
  if (all) base::append_log(base::kLogInfo, kCompleteLog);
  const JsonValue& line = *report.final_line;
  const auto* clips = clips_member(line);
  // A run that finished without a single clip result rendered nothing: never a success.
  if (clips == nullptr || clips->empty()) {
    return base::fail(failure_text(kind, std::string(all ? kNoResultsAll : kNoResultsOne)));
  }

  if (all) {
    const auto total = count_member(line, "total_clips");
    const auto successful = count_member(line, "successful");
    // Only a total loss fails the command. With total_clips 3 and successful 0 an error is
    // returned; with 3 and 1 the summary is, and the caller finds the failed clips in its "clips".
    if (total > 0 && successful == 0) {
      std::optional<std::string> code;
      for (const auto& clip : *clips) {
        const JsonValue* member = clip.is_object() ? clip.find("error_code") : nullptr;
        // The first clip with a text error code settles the search, even when that code is no
        // valid identifier; the worker's last reported code then takes its place.
        if (member != nullptr && member->is_string()) {
          if (core::is_valid_identifier(member->as_string())) code = member->as_string();
          break;
        }
      }
      if (!code) code = report.last_error_code;
      auto text = core::clip_render_failure_message("all clips failed", "complete",
                                                    core::worker_error_category(code, report.error_text));
      if (auto detail = core::worker_json_error(*clips)) text += " Technical detail: " + *detail;
      return base::fail(failure_text(kind, std::move(text)));
    }
    // The reply is built anew from three members, so "status" and whatever else the line holds
    // stay out of it, and both counts are plain non-negative numbers.
    JsonValue summary = JsonValue::object();
    summary.set("total_clips", JsonValue(total));
    summary.set("successful", JsonValue(successful));
    summary.set("clips", JsonValue(*clips));
    return summary;
  }

  const JsonValue& reply = clips->front();
  const JsonValue* success = reply.is_object() ? reply.find("success") : nullptr;
  // Only an explicit false is a failure; a result whose "success" is missing or not a boolean is
  // returned as it is.
  if (success != nullptr && success->is_bool() && !success->as_bool()) {
    std::string reason = reply.text_of("error_code");
    // The reason comes from the most specific source that has one: the clip's own code, then the
    // last code reported during the run, then a classification of the standard error.
    if (!core::is_valid_identifier(reason)) {
      reason = report.last_error_code ? *report.last_error_code : core::classify_worker_error(report.error_text);
    }
    return base::fail(core::clip_render_failure_message("clip failed", "complete", reason));
  }
  return reply;
}

std::vector<std::string> render_clips_arguments(const RenderClipsArgs& args, const fs::path& script,
                                                const fs::path& ffmpeg, const fs::path& cache_root,
                                                const fs::path& hand_off) {
  std::vector<std::string> out{script.string(),   absolute_worker_path(args.file_path).string(),
                               hand_off.string(), (cache_root / kClipsFolder).string(),
                               "--ffmpeg",        ffmpeg.string()};
  if (args.vertical) out.emplace_back("--vertical");
  std::error_code ec;
  const auto transcript = cache_root / kTranscript;
  // symlink_status does not follow links, so a link whose target is gone still counts as present.
  // An error while looking counts as absent and does not throw.
  if (fs::exists(fs::symlink_status(transcript, ec))) {
    out.emplace_back("--captions");
    out.push_back(transcript.string());
  }
  out.emplace_back("--caption-style");
  out.push_back(args.caption_style.value_or(std::string(kLegacyDefaultStyle)));
  out.emplace_back("--reframe-mode");
  out.push_back(args.reframe_mode.value_or("auto"));
  out.emplace_back("--skip-captions");
  if (args.multi_person.value_or(false)) out.emplace_back("--multi-person");
  return out;
}

std::vector<std::string> render_single_clip_arguments(const RenderSingleClipArgs& args, const fs::path& script,
                                                      const fs::path& ffmpeg, const fs::path& cache_root,
                                                      const fs::path& hand_off, std::uint32_t clip_number) {
  std::vector<std::string> out{script.string(),   absolute_worker_path(args.file_path).string(),
                               hand_off.string(), (cache_root / kClipsFolder).string(),
                               "--ffmpeg",        ffmpeg.string(),
                               "--vertical"};
  std::error_code ec;
  const auto transcript = cache_root / kTranscript;
  // The style "none" leaves the transcript out, yet is itself still passed on as the caption style
  // below.
  if (args.caption_style != "none" && fs::exists(fs::symlink_status(transcript, ec))) {
    out.emplace_back("--captions");
    out.push_back(transcript.string());
  }
  out.emplace_back("--caption-style");
  out.push_back(args.caption_style);
  out.emplace_back("--skip-captions");
  out.emplace_back("--reframe-mode");
  out.push_back(args.reframe_mode.value_or("auto"));
  if (args.multi_person.value_or(false)) out.emplace_back("--multi-person");
  out.emplace_back("--clip-number");
  out.push_back(std::to_string(clip_number));
  out.emplace_back("--keep-captions");
  return out;
}

std::optional<std::uint32_t> single_clip_number(const RenderSingleClipArgs& args) {
  // A given index is final: 0 is refused at once, without falling back to the file name, because
  // clip numbers start at 1.
  if (args.clip_index) {
    if (*args.clip_index == 0) return std::nullopt;
    return args.clip_index;
  }
  auto clip = model::parse_json(args.clip_json);
  if (!clip || !clip->is_object()) return std::nullopt;
  const auto path = clip->text_of("path");
  if (path.empty()) return std::nullopt;
  // Nine digits at most keep the number within 32 bits, so from_chars cannot overflow.
  // "clip_12_intro.mp4" gives 12; "clip_0_a.mp4" and "clip_07_a.mp4" do not match.
  static const std::regex kPreviewName(R"(^clip_([1-9][0-9]{0,8})_.*\.mp4$)");
  const auto name = fs::path(path).filename().string();
  std::smatch match;
  if (!std::regex_match(name, match, kPreviewName)) return std::nullopt;
  std::uint32_t number = 0;
  const auto text = match[1].str();
  std::from_chars(text.data(), text.data() + text.size(), number);
  return number;
}

ClipRenderTools default_clip_render_tools() {
  // The members are filled by position, so a change to their order in RenderWorkerTools must be
  // followed here.
  return ClipRenderTools{
      [] { return core::find_python(); },
      [] { return core::find_ffmpeg(); },
      [](std::string_view name) { return core::resolve_resource_path(name); },
      [] { return projects::project_cache_root(); },
      [](const JsonValue& line) { core::emit_event(core::kClipRenderProgressEvent, line); },
  };
}

Result<JsonValue> render_clips(const RenderClipsArgs& args, const ClipRenderTools& tools) {
  // Taken before anything is written and held until the return, because full renders of one cache
  // folder share a single hand-off file name.
  auto guard = core::acquire_single_run(kGuardLabel, core::clip_render_run_flag(), core::kSingleRunAttempts,
                                        [] { core::cancel_clip_rendering(); });
  if (!guard) return base::fail(guard.error());
  auto setup = locate_tools(tools);
  if (!setup) return base::fail(setup.error());

  const fs::path cache = tools.cache_root();
  std::error_code ignored;
  // Also creates the cache folder itself, as the parent, before the hand-off is written there. An
  // error is not reported at this step.
  fs::create_directories(cache / kClipsFolder, ignored);
  const fs::path hand_off = cache / kHandOffAll;
  // Read back later by load_last_render: written whole under a temporary name, then renamed.
  if (auto written = model::write_text_atomic(hand_off, args.clips_json); !written) {
    return base::fail(fmt::format(fmt::runtime(kWriteClipsFailed), written.error()));
  }
  RunOptions options{RenderKind::AllClips, render_clips_arguments(args, setup->script, setup->ffmpeg, cache, hand_off),
                     std::nullopt};
  const std::string mode = args.reframe_mode.value_or("auto");
  if (mode != "auto" && mode != "full") return base::fail(fmt::format(fmt::runtime(kUnsupportedReframeMode), mode));

  // Serves the log line only: text that is not a JSON array is logged as 0 clips and the run goes
  // on.
  std::size_t count = 0;
  if (auto parsed = model::parse_json(args.clips_json); parsed && parsed->is_array()) count = parsed->as_array().size();
  base::append_log(base::kLogInfo, fmt::format(fmt::runtime(kStartingLog), count));

  auto report = run_render_worker(*setup, options, tools);
  if (!report) return base::fail(report.error());
  return decide_outcome(RenderKind::AllClips, *report);
}

Result<JsonValue> render_single_clip(const RenderSingleClipArgs& args, const ClipRenderTools& tools) {
  auto setup = locate_tools(tools);
  if (!setup) return base::fail(setup.error());
  const auto number = single_clip_number(args);
  // Without a number the run stops before any folder or file is made, as the number decides which
  // files the worker may replace.
  if (!number) return base::fail(std::string(kNoClipNumber));

  const fs::path cache = tools.cache_root();
  std::error_code ignored;
  fs::create_directories(cache / kClipsFolder, ignored);
  // Each run's hand-off has a name of its own, so two re-renders never read each other's clip.
  static std::atomic<std::uint64_t> run_counter{0};
  // Two calls may read the same clock value; the counter then still separates them, as in
  // single_clip_render-500-0.json and single_clip_render-500-1.json.
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  ScratchFile hand_off{cache / fmt::format("single_clip_render-{}-{}.json", stamp, run_counter.fetch_add(1))};
  // The clip is wrapped into a list of one, so {"a":1} is written as [{"a":1}]. The text goes in
  // unparsed when clip_index was given.
  if (auto written = model::write_text_atomic(hand_off.path, "[" + args.clip_json + "]"); !written) {
    return base::fail(fmt::format(fmt::runtime(kWriteClipFailed), written.error()));
  }
  RunOptions options{RenderKind::SingleClip,
                     render_single_clip_arguments(args, setup->script, setup->ffmpeg, cache, hand_off.path, *number),
                     args.max_words};
  auto report = run_render_worker(*setup, options, tools);
  if (!report) return base::fail(report.error());
  return decide_outcome(RenderKind::SingleClip, *report);
}

}  // namespace render
