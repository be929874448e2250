// load_last_render: the clips of the last analysis and render found in the project cache root, without running
// anything again. Reads R/clips.json (an array of clips, or an object whose "clips" is one), the videos and
// thumbnails of R/clips, and the "source" of R/clips_to_render.json; writes nothing.
// Any thread; keeps nothing between calls. clips.json is read as a free JSON value, field by field, so an entry
// with missing or mistyped fields still yields a clip.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/result.h"
#include "model/record.h"
#include "model/records_clip.h"

namespace model {

// One clip of the reply; only ever written (compact).
struct LastRenderClip {
  std::string title;                        // "Untitled" when the entry has none
  std::optional<std::string> hook;          // key left out without a value
  std::optional<std::string> post_caption;  // key left out without a value
  std::optional<std::string> path;          // the rendered video found for the clip; null without one
  std::optional<std::string> thumbnail;     // "data:image/jpeg;base64,..."; null without one
  double duration = 0.0;
  double start = 0.0;
  double end = 0.0;
  std::optional<std::vector<ClipSegment>> segments;  // the moments that could be read; key left out without

  static constexpr std::string_view kRecordName = "LastRenderClip";
  static constexpr auto json_fields() {
    return std::tuple{field("title", &LastRenderClip::title),
                      omitted_when_none("hook", &LastRenderClip::hook),
                      omitted_when_none("post_caption", &LastRenderClip::post_caption),
                      field("path", &LastRenderClip::path),
                      field("thumbnail", &LastRenderClip::thumbnail),
                      field("duration", &LastRenderClip::duration),
                      field("start", &LastRenderClip::start),
                      field("end", &LastRenderClip::end),
                      omitted_when_none("segments", &LastRenderClip::segments)};
  }
  friend bool operator==(const LastRenderClip&, const LastRenderClip&) = default;
};

// The reply of load_last_render.
struct LastRender {
  std::vector<LastRenderClip> clips;       // one per element of the clip list, in its order
  std::optional<std::string> source_file;  // "source" of clips_to_render.json; null without one

  static constexpr std::string_view kRecordName = "LastRender";
  static constexpr auto json_fields() {
    return std::tuple{field("clips", &LastRender::clips), field("source_file", &LastRender::source_file)};
  }
  friend bool operator==(const LastRender&, const LastRender&) = default;
};

inline constexpr std::string_view kNoClipsJson = "No clips.json found — run a real pipeline first.";
inline constexpr std::string_view kClipsJsonShape = "clips.json shape isn't recognised";

// Errors: kNoClipsJson, "Can't read clips.json: {}", "clips.json isn't valid JSON: {}", kClipsJsonShape.
base::Result<LastRender> load_last_render(const std::filesystem::path& cache_root);

}  // namespace model
