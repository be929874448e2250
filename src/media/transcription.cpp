/*
 * Runs the Python transcription worker for one video and turns the file it writes into the reply.
 * `run_transcription` refuses bad requests, takes the single-run guard, has the local model
 * released and starts the worker, while ProbeBesideWorker checks the runtime on a second thread.
 * Worker lines pass through that gate into one TranscriptionObservations, from which the failure
 * text or the recovery event is built. The worker's pid in the shared slot doubles as the cancel
 * signal: a slot that no longer holds it means cancelled. The gate has to be finished before the
 * observations and the output file are judged.
 */
#include "media/transcription.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/log.h"
#include "base/text.h"
#include "base/unicode.h"
#include "core/commands.h"
#include "core/cuda_env.h"
#include "core/embedded_tree.h"
#include "core/engine_install.h"
#include "core/events.h"
#include "core/jobs.h"
#include "core/native_events.h"
#include "core/runner.h"
#include "core/runtime_tools.h"
#include "core/script_store.h"
#include "core/timed_capture.h"
#include "core/worker_errors.h"
#include "core/worker_exit.h"
#include "core/worker_statuses.h"
#include "media/local_import.h"
#include "media/tool_text.h"
#include "model/json_reader.h"
#include "model/json_store.h"
#include "model/records_media.h"
#include "model/records_reply.h"
#include "projects/roots.h"

namespace media {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLanguagesFile = "transcription_languages.json";
constexpr std::string_view kWorkerScript = "scripts/transcribe.py";
constexpr std::string_view kSupportEmail = "support@reelvane.app";

constexpr std::string_view kTransitionLockFailed = "Local AI transition lock failed.";
constexpr std::string_view kLocalModelNotReleased =
    "Reelvane could not release the local AI model before transcription. Restart Reelvane and try again.";

// The worker's statuses, the stages a failure names and those the log keeps: scripts/worker_statuses.json.
namespace statuses = core::worker_statuses::transcription;
using core::worker_statuses::listed;

// A function-local static is built on first use, so hooks can be installed without depending on
// the order in which globals are initialised.
std::mutex& hooks_mutex() {
  static std::mutex mutex;
  return mutex;
}
LocalModelHooks& installed_hooks() {
  static LocalModelHooks hooks;  // guarded by hooks_mutex()
  return hooks;
}

// An Option<f64> as a debug print shows it: None, or Some(12.5) / Some(90.0).
std::string debug_seconds(const std::optional<double>& value) {
  if (!value) return "None";
  std::string number = fmt::format("{}", *value);
  // fmt prints 90.0 as "90", so ".0" is added; a text with a point or an exponent, and infinity or
  // NaN, stays as it is.
  if (std::isfinite(*value) && number.find_first_of(".e") == std::string::npos) number += ".0";
  return fmt::format("Some({})", number);
}

// Anything but a non-negative integer gives nullopt, including a missing key, so a malformed
// worker value leaves the earlier observation in place.
std::optional<std::uint64_t> non_negative_integer(const model::JsonValue* value) {
  if (value == nullptr || !value->is_integer()) return std::nullopt;
  if (value->kind() == model::JsonValue::Kind::Signed) return std::nullopt;  // only negatives are stored signed
  return value->as_unsigned();
}

void lower_minimum(std::optional<std::uint64_t>& minimum, std::optional<std::uint64_t> value) {
  // Keeps the smallest value reported so far: after 900, nothing, 400 and 700 the minimum is 400.
  if (value && (!minimum || *value < *minimum)) minimum = value;
}

std::optional<model::TranscriptionFileOutput> read_valid_output(const fs::path& path) {
  auto text = model::read_text_file(path);
  if (!text.ok()) return std::nullopt;
  auto parsed = model::read_json<model::TranscriptionFileOutput>(text.value());
  if (!parsed.ok()) return std::nullopt;
  // The stated count must match the list. A file that passes here is taken by `run_transcription`
  // as proof that a worker which exited badly had still finished its work, so an inconsistent one
  // must not pass.
  if (parsed->word_count != parsed->words.size()) return std::nullopt;
  return std::move(parsed).value();
}

std::string path_text(const fs::path& path) { return base::utf8_lossy(path.string()); }

// The probe's failure: which engine module is missing (when the import error names one) and how `make deps`
// installs it.
std::string transcription_runtime_incomplete(const std::optional<std::string>& module) {
  return fmt::format(
      "[runtime_incomplete] Reelvane's transcription runtime is incomplete. {} Your projects and settings will "
      "stay in place.",
      core::engine_install_advice(module));
}

}  // namespace

