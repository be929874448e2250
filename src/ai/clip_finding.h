// Clip finding: the `find_clips` command and its runner, which starts the clip-finding worker
// (scripts/analyze_llm.py) on a transcript, relays each JSON line it prints as "clip-analysis-progress",
// writes a filtered account of the run into the session log, and reads the worker's clips.json back.
//
// run_clip_analysis blocks until the worker has ended: call it from a pool thread (the asynchronous command
// does), never the GTK thread. The worker is registered while it runs, sits in the "clip finding" job slot
// that `cancel_clip_finding` empties, and ends with the application. The provider key reaches the worker only
// in its environment (REELVANE_PROVIDER_API_KEY), never on its command line or in a log line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/result.h"
#include "core/commands.h"
#include "core/process.h"
#include "model/json.h"
#include "model/record.h"
#include "model/records_reply.h"

namespace ai {

inline constexpr std::string_view kClipAnalysisScript = "scripts/analyze_llm.py";
inline constexpr std::string_view kClipsFileName = "clips.json";
inline constexpr std::string_view kDefaultProvider = "gemini";
inline constexpr std::string_view kLocalProvider = "local";
inline constexpr std::string_view kClipFindingJobLabel = "clip finding";
inline constexpr std::string_view kProviderKeyVariable = "REELVANE_PROVIDER_API_KEY";
inline constexpr std::string_view kServerPidVariable = "REELVANE_LLM_SERVER_PID";
inline constexpr std::string_view kLocalApiBaseVariable = "REELVANE_LOCAL_API_BASE";

// The arguments of find_clips exactly as the interface sent them: no trimming, no defaults.
struct ClipAnalysisRequest {
  std::string transcript_path{};
  double duration = 0.0;                  // seconds of the processed source range
  std::optional<std::string> api_key{};   // cloud provider key; only ever placed in the worker's environment
  std::optional<std::string> provider{};  // none means "gemini"
  std::optional<std::string> model{};
  std::optional<std::uint32_t> num_clips{};  // 0 or none: the worker chooses
  std::optional<std::string> clip_length{};
  std::optional<std::string> genre{};
  std::optional<bool> auto_hook{};
  std::optional<std::string> prompt_text{};

  static constexpr std::string_view kRecordName = "FindClipsArgs";
  static constexpr auto json_fields() {
    using R = ClipAnalysisRequest;
    return std::tuple{model::field("transcriptPath", &R::transcript_path),
                      model::field("duration", &R::duration),
                      model::field("apiKey", &R::api_key),
                      model::field("provider", &R::provider),
                      model::field("model", &R::model),
                      model::field("numClips", &R::num_clips),
                      model::field("clipLength", &R::clip_length),
                      model::field("genre", &R::genre),
                      model::field("autoHook", &R::auto_hook),
                      model::field("promptText", &R::prompt_text)};
  }
};

// Sets REELVANE_LOCAL_API_BASE in the command's environment, where a worker that may talk to the local model server
// (the clip finder, the post-copy worker) reads the server's address: the loopback address on the application's
// port (REELVANE_LOCAL_AI_PORT or the default one), unless the application was given a value that is not blank.
void set_default_local_api_base(core::Command& command);

// The provider as given (not trimmed, not lower-cased), or "gemini".
std::string effective_provider(const ClipAnalysisRequest& request);

// The worker's arguments after the interpreter: script, transcript, output, then the options.
std::vector<std::string> clip_analysis_arguments(const ClipAnalysisRequest& request,
                                                 const std::filesystem::path& script,
                                                 const std::filesystem::path& output);

// "Starting AI clip analysis (provider: ..., model: ..., clip_length: ..., genre: ..., auto_hook: ..., prompt:
// ...)". Never names the key.
std::string clip_analysis_start_message(const ClipAnalysisRequest& request);

// The session-log account of the worker's status lines, and the last error message it sent.
class ClipAnalysisLog {
 public:
  struct Entry {
    std::string_view level;  // base::kLogInfo, kLogWarn or kLogError
    std::string message;
  };

  // The entry to log for one parsed line (`raw` is the line as read), or none.
  std::optional<Entry> on_line(const model::JsonValue& line, std::string_view raw);
  const std::optional<std::string>& last_error() const { return last_error_; }

 private:
  std::optional<std::string> last_error_;
  std::optional<std::string> heartbeat_phase_;  // phase of the last logged heartbeat
  std::uint64_t heartbeat_elapsed_ = 0;         // its elapsed seconds
};

// Runs the worker to its end; the reply or one error text (the worker's own message when it sent one).
base::Result<model::FindClipsResult> run_clip_analysis(const ClipAnalysisRequest& request);

// `find_clips`, for the subsystem's command list (ai/commands.h).
core::CommandList clip_finding_commands();

}  // namespace ai
