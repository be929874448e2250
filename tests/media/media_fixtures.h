// Media fixtures for the media tests, made with the runtime folder's ffmpeg (lavfi sources) and espeak-ng the
// first time a test asks for them, then kept in the build folder for the other tests (each made under a
// unique temporary name and renamed, so parallel test processes never see half a file).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/base64.h"
#include "core/process.h"
#include "core/script_store.h"
#include "media/thumbnails.h"
#include "support/checkout.h"

namespace media_testing {

namespace fs = std::filesystem;

inline fs::path binary_dir() { return fs::path(testing_support::binary_dir()); }
inline fs::path runtime_ffmpeg() { return binary_dir() / "runtime" / "ffmpeg" / "ffmpeg"; }
inline fs::path runtime_ffprobe() { return binary_dir() / "runtime" / "ffmpeg" / "ffprobe"; }

// Points the application's resource folder at the build folder, whose runtime/ holds ffmpeg, ffprobe, yt-dlp.
inline void use_build_runtime() {
  core::set_resource_dir_for_tests(binary_dir());
  ASSERT_TRUE(fs::exists(runtime_ffmpeg())) << "the build's runtime folder has no ffmpeg";
  ASSERT_TRUE(fs::exists(runtime_ffprobe())) << "the build's runtime folder has no ffprobe";
}

// Where extract_thumbnail leaves the picture of `video` in the tools' `folder`: thumb_{key}.jpg.
inline fs::path thumbnail_file(const fs::path& folder, const fs::path& video) {
  return folder / ("thumb_" + std::to_string(media::thumbnail_key(video.string())) + ".jpg");
}

// What extract_thumbnail answers for the picture `jpeg`: "data:image/jpeg;base64,...".
inline std::string jpeg_data_url(std::string_view jpeg) {
  return std::string(media::kJpegDataUrlPrefix) + base::base64_encode(jpeg);
}

// A stand-in for a tool at `folder`/`name`: notes each start as a line in `starts`, then, when `hold` is given,
// waits for a writer of that FIFO (one that opens and closes it lets the tool go on), and ends with code 1 and an
// error line.
inline fs::path stand_in_tool(const fs::path& folder, const std::string& name, const fs::path& starts,
                              const fs::path& hold = {}) {
  const fs::path tool = folder / name;
  std::ofstream(tool) << "#!/bin/sh\necho \"$@\" >> '" << starts.string() << "'\n"
                      << (hold.empty() ? "" : "read line < '" + hold.string() + "'\n") << "echo '" << name
                      << " stand-in: no video here' >&2\nexit 1\n";
  fs::permissions(tool, fs::perms(0755));
  return tool;
}

inline void run_or_fail(const fs::path& program, const std::vector<std::string>& args) {
  core::Command command(program);
  command.args(args);
  auto output = core::run_captured(std::move(command));
  ASSERT_TRUE(output) << program << ": " << output.error();
  ASSERT_TRUE(output->status.success()) << program << " failed: " << output->stderr_text;
}

inline const std::vector<std::string>& lavfi_clip(const std::string& size, const std::string& rate, int seconds) {
  static thread_local std::vector<std::string> args;
  args = {"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=" + rate + ":duration=" + std::to_string(seconds)};
  return args;
}

// Makes the named fixture when it is missing and returns its path. Names:
//   clip.mp4          6 s, 320x240 at 30000/1001, AAC stereo 48 kHz
//   short.mp4         2 s, 160x120 at 25, AAC mono 44.1 kHz
//   no_audio.mp4      2 s, video only
//   audio_only.m4a    2 s, AAC only
//   audio_first.mp4   2 s, the audio stream before the video stream
//   rotated.mp4       2 s, 320x180 stored, shown rotated by 90 degrees (a phone clip)
//   speech.mp4        a spoken sentence (espeak-ng) over a plain picture
//   not_video.mp4     a text file
//   truncated.mp4     the first 40 % of clip.mp4
inline fs::path fixture(const std::string& name) {
  const fs::path folder = binary_dir() / "test-media";
  const fs::path target = folder / name;
  if (fs::exists(target)) return target;
  fs::create_directories(folder);
  const fs::path ffmpeg = runtime_ffmpeg();
  const std::string temporary_name = "tmp-" + std::to_string(::getpid()) + "-" + name;
  const fs::path temporary = folder / temporary_name;
  auto encode = [&](std::vector<std::string> inputs, std::vector<std::string> options) {
    std::vector<std::string> args{"-y", "-v", "error"};
    args.insert(args.end(), inputs.begin(), inputs.end());
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"-f", name.ends_with(".m4a") ? "ipod" : "mp4", temporary.string()});
    run_or_fail(ffmpeg, args);
  };
  const std::vector<std::string> video_codec{"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"};
  auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  if (name == "clip.mp4") {
    auto inputs = lavfi_clip("320x240", "30000/1001", 6);
    inputs.insert(inputs.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=6"});
    encode(inputs, with(video_codec, {"-c:a", "aac", "-ac", "2", "-shortest"}));
  } else if (name == "short.mp4") {
    auto inputs = lavfi_clip("160x120", "25", 2);
    inputs.insert(inputs.end(), {"-f", "lavfi", "-i", "sine=sample_rate=44100:duration=2"});
    encode(inputs, with(video_codec, {"-c:a", "aac", "-ac", "1", "-shortest"}));
  } else if (name == "no_audio.mp4") {
    encode(lavfi_clip("160x120", "25", 2), video_codec);
  } else if (name == "audio_only.m4a") {
    encode({"-f", "lavfi", "-i", "sine=duration=2"}, {"-c:a", "aac"});
  } else if (name == "audio_first.mp4") {
    auto inputs = lavfi_clip("200x100", "25", 2);
    inputs.insert(inputs.end(), {"-f", "lavfi", "-i", "sine=sample_rate=22050:duration=2"});
    encode(inputs, with(video_codec, {"-map", "1:a", "-map", "0:v", "-c:a", "aac", "-shortest"}));
  } else if (name == "rotated.mp4") {
    const fs::path source = folder / ("tmp-" + std::to_string(::getpid()) + "-rot-src.mp4");
    run_or_fail(ffmpeg, {"-y", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30:duration=2", "-c:v",
                         "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", source.string()});
    run_or_fail(ffmpeg, {"-y", "-v", "error", "-i", source.string(), "-c", "copy", "-metadata:s:v:0", "rotate=90", "-f",
                         "mp4", temporary.string()});
    fs::remove(source);
  } else if (name == "speech.mp4") {
    const fs::path wav = folder / ("tmp-" + std::to_string(::getpid()) + "-speech.wav");
    run_or_fail("/usr/bin/espeak-ng", {"-w", wav.string(), "Hello, this clip is imported by the media test."});
    encode({"-f", "lavfi", "-i", "color=c=navy:size=320x240:rate=25", "-i", wav.string()},
           with(video_codec, {"-c:a", "aac", "-shortest"}));
    fs::remove(wav);
  } else if (name == "not_video.mp4") {
    std::ofstream(temporary) << "This is a text file, not a video.\n";
  } else if (name == "truncated.mp4") {
    const fs::path whole = fixture("clip.mp4");
    std::ifstream in(whole, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream(temporary, std::ios::binary) << bytes.substr(0, bytes.size() * 4 / 10);
  } else {
    ADD_FAILURE() << "unknown fixture " << name;
    return target;
  }
  fs::rename(temporary, target);
  return target;
}

}  // namespace media_testing
