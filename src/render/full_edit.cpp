/*
 * Runs four worker scripts as blocking calls of one shape: find the tools, open a RunFolder, write
 * hand-off files where needed, run the script, check its exit status, build the reply. Calibration
 * and analysis let the worker write into the run folder, parse that file and only then move it to
 * the cache folder, so a result that does not parse leaves the previous one in place. The render
 * and the captions hand the worker a path in the cache folder itself. The render passes progress
 * on while it runs; the other three collect output until the end.
 */
#include "render/full_edit.h"

#include <fmt/format.h>

#include <cmath>
#include <system_error>

#include "base/log.h"
#include "base/text.h"
#include "base/unicode.h"
#include "core/events.h"
#include "core/jobs.h"
#include "core/native_events.h"
#include "core/process.h"
#include "core/runner.h"
#include "core/runtime_tools.h"
#include "core/script_store.h"
#include "core/worker_errors.h"
#include "model/json_reader.h"
#include "model/json_store.h"
#include "projects/roots.h"
#include "render/run_folder.h"

namespace render {
namespace {

namespace fs = std::filesystem;
using base::Result;
using model::JsonValue;

constexpr std::string_view kRunsFolder = "full_edit";
constexpr std::string_view kCropConfigFile = "crop_config.json";
constexpr std::string_view kTranscriptFile = "transcript_for_analysis.json";
constexpr std::string_view kSegmentsFile = "segments.json";
constexpr std::string_view kSegmentsForRenderFile = "segments_for_render.json";
constexpr std::string_view kCropConfigForRenderFile = "crop_config_for_render.json";
constexpr std::string_view kEditedFile = "edited.mp4";
constexpr std::string_view kWordsFile = "words_for_captions.json";
constexpr std::string_view kCaptionsFile = "captions.ass";
constexpr std::string_view kRenderJobLabel = "full-edit render";

// Limits on how much of a worker's stderr goes into an error text. calibrate_crops applies its
// limit as bytes for the log and as code points for the reply.
constexpr std::size_t kCalibrationErrorChars = 300;
constexpr std::size_t kAnalysisErrorChars = 500;
constexpr std::size_t kCaptionsErrorChars = 300;

// Texts of these commands.
constexpr std::string_view kCalibrationStarting = "Starting crop calibration";
constexpr std::string_view kCalibrationComplete = "Crop calibration complete";
constexpr std::string_view kCalibrationRunFailed = "Failed to run calibration: {}";
constexpr std::string_view kCalibrationFailed = "Calibration failed: {}";
constexpr std::string_view kReadCropConfig = "Failed to read crop config: {}";
constexpr std::string_view kSerializeTranscript = "Failed to serialize transcript: {}";
constexpr std::string_view kWriteTranscript = "Failed to write transcript file: {}";
constexpr std::string_view kAnalysisRunFailed = "Failed to run analysis: {}";
constexpr std::string_view kAnalysisFailed = "Analysis failed: {}";
constexpr std::string_view kWriteSegments = "Failed to write segments: {}";
constexpr std::string_view kWriteCropConfig = "Failed to write crop config: {}";
constexpr std::string_view kRenderStarting = "Starting video render";
constexpr std::string_view kRenderStartFailed = "Failed to start render: {}";
constexpr std::string_view kRenderFailedLog = "Video rendering failed";
constexpr std::string_view kRenderFailed = "Video rendering failed. Check ffmpeg output.";
constexpr std::string_view kRenderComplete = "Video render complete";
constexpr std::string_view kSerializeWords = "Failed to serialize words: {}";
constexpr std::string_view kWriteWords = "Failed to write words: {}";
constexpr std::string_view kCaptionsRunFailed = "Failed to generate captions: {}";
constexpr std::string_view kCaptionsFailed = "Caption generation failed: {}";

struct Tools {
  fs::path python;
  fs::path script;
  fs::path ffmpeg;  // empty where the worker needs none
};

enum class NeedsFfmpeg { No, Yes };

// Looks for Python, then the script, then ffmpeg, and the first one missing decides the error.
// ffmpeg is looked up only on request, so analysis and captions do not fail for want of it.
Result<Tools> locate(const FullEditTools& tools, std::string_view script_name, NeedsFfmpeg needs_ffmpeg) {
  auto python = tools.find_python();
  if (!python) return base::fail(std::string(core::kLocalRuntimeIncomplete));
  auto script = tools.resolve_script(script_name);
  if (!script) return base::fail(script.error());
  Tools found{*python, *script, {}};
  if (needs_ffmpeg == NeedsFfmpeg::Yes) {
    auto ffmpeg = tools.find_ffmpeg();
    if (!ffmpeg) return base::fail(std::string(core::kVideoRuntimeIncomplete));
    found.ffmpeg = *ffmpeg;
  }
  return found;
}

// The project cache folder, created with its parents (a failure shows later, where a file is written).
fs::path prepared_cache(const FullEditTools& tools) {
  fs::path cache = tools.cache_root();
  std::error_code ignored;
  fs::create_directories(cache, ignored);
  return cache;
}

// Two levels of failure come back: an error Result when the run gave no output to inspect, and a
// normal Result with an unsuccessful status when the script itself failed. Callers check both, in
// that order.
Result<core::CapturedOutput> run_to_end(const Tools& found, const std::vector<std::string>& arguments) {
  core::Command command = core::hidden_command(found.python);
  command.args(arguments);
  return core::run_captured(std::move(command));
}

// fmt::runtime is needed because the pattern is a parameter and cannot be checked at compile time;
// one that asks for a second argument throws fmt::format_error. Braces inside detail are plain
// text, so raw stderr can be passed.
std::string with(std::string_view pattern, std::string_view detail) {
  return fmt::format(fmt::runtime(pattern), detail);
}

// Moves a run's result to its documented name in the cache folder; the result stays valid when that fails.
void publish(const fs::path& from, const fs::path& to) {
  // The error_code form does not throw on a failed rename, and the caller, having parsed the file
  // already, can still return its result. The unmoved file then goes with the run folder.
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec) base::append_log(base::kLogWarn, fmt::format("Could not keep {}: {}", to.string(), base::os_error_text(ec)));
}

template <class Words>
Result<void> write_words(const Words& words, const fs::path& target, std::string_view serialize_failed,
                         std::string_view write_failed) {
  auto text = model::write_json(words, model::JsonStyle::Compact);
  if (!text) return base::fail(with(serialize_failed, text.error()));
  if (auto written = model::write_text_atomic(target, *text); !written) {
    return base::fail(with(write_failed, written.error()));
  }
  return {};
}

}  // namespace