// Imports both engine modules in a separate interpreter and judges by its exit status. A probe
// that cannot start and one whose import fails both give the incomplete-runtime text; a timeout
// gets its own text, since a slow computer does not mean that something is missing.
base::Result<void> probe_runtime_imports(const fs::path& python, core::ProbeLimits limits) {
  core::Command command = core::hidden_command(python);
  command.args({"-c", "import faster_whisper, ctranslate2"});
  auto ran = core::run_probe_within(command, limits);
  if (!ran.ok()) {
    base::append_log("ERROR", "Transcription runtime import probe could not start");
    // The interpreter never ran, so there is no import error from which a module could be named.
    return base::fail(transcription_runtime_incomplete(std::nullopt));
  }
  if (ran->timed_out) {
    base::append_log("ERROR", fmt::format("Transcription runtime import probe timed out twice ({})",
                                          core::probe_limits_text(limits)));
    return base::fail(transcription_runtime_timed_out_text(limits));
  }
  if (ran->status.success()) return {};
  const std::string errors = base::utf8_lossy(ran->stderr_text);
  base::append_log("ERROR", fmt::format("Transcription runtime import probe failed: category={} ({})",
                                        core::classify_worker_error(errors), core::import_error_line(errors)));
  // The interpreter's error output supplies the module name for the installation advice.
  return base::fail(transcription_runtime_incomplete(core::missing_python_module(errors)));
}

std::string transcription_runtime_timed_out_text(core::ProbeLimits limits) {
  return fmt::format(
      "[timeout] Reelvane's transcription runtime did not answer in time: its start-up check timed out twice ({}). "
      "The computer is very busy; close other heavy apps and try again.",
      core::probe_limits_text(limits));
}

namespace {

// The runtime import probe costs an interpreter start; it runs beside the worker's own start instead of
// before it. Until the probe has passed and the previous output is cleared, the worker's lines are held back
// and the worker writes no output: it waits for "go" on its standard input (REELVANE_OUTPUT_GATE=stdin). A
// failed probe or clearing ends the worker unseen, so the run fails as if the worker had never started; after
// a cancel nothing is cleared.
class ProbeBesideWorker {
 public:
  using Step = std::function<base::Result<void>()>;
  using Observe = std::function<void(std::string_view text, const model::JsonValue* json)>;

  // `observe` is called by the thread that delivers worker lines and by the probe thread, both
  // times under `mutex_`. It therefore needs no lock of its own against the other thread, but it
  // must not call `line` again, which would lock the same mutex twice.
  ProbeBesideWorker(Step probe, Step clear, Observe observe)
      : probe_(std::move(probe)), clear_(std::move(clear)), observe_(std::move(observe)) {}
  ProbeBesideWorker(const ProbeBesideWorker&) = delete;
  ProbeBesideWorker& operator=(const ProbeBesideWorker&) = delete;
  ~ProbeBesideWorker() {
    // Destroying a joinable std::thread ends the program, and the thread uses this object's
    // members. The join covers the paths that leave without `finish`, such as an exception.
    if (thread_.joinable()) thread_.join();
  }

  // Must come before `start`: from then on the probe thread uses `input_` without a lock.
  void take_input(platform::UniqueFd input) { input_ = std::move(input); }

  // Starts the probe for the worker `pid`; `cancelled` tells whether the run was cancelled meanwhile.
  void start(std::uint32_t pid, std::function<bool()> cancelled) {
    thread_ = std::thread([this, pid, cancelled = std::move(cancelled)] { run(pid, cancelled); });
  }

  // A worker line: passed on at once when the gate is open, else held back.
  void line(const core::WorkerLine& line) {
    std::lock_guard lock(mutex_);
    if (open_) {
      observe_(line.text, line.json);
    } else {
      // Text and JSON are copied because the line has to outlive this call; it is replayed later
      // from the probe thread.
      held_.push_back(
          Held{std::string(line.text), line.json ? std::optional<model::JsonValue>(*line.json) : std::nullopt});
    }
  }

