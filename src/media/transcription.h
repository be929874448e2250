// The `transcribe` command: turns the audio of a source video into a word-timed transcript by running the
// transcription worker (scripts/transcribe.py), relaying its status lines as "transcription-progress" events,
// and answering with its output file, transcription.json in the project cache root.
//
// One run at a time: a new run cancels the running one (core::acquire_single_run with
// core::transcription_run_flag) and waits for it. The local model server is released first, so the speech
// engine has the accelerator to itself. `cancel_transcription` (core/jobs.h) kills the worker; the run then
// answers "Transcription cancelled.".
//
// run_transcription blocks its caller (a pool thread) for the whole run. The outside world comes in through
// TranscriptionServices; the local-model hooks belong to the local AI engine and are installed by the
// application at start-up (install_local_model_hooks).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/commands.h"
#include "core/process.h"
#include "core/timed_capture.h"
#include "model/json.h"

namespace media {

struct TranscriptionRequest {
  std::string file_path{};                  // passed to the worker unchanged
  std::optional<double> timeframe_start{};  // seconds; only values above 0 count
  std::optional<double> timeframe_end{};
  std::optional<std::string> device_preference{};  // "cpu", "cuda", anything else is "auto"
  std::optional<std::string> language{};           // a language id of the list, or "auto"
  bool accept_language_mismatch = false;
};

// What the local AI engine provides to a transcription: its server stop under the transition lock, and the
// models folder. Unset members: there is no server to stop / no folder to pass.
struct LocalModelHooks {
  std::mutex* transition_lock = nullptr;                         // the server's outermost lock
  std::function<bool(std::string_view reason)> shutdown_server;  // true: no server of ours runs
  std::function<std::filesystem::path()> models_dir;             // effective_models_dir
};
void install_local_model_hooks(LocalModelHooks hooks);

struct TranscriptionServices {
  LocalModelHooks local_model;
  std::function<std::optional<std::filesystem::path>()> find_python;
  std::function<base::Result<void>(const std::filesystem::path& python)> probe_runtime;
  std::function<base::Result<std::filesystem::path>()> resolve_worker;  // scripts/transcribe.py
  std::function<base::Result<std::filesystem::path>()> require_ffmpeg;
  std::function<std::filesystem::path()> cache_root;           // project_cache_root
  std::function<void(const model::JsonValue&)> emit_progress;  // "transcription-progress"
};
// The runtime check before a transcription: `python -c "import faster_whisper, ctranslate2"` as a probe under
// `limits` (a first try that runs out of time is made once more under the longer limit). Errors: the
// "[runtime_incomplete]" text when the interpreter cannot start or the import fails, the time-out text when both
// tries ran out of time.
inline constexpr core::ProbeLimits kRuntimeProbeLimits{std::chrono::seconds(60), std::chrono::seconds(180)};
base::Result<void> probe_runtime_imports(const std::filesystem::path& python,
                                         core::ProbeLimits limits = kRuntimeProbeLimits);
std::string transcription_runtime_timed_out_text(core::ProbeLimits limits);

// The real services, with the installed local-model hooks.
TranscriptionServices default_transcription_services();

// The whole command. Reply: the TranscriptionFileOutput record (words, word_count, duration, language). A video
// path that names a device, FIFO or socket is refused at once (special_file_refusal), before the running
// transcription is stopped.
base::Result<model::JsonValue> run_transcription(const TranscriptionRequest& request,
                                                 const TranscriptionServices& services);

// `transcribe` (asynchronous), for the application's command table.
core::CommandList transcription_commands();

// ---- The rules, exposed for tests ----------------------------------------------------------------------

inline constexpr std::string_view kTranscriptionCancelled = "Transcription cancelled.";

// "auto", or an "id" of the embedded language list, byte for byte.
bool is_supported_transcription_language(std::string_view language);
bool is_supported_transcription_language(std::string_view language, std::string_view language_list_json);
// Requested "auto" always passes; else the trimmed reported language must equal it ignoring ASCII case.
base::Result<void> check_transcription_language(std::string_view requested, std::string_view reported);

// "--device" value: "cuda" and "cpu" exactly, else "auto".
std::string_view device_argument(const std::optional<std::string>& preference);
// The worker's arguments after the interpreter (script first).
std::vector<std::string> transcription_arguments(const TranscriptionRequest& request,
                                                 const std::filesystem::path& script,
                                                 const std::filesystem::path& output,
                                                 const std::filesystem::path& ffmpeg);

// What the runner learns from the worker's standard error.
struct TranscriptionObservations {
  std::string stage = "starting";
  std::string device;  // the device of the command line until a line names one
  std::string backend = "unknown";
  std::string runtime = "unknown";
  std::optional<std::uint64_t> progress;
  std::optional<double> audio_seconds;
  std::optional<std::uint64_t> free_ram_min_mb;
  std::optional<std::uint64_t> commit_free_min_mb;
  bool low_memory = false;
  std::optional<std::string> worker_error_code;
  std::optional<std::string> worker_message;
  std::optional<std::string> fatal_line;
  std::optional<std::string> last_stderr_line;
};

// One line of standard error: updates the observations, logs, and relays JSON through `emit`.
void observe_transcription_line(TranscriptionObservations& seen, std::string_view text, const model::JsonValue* json,
                                const std::function<void(const model::JsonValue&)>& emit);

std::string known_transcription_stage(std::string_view fallback, std::string_view status);
bool is_hf_symlink_warning(std::string_view line);
bool has_fatal_crash_marker(std::string_view text);
std::string format_transcription_resources(std::optional<double> audio_seconds,
                                           std::optional<std::uint64_t> free_ram_min_mb,
                                           std::optional<std::uint64_t> commit_free_min_mb, bool low_memory);
std::string technical_detail_suffix(std::string_view diagnostic);
// "Transcription process exited unexpectedly (...). ..." for a failed run without output.
std::string transcription_failure_text(const core::ExitStatus& status, const TranscriptionObservations& seen,
                                       std::string_view captured_stdout);

}  // namespace media
