/*
 * Makes the two clip renders and the trim frame extraction callable by name. Each entry ties a
 * command name to an argument record, whose json_fields map interface keys such as filePath to
 * members, and to a lambda that passes the filled record on to the working function.
 */
#include "render/clip_render.h"
#include "render/trim_frames.h"

namespace render {
namespace {

struct TrimFramesArgs {
  std::string file_path;
  double start = 0;
  double duration = 0;
  std::uint32_t count = 0;

  static constexpr std::string_view kRecordName = "TrimFramesArgs";
  static constexpr auto json_fields() {
    using model::field;
    return std::tuple{field("filePath", &TrimFramesArgs::file_path), field("start", &TrimFramesArgs::start),
                      field("duration", &TrimFramesArgs::duration), field("count", &TrimFramesArgs::count)};
  }
};

}  // namespace

// The renders are wrapped in lambdas because a default argument is not part of a function's type:
// only a direct call fills in the default tools.
core::CommandList clip_render_commands() {
  return {
      core::async_command<RenderClipsArgs>("render_clips",
                                           [](const RenderClipsArgs& args) { return render_clips(args); })
          .replying("RenderSummary"),
      core::async_command<RenderSingleClipArgs>(
          "render_single_clip", [](const RenderSingleClipArgs& args) { return render_single_clip(args); })
          .replying("RenderedClipResult"),
      core::async_command<TrimFramesArgs>("extract_trim_frames",
                                          [](const TrimFramesArgs& args) {
                                            return extract_trim_frames(args.file_path, args.start, args.duration,
                                                                       args.count);
                                          }),
  };
}

}  // namespace render