  // Waits for the probe. Error: the probe's or the clearing's (none after a cancel before the clearing).
  base::Result<void> finish() {
    // The join comes first because `outcome_` and `thrown_` are written by the probe thread
    // without a lock. An exception from a step then continues on the caller's thread. The outcome
    // is moved out, so this is to be called once.
    if (thread_.joinable()) thread_.join();
    if (thrown_) std::rethrow_exception(thrown_);
    return std::move(outcome_);
  }

 private:
  struct Held {
    std::string text;
    std::optional<model::JsonValue> json;
  };

  void run(std::uint32_t pid, const std::function<bool()>& cancelled) {
    // Set on one path alone: probe passed, not cancelled, clearing done, held lines replayed.
    // Everything else, an exception included, leaves it false and ends the worker below.
    bool go = false;
    try {
      outcome_ = probe_();
      // After a cancel the previous output stays: no new one will replace it.
      if (outcome_.ok() && !cancelled()) {
        outcome_ = clear_();
        if (outcome_.ok()) {
          // The held lines are replayed and the gate is opened under one lock. A line arriving
          // meanwhile waits in `line` and is observed after them, so the worker's order is kept.
          std::lock_guard lock(mutex_);
          for (const Held& held : held_) observe_(held.text, held.json ? &*held.json : nullptr);
          held_.clear();
          open_ = true;
          go = true;
        }
      }
    } catch (...) {
      // An exception that left a thread function would end the whole program, so it is stored for
      // `finish` to rethrow.
      thrown_ = std::current_exception();
    }
    if (go) {
      platform::write_to_pipe(input_, "go\n");  // a worker that has ended already needs nothing
    } else {
      // The worker is still waiting for "go" here, so it is ended instead of being left blocked;
      // this covers a cancelled run as well as a failed step.
      core::kill_process_tree(pid);
    }
    // Nothing more is sent after the one "go", so the pipe is given up on both paths.
    input_.reset();
  }

  Step probe_;
  Step clear_;
  Observe observe_;
  platform::UniqueFd input_;  // the worker's standard input; the probe thread's after start
  std::thread thread_;
  base::Result<void> outcome_ = base::ok();  // the probe thread's until joined
  std::exception_ptr thrown_;                // the probe thread's until joined
  std::mutex mutex_;
  bool open_ = false;       // guarded by mutex_
  std::vector<Held> held_;  // guarded by mutex_
};

// Finds the language list among the embedded scripts. If it is not there the result is an empty
// view, which is not valid JSON, and then "auto" is the one language that still passes the check.
std::string_view language_list_json() {
  for (const auto& entry : core::embedded_scripts_root().entries) {
    if (entry.kind == core::EmbeddedEntry::Kind::File && entry.path == kLanguagesFile) return entry.contents;
  }
  return {};
}

// Decides which pieces `technical_detail_suffix` replaces with "[path]". The test is broad: ":/"
// matches a drive such as "C:/x" but also the "://" of a link, so links are replaced too.
bool is_path_like(std::string_view piece) {
  if (piece.find(":\\") != std::string_view::npos || piece.find(":/") != std::string_view::npos) return true;
  if (piece.starts_with("\\\\")) return true;
  if (piece.find("/Users/") != std::string_view::npos || piece.find("\\Users\\") != std::string_view::npos) {
    return true;
  }
  // Linux: absolute paths, also quoted as Python error messages quote them, and anything in a home folder.
  const std::string_view unquoted = piece.substr(std::min(piece.find_first_not_of("'\"([<"), piece.size()));
  // For a piece made up of quotes and brackets alone the search above gives npos, and substr would
  // throw on it; clamped to the size it yields an empty view, which is not a path.
  return unquoted.starts_with("/") || piece.find("/home/") != std::string_view::npos;
}

}  // namespace

// Reaches the runs that ask for their default services afterwards; a run that already has its
// services keeps the copy it took.
void install_local_model_hooks(LocalModelHooks hooks) {
  std::lock_guard lock(hooks_mutex());
  installed_hooks() = std::move(hooks);
}

TranscriptionServices default_transcription_services() {
  TranscriptionServices services;
  {
    // Held just for the copy, so that an installation on another thread cannot change the hooks
    // halfway through.
    std::lock_guard lock(hooks_mutex());
    services.local_model = installed_hooks();
  }
  services.find_python = [] { return core::find_python(); };
  services.probe_runtime = [](const fs::path& python) { return probe_runtime_imports(python); };
  services.resolve_worker = [] { return core::resolve_resource_path(kWorkerScript); };
  services.require_ffmpeg = [] { return core::require_ffmpeg(); };
  services.cache_root = [] { return projects::project_cache_root(); };
  services.emit_progress = [](const model::JsonValue& payload) {
    core::emit_event(core::kTranscriptionProgressEvent, payload);
  };
  return services;
}

