/*
 * Turns one ffprobe run into a VideoInfo and each way the run can fail into an error text.
 * `detect_source` drives the sequence: locate the tool, check the path, ask the memo, run the
 * tool, parse its JSON and hand the record to `video_info_from_probe`, which applies the small
 * text and number rules. Those rules fall back to a default such as 0 or "Unknown" instead of
 * failing, so a parsed probe is refused for one reason, a missing video stream. No state is held
 * here between calls; what is remembered sits in the caller's memo.
 */
#include "media/probe.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <system_error>

#include "base/unicode.h"
#include "core/runtime_tools.h"
#include "media/tool_run.h"
#include "media/tool_text.h"
#include "model/record.h"

namespace media {
namespace fs = std::filesystem;
namespace {

// A floating-point value clamped into 0..4294967295 and truncated, NaN giving 0.
std::uint32_t saturate_u32(double value) {
  // Negated on purpose: NaN compares false with everything, so it leaves here together with zero
  // and negatives, which the cast below could not convert in a defined way.
  if (!(value > 0)) return 0;
  if (value >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(value);
}

}  // namespace

double frame_rate_from(std::string_view text) {
  const size_t slash = text.find('/');
  // Exactly one slash makes a fraction. With two, the whole text goes to the plain parse below,
  // which refuses the slash and so yields 0.
  if (slash != std::string_view::npos && text.find('/', slash + 1) == std::string_view::npos) {
    const double numerator = parse_decimal_float(text.substr(0, slash)).value_or(0.0);
    // An unreadable denominator counts as 1 ("25/x" gives 25), while an unreadable numerator
    // counts as 0.
    const double denominator = parse_decimal_float(text.substr(slash + 1)).value_or(1.0);
    // 30000/1001 is 29.97003; times 100 and rounded it is 2997, hence 29.97. The test also keeps
    // "0/0" from dividing by zero.
    if (denominator > 0) return std::round(numerator / denominator * 100.0) / 100.0;
    return 0.0;
  }
  return parse_decimal_float(text).value_or(0.0);
}

std::string duration_display(double duration_secs) {
  std::uint32_t minutes = saturate_u32(std::floor(duration_secs / 60.0));
  // 3725.4 s gives floor(62.09) = 62 minutes and a remainder of 5.4, rounded to 5: "1h 2m 5s". A
  // negative length saturates to "0m 0s".
  std::uint32_t seconds = saturate_u32(std::round(std::fmod(duration_secs, 60.0)));
  // A remainder of 59.5 s or more rounds to a whole minute: show it as one.
  if (seconds >= 60 && minutes < std::numeric_limits<std::uint32_t>::max()) {
    // 119.7 s arrives as 1 minute and 60 seconds and leaves as "2m 0s"; at the largest minute
    // count there is no carry, as it would wrap to 0.
    seconds = 0;
    ++minutes;
  }
  if (minutes <= 59) return fmt::format("{}m {}s", minutes, seconds);
  return fmt::format("{}h {}m {}s", minutes / 60, minutes % 60, seconds);
}

double file_size_mb(std::string_view size_text) {
  const auto bytes = parse_decimal_float(size_text);
  if (!bytes) return 0.0;
  return std::round(*bytes / 1048576.0 * 10.0) / 10.0;
}

std::string file_name_of(std::string_view file_path) {
  std::string_view last;
  bool any = false;
  size_t start = 0;
  const bool rooted = !file_path.empty() && file_path.front() == '/';
  // `start` may equal the size, where substr still yields an empty piece, so the trailing slash of
  // "/a/b/" adds nothing and "b" stays the last component.
  while (start <= file_path.size()) {
    size_t end = file_path.find('/', start);
    if (end == std::string_view::npos) end = file_path.size();
    const std::string_view piece = file_path.substr(start, end - start);
    // "." is a component of its own only at the start of a relative path.
    if (!piece.empty() && !(piece == "." && (any || rooted))) {
      last = piece;
      any = true;
    }
    start = end + 1;
  }
  if (!any || last == ".." || last == ".") return "Unknown";
  return std::string(last);
}

std::string exit_status_text(const core::ExitStatus& status) {
  if (!status.code) return fmt::format("signal: {}", status.signal);
  // Seen as unsigned, a negative code has its top bit set: -1 prints as 0xffffffff.
  const auto code = static_cast<std::uint32_t>(*status.code);
  if ((code & 0x80000000u) != 0) return fmt::format("exit code: 0x{:x}", code);
  return fmt::format("exit code: {}", code);
}

std::string ffprobe_failure_detail(const core::ExitStatus& status, std::string_view stdout_text,
                                   std::string_view stderr_text, std::string_view file_path) {
  if (!base::is_blank(stderr_text)) return std::string(stderr_text);
  if (!base::is_blank(stdout_text)) {
    return fmt::format("ffprobe stdout: {}", base::first_code_points(stdout_text, 500));
  }
  return fmt::format("ffprobe exited with status {} and no output. File path: {}", exit_status_text(status), file_path);
}

base::Result<model::VideoInfo> video_info_from_probe(const model::FfprobeOutput& probe, std::string_view file_path) {
  const model::FfprobeStream* video = nullptr;
  const model::FfprobeStream* audio = nullptr;
  for (const auto& stream : probe.streams) {
    // The first stream of each type wins; later ones are ignored. The pointers refer into `probe`,
    // which outlives them.
    if (!video && stream.codec_type == "video") video = &stream;
    if (!audio && stream.codec_type == "audio") audio = &stream;
  }
  if (video == nullptr) return base::fail(std::string(kNoVideoStream));

  model::VideoInfo info;
  info.width = video->width.value_or(0);
  info.height = video->height.value_or(0);
  info.fps = video->r_frame_rate ? frame_rate_from(*video->r_frame_rate) : 0.0;
  info.duration_secs = probe.format.duration ? parse_decimal_float(*probe.format.duration).value_or(0.0) : 0.0;
  info.duration_display = duration_display(info.duration_secs);
  info.codec = video->codec_name.value_or("unknown");
  // An audio stream without a codec name also reads "none", yet its channels and sample rate are
  // still reported below.
  info.audio_codec = audio && audio->codec_name ? *audio->codec_name : "none";
  info.audio_channels = audio ? audio->channels.value_or(0) : 0;
  info.audio_sample_rate = audio && audio->sample_rate ? parse_u32(*audio->sample_rate).value_or(0) : 0;
  info.file_size_mb = probe.format.size ? file_size_mb(*probe.format.size) : 0.0;
  info.file_name = file_name_of(file_path);
  info.file_path = std::string(file_path);
  return info;
}

ProbeTools default_probe_tools() {
  ProbeTools tools;
  tools.find_ffprobe = [] { return core::find_ffprobe(); };
  return tools;
}

base::Result<model::VideoInfo> detect_source(const std::string& file_path, const ProbeTools& tools) {
  const auto ffprobe = tools.find_ffprobe ? tools.find_ffprobe() : core::find_ffprobe();
  if (!ffprobe) return base::fail(std::string(kFfprobeNotFound));

  std::error_code ec;
  const auto status = fs::status(fs::path(file_path), ec);
  if (ec || status.type() == fs::file_type::not_found || file_path.empty())
    return base::fail(fmt::format("Source file not found at: {}", file_path));
  if (auto refused = special_file_refusal(file_path)) return base::fail(std::move(*refused));
  // Taken before the run, so a file changed while ffprobe reads it is not remembered under its
  // newer version.
  const auto version = regular_file_version(file_path);
  if (tools.memo && version) {
    if (auto kept = tools.memo->find(file_path, *version)) return *kept;
  }

  emit_local_import_stage(file_path, kLocalStageProbing);
  auto command = core::hidden_command(*ffprobe);
  command.args({"-v", "error", "-print_format", "json", "-show_streams", "-show_format"});
  command.arg(tool_input_path(file_path));
  auto run = run_tool(std::move(command), tools.time_limit);
  if (!run) return base::fail(fmt::format("Failed to run ffprobe: {}", run.error()));
  // Tested before the exit status, because a stopped tool would otherwise be reported as an
  // ordinary failed exit.
  if (run->timed_out) {
    return base::fail(
        fmt::format("ffprobe error: ffprobe did not finish within {} seconds and was stopped. File "
                    "path: {}",
                    std::chrono::duration_cast<std::chrono::seconds>(tools.time_limit).count(), file_path));
  }
  if (!run->status.success()) {
    return base::fail(fmt::format("ffprobe error: {}",
                                  ffprobe_failure_detail(run->status, run->stdout_text, run->stderr_text, file_path)));
  }
  auto probe = model::read_json<model::FfprobeOutput>(run->stdout_text);
  if (!probe) return base::fail(fmt::format("Failed to parse ffprobe output: {}", probe.error()));
  auto info = video_info_from_probe(*probe, file_path);
  // Failures are not kept, so the next call probes the file again.
  if (info && tools.memo && version) {
    tools.memo->keep(file_path, *version, *info);
  }
  return info;
}

}  // namespace media