std::string two_decimals(double value) { return fmt::format("{:.2f}", value); }

// Looks at text[end], the first byte to be dropped: while it is a continuation byte (10xxxxxx),
// the cut would split a character, so it moves back. For "aé" (61 C3 A9) and count 2, A9 moves end
// to 1, C3 stops it, and "a" remains. The result is a view into text and must not outlive it.
std::string_view first_bytes_whole_characters(std::string_view text, std::size_t count) {
  // Past this check count is below the size, so text[end] exists.
  if (text.size() <= count) return text;
  std::size_t end = count;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

model::ContentAnalysis content_analysis_of(std::vector<model::Segment> segments) {
  model::ContentAnalysis analysis;
  analysis.segment_count = segments.size();
  for (const auto& segment : segments) analysis.total_duration += segment.end - segment.start;
  // With no segments, or a total that is not positive, the division is skipped and
  // broll_percentage keeps its initial value.
  if (analysis.total_duration > 0) {
    // Rounds to one decimal by scaling: 7 of 30 seconds gives 233.33, rounded to 233, then 23.3.
    analysis.broll_percentage =
        std::round(model::broll_seconds(segments) / analysis.total_duration * 100.0 * 10.0) / 10.0;
  }
  // Comes last, because the count, the sum and broll_seconds() all read the vector that is moved
  // away here.
  analysis.segments = std::move(segments);
  return analysis;
}

// 1048576 is 1024 * 1024. 1600000 bytes are 1.526 MiB, scaled to 15.26 and rounded to 15, so 1.5;
// a file below 52429 bytes shows as 0.0.
double size_in_mib(std::uintmax_t bytes) { return std::round(static_cast<double>(bytes) / 1048576.0 * 10.0) / 10.0; }

// Strips one line ending, then parses what follows the last remaining newline: a log line followed
// by {"caption_count": 12} gives 12. Other forms give 0 and no error, so 0 can also mean that the
// count was unreadable.
std::uint64_t caption_count_of(std::string_view worker_output) {
  std::string_view line = worker_output;
  // The two-character ending has to be tested first: such text also ends with \n, and the other
  // branch would leave the \r on the line.
  if (line.ends_with("\r\n")) {
    line.remove_suffix(2);
  } else if (line.ends_with("\n")) {
    line.remove_suffix(1);
  }
  if (const auto at = line.rfind('\n'); at != std::string_view::npos) line.remove_prefix(at + 1);
  // An empty last line, from no output or from two closing newlines, becomes an object without the
  // member and so counts as 0.
  if (line.empty()) line = "{}";
  auto parsed = model::parse_json(line);
  if (!parsed || !parsed->is_object()) return 0;
  const JsonValue* count = parsed->find("caption_count");
  if (count == nullptr || !count->is_integer()) return 0;
  // Read by kind, since casting a negative number would wrap: -1 would become
  // 18446744073709551615.
  if (count->kind() == JsonValue::Kind::Unsigned) return count->as_unsigned();
  return count->as_signed() < 0 ? 0 : static_cast<std::uint64_t>(count->as_signed());
}

// Script, source and output are positional, so their order is part of the contract with the
// script; named options follow. Only the source goes through absolute_worker_path(), as it comes
// from the caller's arguments.
std::vector<std::string> calibrate_arguments(const CalibrateArgs& args, const fs::path& script, const fs::path& output,
                                             const fs::path& ffmpeg) {
  return {script.string(),
          absolute_worker_path(args.file_path).string(),
          output.string(),
          "--ffmpeg",
          ffmpeg.string(),
          "--width",
          std::to_string(args.width),
          "--height",
          std::to_string(args.height),
          "--duration",
          two_decimals(args.duration)};
}

std::vector<std::string> analyze_arguments(const AnalyzeContentArgs& args, const fs::path& script,
                                           const fs::path& transcript, const fs::path& output) {
  return {script.string(), transcript.string(),        output.string(), "--style", args.style,
          "--duration",    two_decimals(args.duration)};
}

// segments and crop_config have the same type, so swapping them would still compile. The frame
// rate is rounded like the durations: 29.97003 arrives as 29.97.
std::vector<std::string> full_edit_render_arguments(const FullEditRenderArgs& args, const fs::path& script,
                                                    const fs::path& segments, const fs::path& crop_config,
                                                    const fs::path& output, const fs::path& ffmpeg) {
  return {script.string(),
          absolute_worker_path(args.file_path).string(),
          segments.string(),
          crop_config.string(),
          output.string(),
          "--ffmpeg",
          ffmpeg.string(),
          "--fps",
          two_decimals(args.fps),
          "--width",
          std::to_string(args.width),
          "--height",
          std::to_string(args.height)};
}

std::vector<std::string> captions_arguments(const SubtitleCaptionsArgs& args, const fs::path& script,
                                            const fs::path& words, const fs::path& output) {
  return {script.string(),
          words.string(),
          output.string(),
          "--style",
          args.style,
          "--width",
          std::to_string(args.video_width),
          "--height",
          std::to_string(args.video_height)};
}

FullEditTools default_full_edit_tools() {
  // The lambdas fill the fields by position, so their order must follow the declaration of
  // RenderWorkerTools. Each does its lookup when called, not when the struct is made.
  return FullEditTools{
      [] { return core::find_python(); },
      [] { return core::find_ffmpeg(); },
      [](std::string_view name) { return core::resolve_resource_path(name); },
      [] { return projects::project_cache_root(); },
      [](const JsonValue& line) { core::emit_event(core::kRenderProgressEvent, line); },
  };
}

Result<model::CropConfig> calibrate_crops(const CalibrateArgs& args, const FullEditTools& tools) {
  auto found = locate(tools, kCalibrateScript, NeedsFfmpeg::Yes);
  if (!found) return base::fail(found.error());
  const fs::path cache = prepared_cache(tools);
  // Must live until the result has been read and published, as its destructor deletes the folder
  // on every return below.
  RunFolder run(cache / kRunsFolder);
  const fs::path output = run / kCropConfigFile;
  base::append_log(base::kLogInfo, kCalibrationStarting);

  auto done = run_to_end(*found, calibrate_arguments(args, found->script, output, found->ffmpeg));
  if (!done) {
    auto text = with(kCalibrationRunFailed, done.error());
    base::append_log(base::kLogError, text);
    return base::fail(std::move(text));
  }
  base::log_child_stderr("calibrate", done->stderr_text);
  if (!done->status.success()) {
    // The log gets at most 300 bytes, while the reply is cut by code points: of a text in two-byte
    // letters the log keeps 150.
    base::append_log(base::kLogError,
                     with(kCalibrationFailed, first_bytes_whole_characters(done->stderr_text, kCalibrationErrorChars)));
    return base::fail(with(kCalibrationFailed, base::first_code_points(done->stderr_text, kCalibrationErrorChars)));
  }
  base::append_log(base::kLogInfo, kCalibrationComplete);
  auto text = model::read_text_file(output);
  if (!text) return base::fail(with(kReadCropConfig, text.error()));
  auto config = model::read_json<model::CropConfig>(*text);
  if (!config) return base::fail(with(core::texts::kParseCropConfig, config.error()));
  publish(output, cache / kCropConfigFile);
  return config;
}

Result<model::ContentAnalysis> analyze_content(const AnalyzeContentArgs& args, const FullEditTools& tools) {
  auto found = locate(tools, kAnalyzeScript, NeedsFfmpeg::No);
  if (!found) return base::fail(found.error());
  const fs::path cache = prepared_cache(tools);
  RunFolder run(cache / kRunsFolder);
  const fs::path transcript = run / kTranscriptFile;
  const fs::path output = run / kSegmentsFile;
  if (auto written = write_words(args.transcript_words, transcript, kSerializeTranscript, kWriteTranscript); !written) {
    return base::fail(written.error());
  }

  auto done = run_to_end(*found, analyze_arguments(args, found->script, transcript, output));
  if (!done) return base::fail(with(kAnalysisRunFailed, done.error()));
  if (!done->status.success()) {
    return base::fail(with(kAnalysisFailed, base::first_code_points(done->stderr_text, kAnalysisErrorChars)));
  }
  auto text = model::read_text_file(output);
  if (!text) return base::fail(with(core::texts::kReadAnalysis, text.error()));
  auto segments = model::read_json<std::vector<model::Segment>>(*text);
  if (!segments) return base::fail(with(core::texts::kParseAnalysis, segments.error()));
  publish(output, cache / kSegmentsFile);
  return content_analysis_of(std::move(segments).value());
}

Result<model::RenderResult> generate_and_render(const FullEditRenderArgs& args, const FullEditTools& tools) {
  auto found = locate(tools, kEditAndRenderScript, NeedsFfmpeg::Yes);
  if (!found) return base::fail(found.error());
  const fs::path cache = prepared_cache(tools);
  RunFolder run(cache / kRunsFolder);
  const fs::path segments = run / kSegmentsForRenderFile;
  const fs::path crop_config = run / kCropConfigForRenderFile;
  // Lies in the cache folder, so the video outlives the run folder, which goes when the call
  // returns.
  const fs::path output = cache / kEditedFile;
  // Both JSON texts are written as received, without parsing, so malformed JSON is left for the
  // script to meet.
  if (auto written = model::write_text_atomic(segments, args.segments_json); !written) {
    return base::fail(with(kWriteSegments, written.error()));
  }
  if (auto written = model::write_text_atomic(crop_config, args.crop_config_json); !written) {
    return base::fail(with(kWriteCropConfig, written.error()));
  }
  base::append_log(base::kLogInfo, kRenderStarting);

  core::WorkerSpec spec{.command = core::hidden_command(found->python),
                        .progress = core::ProgressPipe::Stdout,
                        .other = core::OtherPipe::Collect,
                        .register_child = true,
                        .slot = nullptr,
                        .job_label = std::string(kRenderJobLabel),
                        .grace = core::kJobGracePeriod,
                        .on_started = {},
                        .on_line = {}};
  spec.command.args(full_edit_render_arguments(args, found->script, segments, crop_config, output, found->ffmpeg));
  // Capturing tools by reference works because run_worker() returns only after the worker has
  // ended, and a default-argument tools object lives until the whole call expression is done.
  // Lines without JSON are dropped.
  spec.on_line = [&tools](const core::WorkerLine& line) {
    if (line.json != nullptr) tools.emit(*line.json);
  };
  auto exit = core::run_worker(std::move(spec));
  if (!exit) {
    auto text = with(kRenderStartFailed, exit.error());
    base::append_log(base::kLogError, text);
    return base::fail(std::move(text));
  }
  // The reply to a failed render is a fixed text, so the worker's own details are found only in
  // this log entry.
  base::log_child_stderr("edit_and_render", exit->other_output);
  if (!exit->status.success()) {
    base::append_log(base::kLogError, kRenderFailedLog);
    return base::fail(std::string(kRenderFailed));
  }
  base::append_log(base::kLogInfo, kRenderComplete);
  std::error_code ec;
  // An output whose size cannot be read makes the call fail even though the worker exited
  // successfully.
  const auto bytes = fs::file_size(output, ec);
  if (ec) return base::fail(with(core::texts::kOutputNotFound, base::os_error_text(ec)));
  // Nothing here measures the second member, so it is 0.0. The path is converted because a Linux
  // path may hold bytes that are not UTF-8.
  return model::RenderResult{base::utf8_lossy(output.string()), 0.0, size_in_mib(bytes)};
}

Result<model::CaptionsResult> generate_captions(const SubtitleCaptionsArgs& args, const FullEditTools& tools) {
  auto found = locate(tools, kCaptionsScript, NeedsFfmpeg::No);
  if (!found) return base::fail(found.error());
  const fs::path cache = prepared_cache(tools);
  RunFolder run(cache / kRunsFolder);
  const fs::path words = run / kWordsFile;
  const fs::path output = cache / kCaptionsFile;
  if (auto written = write_words(args.transcript_words, words, kSerializeWords, kWriteWords); !written) {
    return base::fail(written.error());
  }

  auto done = run_to_end(*found, captions_arguments(args, found->script, words, output));
  if (!done) return base::fail(with(kCaptionsRunFailed, done.error()));
  if (!done->status.success()) {
    return base::fail(with(kCaptionsFailed, base::first_code_points(done->stderr_text, kCaptionsErrorChars)));
  }
  // The subtitle file is not opened here: the count comes from the worker's stdout, and a count of
  // 0 is still a success.
  return model::CaptionsResult{caption_count_of(done->stdout_text), base::utf8_lossy(output.string())};
}

core::CommandList full_edit_commands() {
  using core::async_command;
  // Each lambda takes only the arguments, so the call inside picks up the default tools anew every
  // time; a plain function pointer would lose that default argument.
  return {
      async_command<CalibrateArgs>("calibrate_crops", [](const CalibrateArgs& args) { return calibrate_crops(args); }),
      async_command<AnalyzeContentArgs>("analyze_content",
                                        [](const AnalyzeContentArgs& args) { return analyze_content(args); }),
      async_command<FullEditRenderArgs>("generate_and_render",
                                        [](const FullEditRenderArgs& args) { return generate_and_render(args); }),
      async_command<SubtitleCaptionsArgs>("generate_captions",
                                          [](const SubtitleCaptionsArgs& args) { return generate_captions(args); }),
  };
}

}  // namespace render