// ---- Rules ---------------------------------------------------------------------------------------------

bool is_supported_transcription_language(std::string_view language, std::string_view language_list_json) {
  // Accepted before the list is read, so automatic detection does not depend on the list being
  // readable.
  if (language == "auto") return true;
  auto list = model::parse_json(language_list_json);
  if (!list.ok() || !list->is_array()) return false;
  for (const auto& entry : list->as_array()) {
    const model::JsonValue* id = entry.find("id");
    // The comparison is exact, letter case included: with "en" in the list, "EN" is refused.
    if (id != nullptr && id->is_string() && id->as_string() == language) return true;
  }
  return false;
}

bool is_supported_transcription_language(std::string_view language) {
  return is_supported_transcription_language(language, language_list_json());
}

base::Result<void> check_transcription_language(std::string_view requested, std::string_view reported) {
  // With "auto" there is no requested language to hold the result against.
  if (requested == "auto") return {};
  const std::string_view trimmed = base::trim_unicode_whitespace(reported);
  // White space around the reported code and ASCII letter case are forgiven: a requested "en"
  // accepts " EN ", but not "en-US".
  if (trimmed.size() == requested.size() && base::ascii_lower(trimmed) == base::ascii_lower(requested)) return {};
  return base::fail(fmt::format(
      "Transcription language mismatch: Reelvane requested '{}' but the transcription engine reported '{}'. No "
      "captions were generated. Please retry and report this at {} if it happens again.",
      requested, trimmed, kSupportEmail));
}

// Maps the preference to the worker's option. An absent or unknown preference becomes "auto"
// instead of an error.
std::string_view device_argument(const std::optional<std::string>& preference) {
  if (preference && *preference == "cuda") return "cuda";
  if (preference && *preference == "cpu") return "cpu";
  return "auto";
}

// Absent and blank both mean "auto". `run_transcription` checks this same result and
// `transcription_arguments` sends it, so the language that was checked is the one the worker
// receives.
static std::string requested_language(const TranscriptionRequest& request) {
  if (!request.language) return "auto";
  const std::string_view trimmed = base::trim_unicode_whitespace(*request.language);
  return trimmed.empty() ? std::string("auto") : std::string(trimmed);
}

std::vector<std::string> transcription_arguments(const TranscriptionRequest& request, const fs::path& script,
                                                 const fs::path& output, const fs::path& ffmpeg) {
  // The script, the video and the output file are positional and must stay first and in this
  // order; the named options follow.
  std::vector<std::string> args{path_text(script),
                                request.file_path,
                                path_text(output),
                                "--model",
                                "medium",
                                "--ffmpeg",
                                path_text(ffmpeg),
                                "--device",
                                std::string(device_argument(request.device_preference)),
                                "--language",
                                requested_language(request)};
  if (request.accept_language_mismatch) args.emplace_back("--accept-language-mismatch");
  const auto add_time = [&](std::string_view name, const std::optional<double>& value) {
    // A start of 0 is the beginning of the video, so the option is left out, as it is for an
    // absent or negative time. 12.5 is sent as "12.500".
    if (value && *value > 0) {  // NaN compares false
      args.emplace_back(name);
      args.push_back(fmt::format("{:.3f}", *value));
    }
  };
  add_time("--start", request.timeframe_start);
  add_time("--end", request.timeframe_end);
  return args;
}

// A status that is not a known stage keeps the previous one, so a failure names the last stage the
// worker really reported and not an incidental event.
std::string known_transcription_stage(std::string_view fallback, std::string_view status) {
  return std::string(listed(statuses::kStages, status) ? status : fallback);
}

// Python's faulthandler starts a crash report with "Fatal Python error" or, on Windows, "Windows
// fatal exception"; the lowered text matches both in any letter case.
bool has_fatal_crash_marker(std::string_view text) {
  const std::string lowered = base::ascii_lower(text);
  return lowered.find("fatal exception") != std::string::npos ||
         lowered.find("fatal python error") != std::string::npos;
}

