// The clip render commands. `render_clips` renders the whole clip list in one run of the render worker
// (scripts/render_clips.py) under the single-run guard "clip render", with its worker in the cancel slot
// `current_clip_render_pid`; `render_single_clip` renders one clip again, without guard or slot. Both relay every
// JSON line of the worker's standard output as "clip-render-progress" and answer from its final "complete" line.
//
// Call from an asynchronous command thread, never the GTK thread: each call blocks until its worker has ended.
// The worker's intermediates live in a scratch folder of its own, so a single-clip render beside a full render
// never shares a file; a single-clip render writes only its own clip number's files.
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
#include "platform/process.h"
#include "render/worker_tools.h"

namespace render {

inline constexpr std::string_view kRenderScript = "scripts/render_clips.py";
inline constexpr std::string_view kLegacyDefaultStyle = "vantor";

// The arguments of `render_clips`, under the interface's keys.
struct RenderClipsArgs {
  std::string file_path;
  std::string clips_json;  // the clip list as JSON text, written to the hand-off file unchanged
  bool vertical = false;
  std::optional<std::string> caption_style;  // none: "vantor"
  std::optional<std::string> reframe_mode;   // none: "auto"; else "auto" or "full"
  std::optional<bool> multi_person;          // none: false

  static constexpr std::string_view kRecordName = "RenderClipsArgs";
  static constexpr auto json_fields() {
    using model::field;
    return std::tuple{
        field("filePath", &RenderClipsArgs::file_path),       field("clipsJson", &RenderClipsArgs::clips_json),
        field("vertical", &RenderClipsArgs::vertical),        field("captionStyle", &RenderClipsArgs::caption_style),
        field("reframeMode", &RenderClipsArgs::reframe_mode), field("multiPerson", &RenderClipsArgs::multi_person)};
  }
};

// The arguments of `render_single_clip`. `clipIndex` (the clip's position plus one) names the files the render
// may replace; without it the number is read from the clip's preview file name.
struct RenderSingleClipArgs {
  std::string file_path;
  std::string clip_json;  // one clip object as JSON text
  std::string caption_style;
  std::uint32_t max_words = 3;
  std::optional<std::string> reframe_mode;  // none: "auto"; passed on unchecked
  std::optional<bool> multi_person;         // none: false
  std::optional<std::uint32_t> clip_index;

  static constexpr std::string_view kRecordName = "RenderSingleClipArgs";
  static constexpr auto json_fields() {
    using model::field;
    return std::tuple{field("filePath", &RenderSingleClipArgs::file_path),
                      field("clipJson", &RenderSingleClipArgs::clip_json),
                      field("captionStyle", &RenderSingleClipArgs::caption_style),
                      field("maxWords", &RenderSingleClipArgs::max_words),
                      field("reframeMode", &RenderSingleClipArgs::reframe_mode),
                      field("multiPerson", &RenderSingleClipArgs::multi_person),
                      field("clipIndex", &RenderSingleClipArgs::clip_index)};
  }
};

using ClipRenderTools = RenderWorkerTools;
ClipRenderTools default_clip_render_tools();

// Replies: `RenderSummary` {total_clips, successful, clips} and the one clip's `ClipRenderResult`.
base::Result<model::JsonValue> render_clips(const RenderClipsArgs& args,
                                            const ClipRenderTools& tools = default_clip_render_tools());
base::Result<model::JsonValue> render_single_clip(const RenderSingleClipArgs& args,
                                                  const ClipRenderTools& tools = default_clip_render_tools());

// ---- The parts, exposed for tests -------------------------------------------------------------------------

// What a run learns from its worker.
struct WorkerReport {
  platform::ExitStatus status;
  std::string last_stage = "starting";         // the last "status" that was a category identifier
  std::optional<std::string> last_error_code;  // the last "error_code" that was a category identifier
  std::optional<model::JsonValue> final_line;  // the last line whose "status" is "complete"
  std::string error_text;                      // the worker's whole standard error

  void take_line(const model::JsonValue& line);
};

enum class RenderKind { AllClips, SingleClip };

// The outcome rules. For AllClips the failures and the completion are logged. A final line without any clip
// result is a failure ("No results from clip rendering" / "No results from rendering").
base::Result<model::JsonValue> decide_outcome(RenderKind kind, const WorkerReport& report);

// "exit code {}" with the code, or for a worker that a signal ended "terminated by signal 9 (SIGKILL)"
// (core::worker_exit_text).
std::string exit_status_text(const platform::ExitStatus& status);

// The worker's arguments after the interpreter: script, source, hand-off file, output folder and options.
std::vector<std::string> render_clips_arguments(const RenderClipsArgs& args, const std::filesystem::path& script,
                                                const std::filesystem::path& ffmpeg,
                                                const std::filesystem::path& cache_root,
                                                const std::filesystem::path& hand_off);
std::vector<std::string> render_single_clip_arguments(const RenderSingleClipArgs& args,
                                                      const std::filesystem::path& script,
                                                      const std::filesystem::path& ffmpeg,
                                                      const std::filesystem::path& cache_root,
                                                      const std::filesystem::path& hand_off, std::uint32_t clip_number);

// The clip number of a single-clip render: `clip_index`, else the n of a "path" member naming clip_<n>_*.mp4.
std::optional<std::uint32_t> single_clip_number(const RenderSingleClipArgs& args);

// render_clips, render_single_clip and extract_trim_frames, for the subsystem's list (render/commands.h).
core::CommandList clip_render_commands();

}  // namespace render
