// The full-edit mode: the whole source becomes one edited video. Four commands, each running its worker script
// hidden with the runtime's Python:
//   calibrate_crops      scripts/calibrate.py       the three framings of the source      -> CropConfig
//   analyze_content      scripts/analyze.py         edit decisions from the transcript    -> ContentAnalysis
//   generate_and_render  scripts/edit_and_render.py one edited video, "render-progress"   -> RenderResult
//   generate_captions    scripts/captions.py        an ASS subtitle file of the transcript -> CaptionsResult
//
// Files in the project cache folder: crop_config.json, segments.json, edited.mp4 (with edited-filter.txt,
// edited-debug.txt, edited-error.log) and captions.ass keep their names and hold the last finished run's result.
// Hand-off files (transcript_for_analysis.json, segments_for_render.json, crop_config_for_render.json,
// words_for_captions.json) and the workers' first copies of their results live in a run folder of each call
// (full_edit/run-*), removed when the call ends, so calls running at once never share a file.
//
// Call from an asynchronous command thread, never the GTK thread: each call blocks until its worker has ended.
// The render's worker (and the ffmpeg in its process group) is registered and gets a kill-on-close job, so it
// ends with the application.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/commands.h"
#include "model/json.h"
#include "model/record.h"
#include "model/records_clip.h"
#include "model/records_media.h"
#include "model/records_reply.h"
#include "render/worker_tools.h"

namespace render {

inline constexpr std::string_view kCalibrateScript = "scripts/calibrate.py";
inline constexpr std::string_view kAnalyzeScript = "scripts/analyze.py";
inline constexpr std::string_view kEditAndRenderScript = "scripts/edit_and_render.py";
inline constexpr std::string_view kCaptionsScript = "scripts/captions.py";

struct CalibrateArgs {
  std::string file_path;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double duration = 0;

  static constexpr std::string_view kRecordName = "CalibrateArgs";
  static constexpr auto json_fields() {
    using model::field;
    return std::tuple{field("filePath", &CalibrateArgs::file_path), field("width", &CalibrateArgs::width),
                      field("height", &CalibrateArgs::height), field("duration", &CalibrateArgs::duration)};
  }
};

struct AnalyzeContentArgs {
  std::vector<model::TranscriptionWord> transcript_words;
  std::string style;
  double duration = 0;

  static constexpr std::string_view kRecordName = "AnalyzeContentArgs";
  static constexpr auto json_fields() {
    using model::field;
    return std::tuple{field("transcriptWords", &AnalyzeContentArgs::transcript_words),
                      field("style", &AnalyzeContentArgs::style), field("duration", &AnalyzeContentArgs::duration)};
  }
};

struct FullEditRenderArgs {
  std::string file_path;
  std::string segments_json;     // written to the hand-off file byte for byte
  std::string crop_config_json;  // likewise
  double fps = 0;
  std::uint32_t width = 0;  // size of the plain scale the worker falls back to
  std::uint32_t height = 0;

  static constexpr std::string_view kRecordName = "FullEditRenderArgs";
  static constexpr auto json_fields() {
    using model::field;
    return std::tuple{field("filePath", &FullEditRenderArgs::file_path),
                      field("segmentsJson", &FullEditRenderArgs::segments_json),
                      field("cropConfigJson", &FullEditRenderArgs::crop_config_json),
                      field("fps", &FullEditRenderArgs::fps),
                      field("width", &FullEditRenderArgs::width),
                      field("height", &FullEditRenderArgs::height)};
  }
};

struct SubtitleCaptionsArgs {
  std::vector<model::TranscriptionWord> transcript_words;
  std::string style;
  std::uint32_t video_width = 0;
  std::uint32_t video_height = 0;

  static constexpr std::string_view kRecordName = "SubtitleCaptionsArgs";
  static constexpr auto json_fields() {
    using model::field;
    return std::tuple{field("transcriptWords", &SubtitleCaptionsArgs::transcript_words),
                      field("style", &SubtitleCaptionsArgs::style),
                      field("videoWidth", &SubtitleCaptionsArgs::video_width),
                      field("videoHeight", &SubtitleCaptionsArgs::video_height)};
  }
};

using FullEditTools = RenderWorkerTools;
FullEditTools default_full_edit_tools();

base::Result<model::CropConfig> calibrate_crops(const CalibrateArgs& args,
                                                const FullEditTools& tools = default_full_edit_tools());
base::Result<model::ContentAnalysis> analyze_content(const AnalyzeContentArgs& args,
                                                     const FullEditTools& tools = default_full_edit_tools());
base::Result<model::RenderResult> generate_and_render(const FullEditRenderArgs& args,
                                                      const FullEditTools& tools = default_full_edit_tools());
base::Result<model::CaptionsResult> generate_captions(const SubtitleCaptionsArgs& args,
                                                      const FullEditTools& tools = default_full_edit_tools());

// ---- The parts, exposed for tests -------------------------------------------------------------------------

// A number with exactly two digits after the point, correctly rounded: 60 -> "60.00", 23.976 -> "23.98".
std::string two_decimals(double value);
// The first `count` bytes of UTF-8 `text`, shortened to the last complete character.
std::string_view first_bytes_whole_characters(std::string_view text, std::size_t count);
// The analysis reply's totals over `segments` (which it takes over).
model::ContentAnalysis content_analysis_of(std::vector<model::Segment> segments);
// Bytes as MiB with one decimal, halves away from zero.
double size_in_mib(std::uintmax_t bytes);
// `caption_count` of the caption worker's last output line, 0 when it is missing, mistyped or negative.
std::uint64_t caption_count_of(std::string_view worker_output);

// The workers' arguments after the interpreter (script first).
std::vector<std::string> calibrate_arguments(const CalibrateArgs& args, const std::filesystem::path& script,
                                             const std::filesystem::path& output, const std::filesystem::path& ffmpeg);
std::vector<std::string> analyze_arguments(const AnalyzeContentArgs& args, const std::filesystem::path& script,
                                           const std::filesystem::path& transcript,
                                           const std::filesystem::path& output);
std::vector<std::string> full_edit_render_arguments(const FullEditRenderArgs& args, const std::filesystem::path& script,
                                                    const std::filesystem::path& segments,
                                                    const std::filesystem::path& crop_config,
                                                    const std::filesystem::path& output,
                                                    const std::filesystem::path& ffmpeg);
std::vector<std::string> captions_arguments(const SubtitleCaptionsArgs& args, const std::filesystem::path& script,
                                            const std::filesystem::path& words, const std::filesystem::path& output);

// calibrate_crops, analyze_content, generate_and_render, generate_captions, for the subsystem's list.
core::CommandList full_edit_commands();

}  // namespace render