bool is_hf_symlink_warning(std::string_view line) {
  const std::string_view trimmed = base::trim_unicode_whitespace(line);
  // Blank lines count as noise too. The caller skips whatever matches here when it remembers the
  // last error line, so neither they nor the warning displace a telling one.
  if (trimmed.empty() || trimmed == "warnings.warn(message)") return true;
  const std::string lowered = base::unicode_lower(trimmed);
  return lowered.find("huggingface_hub") != std::string::npos ||
         lowered.find("hf_hub_disable_symlinks_warning") != std::string::npos ||
         lowered.find("your machine does not support them") != std::string::npos ||
         lowered.starts_with("to support symlinks");
}

// Values never reported read "unknown", which keeps them apart from a measured 0. The audio length
// is rounded to whole minutes: 754 s is 12.57 and shows as "13min".
std::string format_transcription_resources(std::optional<double> audio_seconds,
                                           std::optional<std::uint64_t> free_ram_min_mb,
                                           std::optional<std::uint64_t> commit_free_min_mb, bool low_memory) {
  const std::string audio =
      audio_seconds ? fmt::format("{}min", static_cast<std::int64_t>(std::max(0.0, std::round(*audio_seconds / 60.0))))
                    : std::string("unknown");
  const auto mb = [](const std::optional<std::uint64_t>& value) {
    return value ? fmt::format("{}MB", *value) : std::string("unknown");
  };
  return fmt::format("audio={}; free_ram_min={}; commit_free_min={}; low_memory={}", audio, mb(free_ram_min_mb),
                     mb(commit_free_min_mb), low_memory ? "true" : "false");
}

// Splits at ASCII white space and joins the pieces with single blanks, so a traceback of several
// lines becomes one line. For example, "cannot open '/tmp/a.wav'" turns into "cannot open [path]".
std::string technical_detail_suffix(std::string_view diagnostic) {
  std::string joined;
  size_t position = 0;
  while (position < diagnostic.size()) {
    const size_t start = diagnostic.find_first_not_of(" \t\n\r\f\v", position);
    if (start == std::string_view::npos) break;
    size_t end = diagnostic.find_first_of(" \t\n\r\f\v", start);
    if (end == std::string_view::npos) end = diagnostic.size();
    const std::string_view piece = diagnostic.substr(start, end - start);
    if (!joined.empty()) joined += ' ';
    joined += is_path_like(piece) ? std::string_view("[path]") : piece;
    position = end;
  }
  // Cut after the replacement, so the 400 code points count the text as it is shown. The second
  // trim drops a blank that the cut may leave at the end.
  const std::string_view kept = base::trim_unicode_whitespace(base::first_code_points(joined, 400));
  if (kept.empty()) return "";
  return fmt::format(" Technical detail: {}", kept);
}

std::string transcription_failure_text(const core::ExitStatus& status, const TranscriptionObservations& seen,
                                       std::string_view captured_stdout) {
  std::string diagnostic;
  // The most specific source wins: the worker's own message, then the first crash line, then the
  // last error line, and the collected standard output when there is nothing else. The same text
  // feeds the reason and the technical detail.
  if (seen.worker_message) {
    diagnostic = *seen.worker_message;
  } else if (seen.fatal_line) {
    diagnostic = *seen.fatal_line;
  } else if (seen.last_stderr_line) {
    diagnostic = *seen.last_stderr_line;
  } else {
    diagnostic = std::string(base::trim_unicode_whitespace(captured_stdout));
  }
  const std::string reason = core::worker_error_category(seen.worker_error_code, diagnostic);
  const std::string progress = seen.progress ? fmt::format("{}%", *seen.progress) : std::string("unknown");
  return fmt::format(
      "Transcription process exited unexpectedly ({}; device={}; backend={}; runtime={}; progress={}; stage={}; "
      "reason={}; {}). Open Help & Support and email the sanitized diagnostics when reporting this error.{}",
      core::worker_exit_text(status), seen.device, seen.backend, seen.runtime, progress, seen.stage, reason,
      format_transcription_resources(seen.audio_seconds, seen.free_ram_min_mb, seen.commit_free_min_mb,
                                     seen.low_memory),
      technical_detail_suffix(diagnostic));
}

