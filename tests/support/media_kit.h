// Media for the C++ tests and benchmarks, made at run time with the build's ffmpeg (runtime/ffmpeg, the tools the
// application runs) and espeak-ng: a lavfi picture of a given length, size and rate with a tone, a sound file or no
// sound; spoken sound; a file's length and streams as ffprobe sees them; a file made once and kept in the build
// folder. Any thread; each call runs its tool to the end and answers with the tool's standard error when it fails.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "core/process.h"
#include "model/json.h"
#include "model/json_reader.h"
#include "support/checkout.h"

namespace testing_support {

inline std::filesystem::path build_ffmpeg() {
  return std::filesystem::path(binary_dir()) / "runtime" / "ffmpeg" / "ffmpeg";
}
inline std::filesystem::path build_ffprobe() {
  return std::filesystem::path(binary_dir()) / "runtime" / "ffmpeg" / "ffprobe";
}

// What make_test_video writes: H.264 (yuv420p) with AAC sound, in the container the file's ending names.
struct TestVideo {
  double seconds = 2;                // 0: as long as `sound`
  std::string size = "320x180";      // the picture's, "WxH"
  std::string rate = "10";           // frames a second as ffmpeg reads them: "25", "30000/1001"
  std::string picture = "testsrc2";  // a lavfi video source ("testsrc2", "color=c=navy"); "": sound only
  std::optional<double> tone = 440;  // a sine of this many Hz; none: no sound, unless `sound` is given
  int sample_rate = 0;               // of the tone; 0: the sine source's own (44.1 kHz)
  int channels = 0;                  // of the sound track; 0: as many as its source
  std::filesystem::path sound{};     // a sound file in place of the tone
  bool loop_sound = false;           // `sound` repeated until the picture's `seconds` end
  bool sound_first = false;          // the sound stream stored before the picture's
  int crf = 0;                       // x264's constant quality; 0: x264's default
};

// The ffmpeg arguments (after the program) that write `video` to `path`.
inline std::vector<std::string> test_video_args(const std::filesystem::path& path, const TestVideo& video) {
  std::vector<std::string> args{"-y", "-v", "error"};
  const bool has_picture = !video.picture.empty();
  const bool has_sound = !video.sound.empty() || video.tone.has_value();
  const auto number = [](double value) {
    std::string text = std::to_string(value);
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.') text.pop_back();
    return text;
  };
  const std::string length = video.seconds > 0 ? ":duration=" + number(video.seconds) : "";
  if (has_picture) {
    const char joint = video.picture.find('=') == std::string::npos ? '=' : ':';
    args.insert(args.end(),
                {"-f", "lavfi", "-i", video.picture + joint + "size=" + video.size + ":rate=" + video.rate + length});
  }
  if (!video.sound.empty()) {
    if (video.loop_sound) args.insert(args.end(), {"-stream_loop", "-1"});
    args.insert(args.end(), {"-i", video.sound.string()});
  } else if (video.tone) {
    std::string sine = "sine=frequency=" + number(*video.tone);
    if (video.sample_rate > 0) sine += ":sample_rate=" + std::to_string(video.sample_rate);
    args.insert(args.end(), {"-f", "lavfi", "-i", sine + length});
  }
  if (has_picture && has_sound && video.sound_first) args.insert(args.end(), {"-map", "1:a", "-map", "0:v"});
  if (has_picture) {
    args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
    if (video.crf > 0) args.insert(args.end(), {"-crf", std::to_string(video.crf)});
  }
  if (has_sound) {
    args.insert(args.end(), {"-c:a", "aac"});
    if (video.channels > 0) args.insert(args.end(), {"-ac", std::to_string(video.channels)});
    if (has_picture) args.emplace_back("-shortest");
  }
  args.push_back(path.string());
  return args;
}

// Runs `program` with `args` to its end. Error: it did not start, or ended otherwise than with success.
inline base::Result<void> run_media_tool(const std::filesystem::path& program, const std::vector<std::string>& args) {
  core::Command command = core::hidden_command(program);
  command.args(args);
  auto done = core::run_captured(std::move(command));
  if (!done) return base::fail(program.string() + ": " + done.error());
  if (!done->status.success()) return base::fail(program.string() + " failed: " + done->stderr_text);
  return base::ok();
}

// Writes `video` to `path`, whose folder must exist.
inline base::Result<void> make_test_video(const std::filesystem::path& path, const TestVideo& video = {}) {
  if (!std::filesystem::exists(build_ffmpeg())) {
    return base::fail("the build's runtime folder has no ffmpeg: " + build_ffmpeg().string());
  }
  return run_media_tool(build_ffmpeg(), test_video_args(path, video));
}

// `text` read by espeak-ng into the WAV file `path`, at `words_per_minute` (0: espeak-ng's default).
inline base::Result<void> make_spoken_sound(const std::filesystem::path& path, const std::string& text,
                                            int words_per_minute = 0) {
  std::vector<std::string> args{"-v", "en", "-w", path.string()};
  if (words_per_minute > 0) args.insert(args.end(), {"-s", std::to_string(words_per_minute)});
  args.push_back(text);
  return run_media_tool("espeak-ng", args);
}

// What ffprobe reads in a file.
struct ProbedStream {
  std::string codec_type;  // "video", "audio"
  std::string codec_name;  // "h264", "aac"
  int width = 0;           // a picture's; 0 for sound
  int height = 0;
};
struct ProbedMedia {
  double duration_seconds = 0;
  std::vector<ProbedStream> streams;  // in the file's order
};

inline base::Result<ProbedMedia> probe_media(const std::filesystem::path& path) {
  core::Command command = core::hidden_command(build_ffprobe());
  command.args({"-v", "error", "-show_entries", "stream=codec_type,codec_name,width,height:format=duration", "-of",
                "json", path.string()});
  auto done = core::run_captured(std::move(command));
  if (!done) return base::fail("ffprobe: " + done.error());
  if (!done->status.success()) return base::fail("ffprobe failed: " + done->stderr_text);
  auto json = model::parse_json(done->stdout_text);
  if (!json) return base::fail("ffprobe answered no JSON: " + json.error());
  ProbedMedia media;
  if (const auto* format = json->find("format"); format != nullptr) {
    media.duration_seconds = std::strtod(format->text_of("duration").c_str(), nullptr);
  }
  if (const auto* streams = json->find("streams"); streams != nullptr && streams->is_array()) {
    for (const auto& stream : streams->as_array()) {
      ProbedStream probed{stream.text_of("codec_type"), stream.text_of("codec_name")};
      if (const auto* width = stream.find("width"); width != nullptr && width->is_integer()) {
        probed.width = static_cast<int>(width->as_signed());
      }
      if (const auto* height = stream.find("height"); height != nullptr && height->is_integer()) {
        probed.height = static_cast<int>(height->as_signed());
      }
      media.streams.push_back(std::move(probed));
    }
  }
  return media;
}

// <build>/test-media/`name`, made by `make` the first time it is asked for and then kept for every later test and
// benchmark. `make` writes the temporary path it is given (same ending as `name`, in the same folder), which is then
// renamed, so that processes running side by side never see half a file.
inline base::Result<std::filesystem::path> kept_media(
    const std::string& name, const std::function<base::Result<void>(const std::filesystem::path&)>& make) {
  const std::filesystem::path folder = std::filesystem::path(binary_dir()) / "test-media";
  const std::filesystem::path target = folder / name;
  if (std::filesystem::exists(target)) return target;
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  const std::filesystem::path temporary = folder / ("tmp-" + std::to_string(::getpid()) + "-" + name);
  if (auto made = make(temporary); !made) {
    std::filesystem::remove(temporary, error);
    return base::fail(name + ": " + made.error());
  }
  std::filesystem::rename(temporary, target, error);
  if (error) return base::fail(name + ": " + error.message());
  return target;
}

}  // namespace testing_support
