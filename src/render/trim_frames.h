// The trim control's frame strip: `extract_trim_frames` cuts `count` small JPEG pictures out of a span of a video
// with ffmpeg, one run per frame, and answers them inline as data URLs, in frame order.
//
// Call from an asynchronous command thread; blocks until the last ffmpeg run has ended. Each call works in a
// folder of its own under <project cache>/trim_frames, removed when the call ends, so calls running at the same
// time never touch each other's files. The strip is work of the open project (core/project_work.h): when the
// project is left, its running ffmpeg ends, no further frame is cut, and the call answers the frames it has.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace render {

// The largest strip a call may ask for; the interface asks for 10.
inline constexpr std::uint64_t kMaxTrimFrames = 100;

struct TrimFrameTools {
  std::function<std::optional<std::filesystem::path>()> find_ffmpeg;
  std::function<std::filesystem::path()> cache_root;
};
TrimFrameTools default_trim_frame_tools();

// Frames that ffmpeg could not write are left out; no ffmpeg gives the video-runtime text, a count above
// kMaxTrimFrames "Frame count {} is out of range (at most 100)".
base::Result<std::vector<std::string>> extract_trim_frames(const std::string& file_path, double start, double duration,
                                                           std::uint64_t count,
                                                           const TrimFrameTools& tools = default_trim_frame_tools());

// The time of frame `index` with exactly two decimals: start + index x duration / count.
std::string trim_frame_time(double start, double duration, std::uint64_t count, std::uint64_t index);

}  // namespace render