void observe_transcription_line(TranscriptionObservations& seen, std::string_view text, const model::JsonValue* json,
                                const std::function<void(const model::JsonValue&)>& emit) {
  if (json == nullptr) {
    base::log_child_stderr("transcribe", text);
    // The first crash marker is kept, because the stack lines printed after it would hide the
    // cause; `last_stderr_line` is overwritten with each new telling line instead.
    if (!seen.fatal_line && has_fatal_crash_marker(text)) seen.fatal_line = std::string(text);
    if (!is_hf_symlink_warning(text)) seen.last_stderr_line = std::string(text);
    return;
  }
  const model::JsonValue* status = json->find("status");
  if (status != nullptr && status->is_string()) {
    const std::string& name = status->as_string();
    seen.stage = known_transcription_stage(seen.stage, name);
    // The current value is passed as the fallback, so an event that does not mention the device,
    // backend or runtime leaves what earlier events said.
    seen.device = json->text_of("device", seen.device);
    seen.backend = json->text_of("backend", seen.backend);
    seen.runtime = json->text_of("cuda_flavor", seen.runtime);
    // The latest figure counts, not the highest, and a value above 100 is shown as 100.
    if (const auto progress = non_negative_integer(json->find("progress")))
      seen.progress = std::min<std::uint64_t>(*progress, 100);
    if (const model::JsonValue* audio = json->find("audio_seconds"); audio != nullptr && audio->is_number()) {
      seen.audio_seconds = audio->as_double();
    }
    lower_minimum(seen.free_ram_min_mb, non_negative_integer(json->find("available_mb")));
    lower_minimum(seen.commit_free_min_mb, non_negative_integer(json->find("commit_free_mb")));
    if (listed(statuses::kLogged, name)) base::append_log("INFO", fmt::format("Transcription event: {}", text));
    // Stays set once seen: later events do not clear it, so a failure text still tells that the
    // run had switched to low memory.
    if (name == statuses::kLowMemoryMode) seen.low_memory = true;
    if (name == statuses::kError || name == statuses::kDependencyMissing) {
      const model::JsonValue* code = json->find("error_code");
      // A code that is not a plain identifier is dropped, and the reason then rests on an earlier
      // code or on the diagnostic text.
      if (code != nullptr && code->is_string() && core::is_valid_identifier(code->as_string())) {
        seen.worker_error_code = code->as_string();
      }
      const model::JsonValue* message = json->find("message");
      if (message != nullptr && message->is_string()) seen.worker_message = message->as_string();
    }
  }
  // Forwards JSON lines without a status as well; plain text has already returned above and is not
  // sent on.
  if (emit) emit(*json);
}

// ---- The run -------------------------------------------------------------------------------------------

