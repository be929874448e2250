// The probe of a local video file for the import screen (`detect_source`): ffprobe's JSON condensed into one
// VideoInfo record (picture size, frame rate, length, codecs, audio layout, file size, name).
// Every call locates ffprobe and, unless the tools' memo holds the answer for the unchanged file
// (media/local_import.h), announces the "probing" stage, runs ffprobe once and answers. Call from a command or
// pool thread; the probe blocks while ffprobe runs. The rule functions are pure.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/process.h"
#include "media/local_import.h"
#include "model/records_media.h"
#include "model/records_reply.h"

namespace media {

inline constexpr std::string_view kFfprobeNotFound = "ffprobe not found. Please install ffmpeg.";
inline constexpr std::string_view kNoVideoStream = "No video stream found in file";
// ffprobe reads headers only; a probe that runs this long is stuck (a pipe or a dead network mount).
inline constexpr std::chrono::seconds kProbeTimeLimit{120};

// Frame rate from r_frame_rate: "30000/1001" -> 29.97 (two decimals), "30" -> 30, "1/2/3" -> 0.
double frame_rate_from(std::string_view text);
// "{M}m {S}s", or "{H}h {M}m {S}s" from an hour on.
std::string duration_display(double duration_secs);
// Bytes (decimal text) in MiB with one decimal; 0 when not a number.
double file_size_mb(std::string_view size_text);
// The last component of the path, or "Unknown" when it has none (the root, a path ending in "..").
std::string file_name_of(std::string_view file_path);
// "exit code: 1", or "exit code: 0x..." when the code has its top bit set; "signal: 9" for a killed tool.
std::string exit_status_text(const core::ExitStatus& status);
// The detail of a failed ffprobe run: its error output, else "ffprobe stdout: " and the first 500 characters
// of its standard output, else "ffprobe exited with status {} and no output. File path: {}".
std::string ffprobe_failure_detail(const core::ExitStatus& status, std::string_view stdout_text,
                                   std::string_view stderr_text, std::string_view file_path);
// The reply for a parsed probe. Error: kNoVideoStream.
base::Result<model::VideoInfo> video_info_from_probe(const model::FfprobeOutput& probe, std::string_view file_path);

// What the probe needs from outside; tests replace the locator.
struct ProbeTools {
  std::function<std::optional<std::filesystem::path>()> find_ffprobe;  // default: core::find_ffprobe
  std::chrono::milliseconds time_limit = kProbeTimeLimit;
  ProbeMemo* memo = nullptr;  // answers kept for unchanged files; none: every call runs ffprobe
};
ProbeTools default_probe_tools();

// The `detect_source` body. Errors, in the order checked: kFfprobeNotFound, "Source file not found at: {}",
// a device, FIFO or socket's refusal (special_file_refusal, before ffprobe runs), "Failed to run ffprobe: {}", "ffprobe
// error: {}", "Failed to parse ffprobe output: {}", kNoVideoStream.
base::Result<model::VideoInfo> detect_source(const std::string& file_path,
                                             const ProbeTools& tools = default_probe_tools());

}  // namespace media
