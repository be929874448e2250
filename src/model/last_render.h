// load_last_render: the clips of the last analysis and render found in the project cache root, without running
// anything again. Reads R/clips.json (an array of clips, or an object whose "clips" is one), the videos and
// thumbnails of R/clips, and the "source" of R/clips_to_render.json; writes nothing.
// Any thread; keeps nothing between calls. clips.json is read as a free JSON value, field by field, so an entry
// with missing or mistyped fields still yields a clip.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/result.h"
#include "model/json.h"

namespace model {

inline constexpr std::string_view kNoClipsJson = "No clips.json found — run a real pipeline first.";
inline constexpr std::string_view kClipsJsonShape = "clips.json shape isn't recognised";

// The reply: {"clips": [clip...], "source_file": text or null}. Each clip holds, in this order: title, hook
// and post_caption (left out when absent), path and thumbnail (null when absent), duration, start, end, and
// segments (left out when absent). Errors: kNoClipsJson, "Can't read clips.json: {}",
// "clips.json isn't valid JSON: {}", kClipsJsonShape.
core::Result<JsonValue> load_last_render(const std::filesystem::path& cache_root);
// The same for the project cache root of the moment.
core::Result<JsonValue> load_last_render();

}  // namespace model