base::Result<model::JsonValue> run_transcription(const TranscriptionRequest& request,
                                                 const TranscriptionServices& services) {
  // A refused language, or a video that is a device, FIFO or socket (the worker's ffmpeg would wait on it without
  // end), is refused before anything is stopped or deleted: a bad request never costs the running transcription
  // or the previous transcription.json.
  const std::string language = requested_language(request);
  if (!is_supported_transcription_language(language)) {
    return base::fail(fmt::format("Unsupported transcription language: {}", language));
  }
  base::append_log("INFO", fmt::format("Transcription language request: {}", language));
  if (auto refused = special_file_refusal(request.file_path)) return base::fail(std::move(*refused));

  // The guard lives until this function returns, so the shared pid slot and transcription.json
  // serve one run at a time.
  auto guard = core::acquire_single_run("transcription", core::transcription_run_flag(), core::kSingleRunAttempts,
                                        core::cancel_transcription);
  if (!guard.ok()) return std::move(guard).take_error();

  // Both hooks are needed; with either one missing there is no local model to release and the step
  // is skipped. The lock is let go at the end of this block, before the worker starts.
  if (services.local_model.transition_lock != nullptr && services.local_model.shutdown_server) {
    std::unique_lock<std::mutex> lock;
    try {
      lock = std::unique_lock(*services.local_model.transition_lock);
    } catch (const std::system_error&) {
      return base::fail(std::string(kTransitionLockFailed));
    }
    // A refusal ends the run here, before the previous output has been touched.
    if (!services.local_model.shutdown_server("transcription_start")) {
      return base::fail(std::string(kLocalModelNotReleased));
    }
  }

  const auto python = services.find_python();
  if (!python) return base::fail(std::string(core::kLocalRuntimeIncomplete));
  const auto probe = [&] { return services.probe_runtime(*python); };
  auto script = services.resolve_worker();
  auto ffmpeg = services.require_ffmpeg();
  // Without a script or ffmpeg no worker can start for the probe to run beside, so it runs here by
  // itself, and an incomplete runtime is reported ahead of the missing piece.
  if (!script.ok() || !ffmpeg.ok()) {
    if (auto probed = probe(); !probed.ok()) return std::move(probed).take_error();  // its error comes first
    return base::fail(!script.ok() ? script.error() : ffmpeg.error());
  }

  const fs::path cache_root = services.cache_root();
  std::error_code ignored;
  // An error is ignored at this point: the run still has to leave a readable transcription.json to
  // succeed.
  fs::create_directories(cache_root, ignored);
  const fs::path output = cache_root / "transcription.json";
  // Removes the last run's file before the worker may write. If it stayed, `read_valid_output`
  // could accept it after a crash and present an old transcription as the recovered result of this
  // run.
  const auto clear_previous = [&]() -> base::Result<void> {
    std::error_code removal;
    fs::remove(output, removal);  // a missing file is no error
    if (removal) {
      return base::fail(fmt::format(core::texts::kTranscriptionClearFailed, base::os_error_text(removal)));
    }
    base::append_log("INFO", fmt::format("Starting transcription (range: {} - {})",
                                         debug_seconds(request.timeframe_start), debug_seconds(request.timeframe_end)));
    return {};
  };

  const std::string device(device_argument(request.device_preference));
  core::Command command = core::hidden_command(*python);
  command.args(transcription_arguments(request, script.value(), output, ffmpeg.value()));
  // The variables are removed because the child would otherwise inherit them from this process,
  // although the request asks for the processor alone.
  if (device == "cpu") {
    command.env_remove("REELVANE_CUDA_DIR").env_remove("REELVANE_CUDA_FLAVOR").env_remove("REELVANE_CUDA_VERSION");
  } else {
    core::apply_cuda_library_path(command);
  }
  command.env("HF_HUB_DISABLE_SYMLINKS_WARNING", "1");
  if (services.local_model.models_dir) {
    command.env("REELVANE_MODELS_DIR", path_text(services.local_model.models_dir()));
  }
  // The two settings belong together: the variable tells the worker to wait for "go", and the pipe
  // is where the gate writes it. With one of them missing the worker would not wait, or could wait
  // for a word that never comes.
  command.env("REELVANE_OUTPUT_GATE", "stdin").stdin_to(core::ChildStdio::Pipe);

  TranscriptionObservations seen;
  seen.device = device;
  core::JobPidSlot& slot = core::current_transcription_pid();
  std::uint32_t pid = 0;
  // Declared after `seen` and `slot`, which its callbacks use through references, so it is
  // destroyed first and its destructor joins the probe thread while both still exist.
  ProbeBesideWorker gate(probe, clear_previous, [&](std::string_view text, const model::JsonValue* json) {
    observe_transcription_line(seen, text, json, services.emit_progress);
  });
  core::WorkerSpec spec{std::move(command)};
  // Progress is read from standard error, where JSON events and plain error lines arrive mixed.
  // Standard output is merely collected, as the last resort of the failure text.
  spec.progress = core::ProgressPipe::Stderr;
  spec.other = core::OtherPipe::Collect;
  spec.register_child = true;
  spec.job_label = "transcription";
  spec.on_input = [&](platform::UniqueFd input) { gate.take_input(std::move(input)); };
  spec.on_started = [&](std::uint32_t started) {
    pid = started;
    // Stored before the gate starts: the cancel test compares the slot with this pid, and a slot
    // not yet filled would look like a cancelled run, so the worker would be ended.
    slot.store(started);
    gate.start(started, [&slot, started] { return slot.peek() != std::optional<std::uint32_t>(started); });
  };
  spec.on_line = [&](const core::WorkerLine& line) { gate.line(line); };
  auto ran = core::run_worker(std::move(spec));
  if (!ran.ok()) {
    // Nothing ran beside: the steps come in their own order, as for a worker started after them.
    if (auto probed = probe(); !probed.ok()) return std::move(probed).take_error();
    if (auto cleared = clear_previous(); !cleared.ok()) return std::move(cleared).take_error();
    base::append_log("ERROR", fmt::format(core::texts::kTranscriptionSpawnLog, ran.error()));
    return base::fail(fmt::format(core::texts::kTranscriptionRunFailed, ran.error()));
  }
  // The worker may have ended while the probe was still running. After this join no other thread
  // touches `seen`, and lines that were held back have been replayed if the gate opened.
  auto gated = gate.finish();
  const core::WorkerExit& exit = ran.value();

  // Read before `clear_if`, which empties the slot and would make a finished run look cancelled. A
  // slot with another pid counts as cancelled too, and is left alone.
  const bool cancelled = slot.peek() != std::optional<std::uint32_t>(pid);
  if (!cancelled) slot.clear_if(pid);
  const auto result = read_valid_output(output);
  const std::string exit_text = core::worker_exit_text(exit.status);

  // The order matters. A cancel also ends the worker, so it is answered before any failure it
  // caused. The gate's error comes before the exit status, which would then show nothing but that
  // the gate had ended the worker.
  if (cancelled) return base::fail(std::string(kTranscriptionCancelled));
  if (!gated.ok()) return std::move(gated).take_error();
  if (exit.status.success()) {
    base::append_log("INFO", "Transcription complete");
  } else if (result) {
    base::append_log("WARN", fmt::format("Recovered completed transcription after native shutdown failure ({}; "
                                         "stage={}; progress={}%).",
                                         exit_text, seen.stage, seen.progress.value_or(99)));
    if (services.emit_progress) {
      model::JsonValue recovered = model::JsonValue::object();
      recovered.set("status", statuses::kTranscriptionRecovered);
      recovered.set("device", seen.device);
      recovered.set("backend", seen.backend);
      recovered.set("runtime", seen.runtime);
      recovered.set("native_exit", exit_text);
      recovered.set("last_stage", seen.stage);
      services.emit_progress(recovered);
    }
  } else {
    base::append_log("ERROR", fmt::format("Transcription failed ({})", exit_text));
    return base::fail(transcription_failure_text(exit.status, seen, exit.other_output));
  }
  // Reached after a clean exit without a usable file, which includes one that does not parse or
  // whose word count is off.
  if (!result) return base::fail(std::string(core::texts::kTranscriptionNoOutput));
  base::append_log("INFO",
                   fmt::format("Transcription language result: requested={}, reported={}", language, result->language));
  // A mismatch fails the request even though the file is complete; the file itself stays in the
  // cache folder.
  if (auto checked = check_transcription_language(language, result->language); !checked.ok()) {
    return std::move(checked).take_error();
  }
  auto reply = model::to_json_value(model::transcription_result(*result));
  if (!reply.ok()) return std::move(reply).take_error();
  return std::move(reply).value();
}

