/*
 * Makes a strip of small JPEG previews from a stretch of a video, one ffmpeg run per frame, and
 * returns them as data URLs. Each image passes through a scratch folder tied to the call. A
 * ProjectJob spans the loop, so when it ends the frames made so far are returned.
 */
#include "render/trim_frames.h"

#include <fmt/format.h>

#include <system_error>

#include "base/base64.h"
#include "base/file_read.h"
#include "core/process.h"
#include "core/project_work.h"
#include "core/runtime_tools.h"
#include "projects/roots.h"
#include "render/run_folder.h"

namespace render {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFramesFolder = "trim_frames";
constexpr std::string_view kCountOutOfRange = "Frame count {} is out of range (at most {})";
constexpr std::string_view kDataUrlPrefix = "data:image/jpeg;base64,";

}  // namespace

std::string trim_frame_time(double start, double duration, std::uint64_t count, std::uint64_t index) {
  // Splits the stretch into count equal parts and takes the start of each: start 10, duration 8
  // and count 4 give 10.00, 12.00, 14.00 and 16.00, never the end at 18. The test also avoids
  // dividing by a count of 0.
  const double step = count >= 2 ? duration / static_cast<double>(count) : duration;
  return fmt::format("{:.2f}", static_cast<double>(index) * step + start);
}

TrimFrameTools default_trim_frame_tools() {
  return TrimFrameTools{[] { return core::find_ffmpeg(); }, [] { return projects::project_cache_root(); }};
}

base::Result<std::vector<std::string>> extract_trim_frames(const std::string& file_path, double start, double duration,
                                                           std::uint64_t count, const TrimFrameTools& tools) {
  if (count > kMaxTrimFrames) {
    return base::fail(fmt::format(fmt::runtime(kCountOutOfRange), count, kMaxTrimFrames));
  }
  const auto ffmpeg = tools.find_ffmpeg();
  if (!ffmpeg) return base::fail(std::string(core::kVideoRuntimeIncomplete));

  std::error_code ec;
  const fs::path source = absolute_worker_path(file_path);  // never read as an option or a protocol
  const fs::path project = tools.cache_root();
  core::ProjectJob job(project);  // leaving the project ends the strip: its running ffmpeg and the frames to come
  RunFolder folder(project / kFramesFolder);
  std::vector<std::string> frames;
  for (std::uint64_t i = 0; i < count && !job.ended(); ++i) {
    const fs::path frame = folder.path() / fmt::format("frame_{}.jpg", i);
    auto command = core::hidden_command(*ffmpeg);
    // -ss stands before -i, so ffmpeg seeks in the input and need not decode everything up to that
    // time.
    command.args({"-y", "-ss"})
        .arg(trim_frame_time(start, duration, count, i))
        .arg("-i")
        .arg(source.string())
        .args({"-vframes", "1", "-q:v", "8", "-vf", "scale=80:-1"})
        .arg(frame.string());
    auto done = core::run_captured(std::move(command), job);
    // A failed frame is skipped without a placeholder, so the list can be shorter than count and
    // positions need not match indexes.
    if (!done || !done->status.success()) continue;
    if (auto bytes = base::read_regular_file(frame, base::kImageFileSizeLimit)) {
      frames.push_back(std::string(kDataUrlPrefix) + base::base64_encode(*bytes));
    }
    fs::remove(frame, ec);
  }
  return frames;
}

}  // namespace render
