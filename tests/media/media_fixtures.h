// Media fixtures for the media tests, made with the media kit (support/media_kit.h) the first time a test asks for
// them, then kept in the build folder for the other tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/base64.h"
#include "core/process.h"
#include "core/script_store.h"
#include "media/thumbnails.h"
#include "support/checkout.h"
#include "support/media_kit.h"
#include "support/temp_dir.h"

namespace media_testing {

namespace fs = std::filesystem;

inline fs::path binary_dir() { return fs::path(testing_support::binary_dir()); }
using testing_support::build_ffmpeg;
using testing_support::build_ffprobe;

// Points the application's resource folder at the build folder, whose runtime/ holds ffmpeg, ffprobe, yt-dlp.
inline void use_build_runtime() {
  core::set_resource_dir_for_tests(binary_dir());
  ASSERT_TRUE(fs::exists(build_ffmpeg())) << "the build's runtime folder has no ffmpeg";
  ASSERT_TRUE(fs::exists(build_ffprobe())) << "the build's runtime folder has no ffprobe";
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
  fs::path tool = folder / name;
  std::ofstream(tool) << "#!/bin/sh\necho \"$@\" >> '" << starts.string() << "'\n"
                      << (hold.empty() ? "" : "read line < '" + hold.string() + "'\n") << "echo '" << name
                      << " stand-in: no video here' >&2\nexit 1\n";
  fs::permissions(tool, fs::perms(0755));
  return tool;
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
  using testing_support::make_test_video;
  using testing_support::TestVideo;
  const auto video = [](const TestVideo& spec) {
    return [spec](const fs::path& path) { return make_test_video(path, spec); };
  };
  std::function<base::Result<void>(const fs::path&)> make;
  if (name == "clip.mp4") {
    make = video({.seconds = 6, .size = "320x240", .rate = "30000/1001", .sample_rate = 48000, .channels = 2});
  } else if (name == "short.mp4") {
    make = video({.size = "160x120", .rate = "25", .sample_rate = 44100, .channels = 1});
  } else if (name == "no_audio.mp4") {
    make = video({.size = "160x120", .rate = "25", .tone = std::nullopt});
  } else if (name == "audio_only.m4a") {
    make = video({.picture = ""});
  } else if (name == "audio_first.mp4") {
    make = video({.size = "200x100", .rate = "25", .sample_rate = 22050, .sound_first = true});
  } else if (name == "rotated.mp4") {
    make = [](const fs::path& path) -> base::Result<void> {
      const fs::path source = path.parent_path() / ("source-" + path.filename().string());
      if (auto made = make_test_video(source, {.rate = "30", .tone = std::nullopt}); !made) return made;
      auto rotated = testing_support::run_media_tool(
          testing_support::build_ffmpeg(),
          {"-y", "-v", "error", "-i", source.string(), "-c", "copy", "-metadata:s:v:0", "rotate=90", path.string()});
      fs::remove(source);
      return rotated;
    };
  } else if (name == "speech.mp4") {
    make = [](const fs::path& path) -> base::Result<void> {
      const fs::path wav = path.parent_path() / (path.stem().string() + ".wav");
      auto made = testing_support::make_spoken_sound(wav, "Hello, this clip is imported by the media test.");
      if (made) {
        made = make_test_video(
            path, {.seconds = 0, .size = "320x240", .rate = "25", .picture = "color=c=navy", .sound = wav});
      }
      fs::remove(wav);
      return made;
    };
  } else if (name == "not_video.mp4") {
    make = [](const fs::path& path) -> base::Result<void> {
      testing_support::write_file(path, "This is a text file, not a video.\n");
      return base::ok();
    };
  } else if (name == "truncated.mp4") {
    make = [](const fs::path& path) -> base::Result<void> {
      const std::string bytes = testing_support::read_file(fixture("clip.mp4"));
      testing_support::write_file(path, bytes.substr(0, bytes.size() * 4 / 10));
      return base::ok();
    };
  } else {
    ADD_FAILURE() << "unknown fixture " << name;
    return {};
  }
  auto kept = testing_support::kept_media(name, make);
  EXPECT_TRUE(kept) << kept.error();
  return kept ? *kept : fs::path();
}

}  // namespace media_testing