namespace {

// The JSON arguments of the "transcribe" command. The optional members let a caller leave out
// whatever it has no preference for.
struct TranscribeArgs {
  std::string file_path;
  std::optional<double> timeframe_start;
  std::optional<double> timeframe_end;
  std::optional<std::string> device_preference;
  std::optional<std::string> language;
  std::optional<bool> accept_language_mismatch;

  static constexpr std::string_view kRecordName = "TranscribeArgs";
  // Ties each JSON key to its member. A new argument needs an entry here and a line in
  // `transcription_commands`, or it does not reach the run.
  static constexpr auto json_fields() {
    return std::tuple{model::field("filePath", &TranscribeArgs::file_path),
                      model::field("timeframeStart", &TranscribeArgs::timeframe_start),
                      model::field("timeframeEnd", &TranscribeArgs::timeframe_end),
                      model::field("devicePreference", &TranscribeArgs::device_preference),
                      model::field("language", &TranscribeArgs::language),
                      model::field("acceptLanguageMismatch", &TranscribeArgs::accept_language_mismatch)};
  }
};

}  // namespace

core::CommandList transcription_commands() {
  return {
      core::async_command<TranscribeArgs>("transcribe",
                                          [](const TranscribeArgs& args) {
                                            const TranscriptionRequest request{
                                                .file_path = args.file_path,
                                                .timeframe_start = args.timeframe_start,
                                                .timeframe_end = args.timeframe_end,
                                                .device_preference = args.device_preference,
                                                .language = args.language,
                                                .accept_language_mismatch =
                                                    args.accept_language_mismatch.value_or(false)};
                                            // The services are built anew for each call, so hooks
                                            // installed after the command list was made still take
                                            // effect.
                                            return run_transcription(request, default_transcription_services());
                                          })
          .replying("TranscriptionFileOutput"),
  };
}

}  // namespace media
