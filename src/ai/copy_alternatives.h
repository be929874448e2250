// generate_clip_copy_alternatives: three fresh post-copy alternatives (direct, curiosity, bold) for one clip,
// written by the copy worker (scripts/generate_clip_copy.py) through a cloud provider or the local model server.
//
// Each request hands its input to the worker in a folder of its own under <project cache>/copy-generation
// (input.json in, output.json out) that is removed when the worker has ended, so requests running at once never
// share files. The worker is registered as a live child, so it ends with the application; with the provider
// "local" the request counts as a user of the local model server while it runs and tells the worker where the server
// listens, as the clip finder does (set_default_local_api_base). The key reaches the worker only
// in REELVANE_PROVIDER_API_KEY. Blocks the calling pool thread until the worker ends; stores nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/result.h"
#include "core/commands.h"
#include "model/record.h"
#include "model/records_copy.h"

namespace ai {

inline constexpr std::string_view kCopyScript = "scripts/generate_clip_copy.py";
inline constexpr std::string_view kCopyFolderName = "copy-generation";
inline constexpr std::string_view kNoTranscriptForCopy = "This clip has no transcript to generate copy from.";
inline constexpr std::string_view kCopyGenericFailure = "Could not generate alternatives. Try again.";
inline constexpr std::string_view kCopyNotThree = "AI did not return all three copy alternatives.";

struct CopyAlternativesRequest {
  std::string transcript;
  std::string current_headline;
  std::string spoken_hook;
  std::optional<std::string> api_key;   // used only when not blank; only ever in the worker's environment
  std::optional<std::string> provider;  // none means "local"
  std::optional<std::string> model;     // used only when not blank

  static constexpr std::string_view kRecordName = "GenerateClipCopyAlternativesArgs";
  static constexpr auto json_fields() {
    using R = CopyAlternativesRequest;
    return std::tuple{
        model::field("transcript", &R::transcript),  model::field("currentHeadline", &R::current_headline),
        model::field("spokenHook", &R::spoken_hook), model::field("apiKey", &R::api_key),
        model::field("provider", &R::provider),      model::field("model", &R::model)};
  }
};

// The worker's arguments after the interpreter.
std::vector<std::string> copy_worker_arguments(const CopyAlternativesRequest& request, const std::string& script,
                                               const std::string& input, const std::string& output);

// The failure text of a worker that did not exit 0: the last line of its output that is a JSON object with a
// text `message`, else the generic text.
std::string copy_failure_text(std::string_view stdout_text);

base::Result<std::vector<model::ClipCopyAlternative>> generate_clip_copy_alternatives(
    const CopyAlternativesRequest& request);

core::CommandList copy_alternatives_commands();

}  // namespace ai
