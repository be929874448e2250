// Why a worker failed, in a form the interface maps to a user message: the failure categories, the keyword
// classification of diagnostic text, and the fixed failure texts that the runners share.
// Pure functions; any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "model/json.h"

namespace core {

// An identifier of 1 to 64 bytes of [0-9a-z_]. The classifier produces the ones below; a worker may report
// any other identifier of that form, which is passed on unchanged.
using WorkerErrorCategory = std::string;

namespace category {
inline constexpr std::string_view kNoDiagnosticOutput = "no_diagnostic_output";
inline constexpr std::string_view kPermission = "permission";
inline constexpr std::string_view kDiskFull = "disk_full";
inline constexpr std::string_view kTimeout = "timeout";
inline constexpr std::string_view kCudaRuntime = "cuda_runtime";
inline constexpr std::string_view kAppleRuntime = "apple_runtime";
inline constexpr std::string_view kMemoryPressure = "memory_pressure";
inline constexpr std::string_view kDependencyMissing = "dependency_missing";
inline constexpr std::string_view kModelRuntime = "model_runtime";
inline constexpr std::string_view kMediaRuntime = "media_runtime";
inline constexpr std::string_view kNativeProcess = "native_process";
}  // namespace category

// 1 to 64 bytes, each a digit, a lower-case ASCII letter or an underscore.
bool is_valid_identifier(std::string_view text);

// Lower-cases the text (Unicode) and returns the category of the first keyword rule that matches;
// "no_diagnostic_output" for blank text, "native_process" when nothing matches.
WorkerErrorCategory classify_worker_error(std::string_view diagnostic);

// The worker's own category when it is a valid identifier, else the classification of `diagnostic`.
WorkerErrorCategory worker_error_category(const std::optional<std::string>& worker_category,
                                          std::string_view diagnostic);

// "Clip rendering failed ({context}; stage={stage}; reason={reason}). ..." with invalid stage/reason replaced.
std::string clip_render_failure_message(std::string_view context, std::string_view stage, std::string_view reason);
// The same text without a reason, for a worker that a signal ended ("Clip rendering failed (terminated by signal
// 9 (SIGKILL); stage={stage}). ..."): what it printed before says nothing about why it was stopped.
std::string clip_render_stopped_message(std::string_view exit_text, std::string_view stage);

// The first non-empty "error" text of the values, its lines joined by one space, cut to 400 code points.
std::optional<std::string> worker_json_error(std::span<const model::JsonValue> values);

// The first "error_code" member that is a text.
std::optional<std::string> find_error_code(std::span<const model::JsonValue> values);

// Fixed failure texts, wrappers ({} is the underlying error) and defaults used by the runners.
namespace texts {
inline constexpr std::string_view kPythonNotFound = "Python not found on PATH or in known install locations";
inline constexpr std::string_view kTranscriptionNoOutput =
    "Transcription finished without a valid output file. Open Help & Support and email the sanitized "
    "diagnostics when reporting this error.";
inline constexpr std::string_view kTranscriptionFailed = "Transcription process failed: {}";
inline constexpr std::string_view kTranscriptionClearFailed = "Failed to clear previous transcription output: {}";
inline constexpr std::string_view kTranscriptionRunFailed = "Failed to run transcription: {}";
inline constexpr std::string_view kTranscriptionSpawnLog = "Failed to spawn transcription: {}";
inline constexpr std::string_view kUnknown = "unknown";
inline constexpr std::string_view kReadClips = "Failed to read clips: {}";
inline constexpr std::string_view kParseClips = "Failed to parse clips: {}";
inline constexpr std::string_view kWriteCopyInput = "write copy input: {}";
inline constexpr std::string_view kDefaultProvider = "local";
inline constexpr std::string_view kDownloadFailed = "Download process failed: {}";
inline constexpr std::string_view kWriteVersionMarker = "write version marker: {}";
inline constexpr std::string_view kExtract = "extract: {}";
inline constexpr std::string_view kClipRenderingFailed = "Clip rendering failed: {}";
inline constexpr std::string_view kParseCropConfig = "Failed to parse crop config: {}";
inline constexpr std::string_view kReadAnalysis = "Failed to read analysis output: {}";
inline constexpr std::string_view kParseAnalysis = "Failed to parse analysis output: {}";
inline constexpr std::string_view kOutputNotFound = "Output file not found: {}";
inline constexpr std::string_view kRenderFailed = "Render process failed: {}";
inline constexpr std::string_view kExportSpawnFailed = "export spawn failed: {}";
inline constexpr std::string_view kExportWaitFailed = "export wait failed: {}";
inline constexpr std::string_view kReadVideo = "read video: {}";
inline constexpr std::string_view kHttpClientBuild = "http client build: {}";
inline constexpr std::string_view kNoDetail = "no detail";
}  // namespace texts

}  // namespace core
