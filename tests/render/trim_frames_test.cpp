#include "render/trim_frames.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/runtime_tools.h"
#include "support/temp_dir.h"

namespace render {
namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

TEST(TrimFrames, FrameTimesSpreadOverTheSpanWithTwoDecimals) {
  struct Case {
    double start, duration;
    std::uint64_t count;
    std::vector<std::string> times;
  };
  const std::vector<Case> cases = {
      {10, 8, 4, {"10.00", "12.00", "14.00", "16.00"}},
      {0, 10, 3, {"0.00", "3.33", "6.67"}},
      {5.5, 99, 1, {"5.50"}},
      {7, 0, 3, {"7.00", "7.00", "7.00"}},
      {0.004, 1, 2, {"0.00", "0.50"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> times;
    for (std::uint64_t i = 0; i < c.count; ++i) times.push_back(trim_frame_time(c.start, c.duration, c.count, i));
    EXPECT_EQ(times, c.times) << c.start << " " << c.duration << " " << c.count;
  }
}

// A stand-in ffmpeg that records each command line and writes a small file as the frame.
struct RecordingFfmpeg {
  TempDir folder;
  fs::path program = folder / "ffmpeg";
  RecordingFfmpeg() {
    write_file(program, "#!/bin/sh\necho \"$@\" >> '" + (folder / "calls").string() +
                            "'\nfor last; do :; done\nprintf 'jpeg' > \"$last\"\n");
    fs::permissions(program, fs::perms::owner_all);
  }
  std::string calls() const { return read_file(folder / "calls"); }
};

TrimFrameTools tools_for(const fs::path& ffmpeg, const fs::path& cache) {
  return {[ffmpeg] { return std::optional<fs::path>(ffmpeg); }, [cache] { return cache; }};
}

TEST(TrimFrames, CommandLinesAndRepliesInFrameOrder) {
  RecordingFfmpeg ffmpeg;
  TempDir cache;
  auto frames = extract_trim_frames("/v/in.mp4", 10, 8, 2, tools_for(ffmpeg.program, cache.path()));
  ASSERT_TRUE(frames) << frames.error();
  EXPECT_EQ(*frames, (std::vector<std::string>{"data:image/jpeg;base64,anBlZw==", "data:image/jpeg;base64,anBlZw=="}));
  const auto calls = ffmpeg.calls();
  EXPECT_NE(calls.find("-y -ss 10.00 -i /v/in.mp4 -vframes 1 -q:v 8 -vf scale=80:-1 " +
                       (cache / "trim_frames").string()),
            std::string::npos)
      << calls;
  EXPECT_NE(calls.find("-y -ss 14.00 -i /v/in.mp4"), std::string::npos);
  EXPECT_NE(calls.find("/frame_1.jpg\n"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(cache / "trim_frames")) << "each call removes its own folder";
}

TEST(TrimFrames, CountsAreBoundedAndZeroStartsNothing) {
  RecordingFfmpeg ffmpeg;
  TempDir cache;
  auto none = extract_trim_frames("/v/in.mp4", 0, 10, 0, tools_for(ffmpeg.program, cache.path()));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  auto too_many = extract_trim_frames("/v/in.mp4", 0, 10, 101, tools_for(ffmpeg.program, cache.path()));
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error(), "Frame count 101 is out of range (at most 100)");
  EXPECT_FALSE(fs::exists(ffmpeg.folder / "calls"));
  auto no_ffmpeg = extract_trim_frames("/v/in.mp4", 0, 10, 3, {[] { return std::optional<fs::path>(); },
                                                                 [&] { return cache.path(); }});
  EXPECT_EQ(no_ffmpeg.error(), core::kVideoRuntimeIncomplete);
}

TEST(TrimFrames, RealFramesFromAShortVideoAndNoneFromAMissingOne) {
  TempDir media;
  const auto video = media / "span.mp4";
  ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i testsrc2=s=320x180:r=10:d=3 -pix_fmt yuv420p '" +
                         video.string() + "'")
                            .c_str()),
            0)
      << "ffmpeg is needed";
  TempDir cache;
  const auto tools = tools_for("ffmpeg", cache.path());
  auto frames = extract_trim_frames(video.string(), 1, 4, 4, tools);  // 1, 2, 3 and 4 s: the last two are past the end
  ASSERT_TRUE(frames) << frames.error();
  ASSERT_EQ(frames->size(), 2u);
  for (const auto& frame : *frames) {
    ASSERT_EQ(frame.rfind("data:image/jpeg;base64,/9j/", 0), 0u) << frame.substr(0, 40);
    EXPECT_EQ((frame.size() - std::string("data:image/jpeg;base64,").size()) % 4, 0u);
  }
  auto missing = extract_trim_frames((media / "gone.mp4").string(), 0, 3, 3, tools);
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->empty());
}

}  // namespace
}  // namespace render
