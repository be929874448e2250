/*
 * Turns one request into a worker run and the worker's files back into a reply. run_clip_analysis
 * settles everything that can fail early (interpreter, script, cache folder), then builds the
 * arguments and environment and blocks in run_worker. Meanwhile each parsed output line passes
 * through a ClipAnalysisLog, which picks what the session log shows, and goes on to the interface
 * as an event. The exit status then decides: on failure the last error kept by that log object
 * becomes the reply, on success the clips are read from the output file, not from the printed
 * lines.
 */
#include "ai/clip_finding.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <utility>

#include "ai/llm_server_control.h"
#include "base/log.h"
#include "base/unicode.h"
#include "core/commands.h"
#include "core/events.h"
#include "core/jobs.h"
#include "core/native_events.h"
#include "core/process.h"
#include "core/runner.h"
#include "core/runtime_tools.h"
#include "core/script_store.h"
#include "core/worker_errors.h"
#include "core/worker_statuses.h"
#include "model/json_store.h"
#include "model/record.h"
#include "model/records_clip.h"
#include "projects/roots.h"

namespace ai {
namespace fs = std::filesystem;
namespace statuses = core::worker_statuses::clip_analysis;

namespace {

// Counted in code points, not bytes.
constexpr size_t kLoggedLineLength = 200;
constexpr std::uint64_t kHeartbeatLogEverySeconds = 60;
// The UTF-8 bytes of U+FFFD. run_clip_analysis drops a line that contains them.
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";
constexpr std::string_view kStderrTag = "analyze_llm";

// A text as a debug-quoted literal: double quotes around it, quotes and backslashes escaped.
std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  // Going byte by byte is enough for UTF-8 text, since the bytes of a quote or backslash never
  // occur inside a longer sequence. Example: a"b becomes "a\"b" with its outer quotes.
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Keeps an absent value apart from an empty one: None against Some("").
std::string optional_quoted(const std::optional<std::string>& value) {
  return value ? "Some(" + debug_quoted(*value) + ")" : "None";
}

// Null when the member is missing or is not a string. The pointer leads into `line`, so it must
// not be used after that value is gone.
const std::string* text_member(const model::JsonValue& line, std::string_view key) {
  const model::JsonValue* value = line.find(key);
  return value && value->is_string() ? &value->as_string() : nullptr;
}

// A member that is a JSON integer of at least 0.
std::optional<std::uint64_t> whole_member(const model::JsonValue& line, std::string_view key) {
  const model::JsonValue* value = line.find(key);
  if (!value || !value->is_integer()) return std::nullopt;
  // Without this test a -1 would wrap to a huge count in the cast below; it is treated as missing
  // instead.
  if (value->kind() == model::JsonValue::Kind::Signed && value->as_signed() < 0) return std::nullopt;
  return static_cast<std::uint64_t>(value->as_signed());
}

// A status without an exit code is taken as an end by signal.
std::string exit_description(const core::ExitStatus& status) {
  if (status.code) return fmt::format("exit code {}", *status.code);
  return fmt::format("killed by signal {}", status.signal);
}

}  // namespace

// Only an absent provider selects the default; an empty string is passed on as it is.
std::string effective_provider(const ClipAnalysisRequest& request) {
  return request.provider ? *request.provider : std::string(kDefaultProvider);
}

std::vector<std::string> clip_analysis_arguments(const ClipAnalysisRequest& request, const fs::path& script,
                                                 const fs::path& output) {
  // The three paths are positional and must stay first and in this order. The duration gets two
  // decimals, so 12.5 is sent as "12.50".
  std::vector<std::string> arguments{script.string(),
                                     request.transcript_path,
                                     output.string(),
                                     "--provider",
                                     effective_provider(request),
                                     "--duration",
                                     fmt::format("{:.2f}", request.duration)};
  // A blank model leaves the option out, and any other is sent trimmed. The prompt below has the
  // same blank test but is sent untrimmed.
  if (request.model && !base::is_blank(*request.model)) {
    arguments.insert(arguments.end(), {"--model", std::string(base::trim_unicode_whitespace(*request.model))});
  }
  if (request.num_clips && *request.num_clips != 0) {
    arguments.insert(arguments.end(), {"--num-clips", std::to_string(*request.num_clips)});
  }
  // Length and genre are tested for presence only, so an empty string still reaches the worker as
  // an empty argument.
  if (request.clip_length) arguments.insert(arguments.end(), {"--clip-length", *request.clip_length});
  if (request.genre) arguments.insert(arguments.end(), {"--genre", *request.genre});
  if (request.auto_hook.value_or(false)) arguments.emplace_back("--auto-hook");
  if (request.prompt_text && !base::is_blank(*request.prompt_text)) {
    arguments.insert(arguments.end(), {"--prompt", *request.prompt_text});
  }
  return arguments;
}

// The prompt shows up only as true or false, so its text stays out of the log. The model is
// printed as given, even where clip_analysis_arguments would drop it as blank.
std::string clip_analysis_start_message(const ClipAnalysisRequest& request) {
  const std::string auto_hook =
      request.auto_hook ? fmt::format("Some({})", *request.auto_hook ? "true" : "false") : "None";
  return fmt::format(
      "Starting AI clip analysis (provider: {}, model: {}, clip_length: {}, genre: {}, auto_hook: {}, prompt: {})",
      effective_provider(request), debug_quoted(request.model ? *request.model : "(default)"),
      optional_quoted(request.clip_length), optional_quoted(request.genre), auto_hook,
      request.prompt_text.has_value() ? "true" : "false");
}

// Must see the lines in the order they arrive, because the error text and the heartbeat state
// carry over from one call to the next. None means only that nothing is logged; the caller still
// sends the event.
std::optional<ClipAnalysisLog::Entry> ClipAnalysisLog::on_line(const model::JsonValue& line, std::string_view raw) {
  const std::string* status = text_member(line, "status");
  if (!status) return std::nullopt;
  if (*status == statuses::kError) {
    const std::string* message = text_member(line, "message");
    // A later error replaces an earlier one. The fallback text counts as an error too, so it wins
    // over the generic exit message in run_clip_analysis.
    last_error_ = message ? *message : "Unknown error";
    return Entry{base::kLogError, "AI analysis error from python: " + *last_error_};
  }
  // The raw line is logged rather than the parsed value, cut at a code point so that no UTF-8
  // sequence is split.
  if (core::worker_statuses::listed(statuses::kLogged, *status)) {
    return Entry{base::kLogInfo, "AI analysis: " + std::string(base::first_code_points(raw, kLoggedLineLength))};
  }
  if (*status == statuses::kAnalysisFinished) {
    const model::JsonValue* elapsed = line.find("elapsed_seconds");
    const double seconds = elapsed && elapsed->is_number() ? elapsed->as_double() : 0.0;
    return Entry{base::kLogInfo, fmt::format("AI analysis inference complete in {:.1f}s", seconds)};
  }
  if (*status == statuses::kAnalysisHeartbeat) {
    const std::uint64_t elapsed = whole_member(line, "elapsed_seconds").value_or(0);
    const std::string* phase_text = text_member(line, "generation_phase");
    const std::string phase = phase_text ? *phase_text : "unknown";
    const auto tokens = whole_member(line, "generated_tokens");
    // Logs the first heartbeat, each change of phase, and otherwise one per 60 seconds of worker
    // time. After an entry at 10 s, a heartbeat at 65 s in the same phase is skipped and one at 70
    // s is logged.
    const bool due =
        !heartbeat_phase_ || *heartbeat_phase_ != phase || elapsed >= heartbeat_elapsed_ + kHeartbeatLogEverySeconds;
    if (!due) return std::nullopt;
    // Updated only when an entry is made. Doing it for skipped heartbeats as well would keep
    // moving the 60-second mark away.
    heartbeat_phase_ = phase;
    heartbeat_elapsed_ = elapsed;
    return Entry{base::kLogInfo,
                 fmt::format("AI analysis heartbeat \u2014 {}s elapsed, still thinking (phase: {}, tokens: {})",
                             elapsed, phase, tokens ? std::to_string(*tokens) : "?")};
  }
  // A warning that leaves last_error_ alone, so a stall by itself does not supply the failure
  // text.
  if (*status == statuses::kLlmInferenceStalled) {
    const std::string* reason = text_member(line, "reason");
    return Entry{base::kLogWarn,
                 fmt::format("AI analysis stalled ({}) after {}s; cancelling the local AI request",
                             reason ? *reason : "unknown", whole_member(line, "elapsed_seconds").value_or(0))};
  }
  return std::nullopt;
}

void set_default_local_api_base(core::Command& command) {
  // A blank address counts as none, as the workers read it.
  if (const auto given = command.env_value(kLocalApiBaseVariable); !given || base::is_blank(*given)) {
    command.env(kLocalApiBaseVariable, "http://127.0.0.1:" + std::to_string(llm_server_port()));
  }
}

base::Result<model::FindClipsResult> run_clip_analysis(const ClipAnalysisRequest& request) {
  const auto python = core::find_python();
  if (!python) return base::fail(std::string(core::kLocalRuntimeIncomplete));
  auto script = core::resolve_resource_path(kClipAnalysisScript);
  if (!script) return std::move(script).take_error();

  // The fallback cache folder lies in the shared temporary folder: one that is not private to this user is
  // refused rather than written into.
  auto cache = projects::ensure_project_cache_root();
  if (!cache) return std::move(cache).take_error();
  const fs::path output = cache.value() / kClipsFileName;

  const std::string provider = effective_provider(request);
  const bool local = provider == kLocalProvider;
  // Kept in an optional at function scope so that the use lasts until the reply is ready, and is
  // never begun for a cloud provider.
  std::optional<LocalAiUse> local_use;
  if (local) local_use.emplace();

  base::append_log(base::kLogInfo, clip_analysis_start_message(request));

  core::Command command = core::hidden_command(*python);
  command.args(clip_analysis_arguments(request, *script, output));
  if (request.api_key && !base::is_blank(*request.api_key)) {
    command.env(kProviderKeyVariable, *request.api_key);
  } else {
    // Removing the variable keeps the worker from inheriting a key out of the application's own
    // environment.
    command.env_remove(kProviderKeyVariable);
  }
  // Cleared for every provider first, then set again only for the local one with a tracked server,
  // so an inherited process id never gets through.
  command.env_remove(kServerPidVariable);
  if (local) {
    if (const auto pid = tracked_llm_server_pid()) command.env(kServerPidVariable, std::to_string(*pid));
    set_default_local_api_base(command);
  }

  ClipAnalysisLog log;
  // The command is moved from here, so its arguments and environment must be complete by now.
  core::WorkerSpec spec{std::move(command)};
  spec.progress = core::ProgressPipe::Stdout;
  spec.other = core::OtherPipe::Collect;
  spec.slot = &core::current_clip_finding_pid();
  spec.job_label = std::string(kClipFindingJobLabel);
  // Captures `log` by reference. That holds because run_worker returns only after the worker has
  // ended, while `log` is still in scope.
  spec.on_line = [&log](const core::WorkerLine& line) {
    // Lines that are not JSON, or that contain the replacement character, reach neither the log
    // nor the interface.
    if (!line.json || line.text.find(kReplacementCharacter) != std::string_view::npos) return;
    if (auto entry = log.on_line(*line.json, line.text)) base::append_log(entry->level, entry->message);
    core::emit_event(core::kClipAnalysisProgressEvent, *line.json);
  };
  auto exit = core::run_worker(std::move(spec));
  if (!exit) {
    base::append_log(base::kLogError, "Failed to spawn AI analysis: " + exit.error());
    return base::fail("Failed to start AI analysis: " + exit.error());
  }
  // Done before the status test, so the worker's error output is logged after a successful run as
  // well.
  base::log_child_stderr(kStderrTag, exit->other_output);

  // Only the exit status makes a run fail. An error line followed by a successful exit still leads
  // to the clips being read.
  if (!exit->status.success()) {
    std::string detail =
        log.last_error()
            ? *log.last_error()
            : fmt::format(
                  "AI analysis process exited unexpectedly ({}; provider={}; category={}). Open Help & "
                  "Support and email the sanitized diagnostics when reporting this error.",
                  exit_description(exit->status), provider, core::classify_worker_error(exit->other_output));
    base::append_log(base::kLogError, "AI analysis failed: " + detail);
    return base::fail(std::move(detail));
  }

  base::append_log(base::kLogInfo, "AI clip analysis complete");
  auto text = model::read_text_file(output);
  if (!text) return base::fail("Failed to read clips: " + text.error());
  auto clips = model::read_json<std::vector<model::Clip>>(text.value());
  if (!clips) return base::fail("Failed to parse clips: " + clips.error());
  model::FindClipsResult result;
  result.clips = std::move(clips).value();
  // Counted on result.clips, since `clips` has been moved from by now.
  result.clips_found = result.clips.size();
  result.provider = provider;
  return result;
}

core::CommandList clip_finding_commands() {
  return {core::async_command<ClipAnalysisRequest>(
      "find_clips", [](const ClipAnalysisRequest& request) { return run_clip_analysis(request); })};
}

}  // namespace ai
