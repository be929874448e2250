/*
 * Checks how ffprobe output becomes the video details shown to the user, first through the parsing
 * rules on their own and then through whole probes of files on disk. The rule tests feed text and
 * a hand-built FfprobeOutput to the helpers, so they start no process. The ProbeTest cases select
 * the build's runtime in SetUp and call detect_source, which gives either the details or an error
 * text. A ProbeTools value swaps the ffprobe finder or the time limit where a test needs a missing
 * or hanging tool.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "media/probe.h"
#include "media_fixtures.h"
#include "support/checkout.h"
#include "support/temp_dir.h"

namespace media {
namespace {

namespace fs = std::filesystem;
using media_testing::fixture;

// Rates come out rounded to two decimals: 24000/1001 is 23.976 and reads as 23.98. A denominator
// that is not a number counts as 1 ("30/x" is 30), while a zero or negative one, or a second
// slash, makes the rate 0.
TEST(ProbeRulesTest, FrameRateFromFfprobeFractions) {
  const std::pair<const char*, double> cases[] = {
      {"30000/1001", 29.97}, {"25/1", 25}, {"0/0", 0}, {"30", 30},     {"30/x", 30}, {"1/2/3", 0},
      {"24000/1001", 23.98}, {"x/1", 0},   {"", 0},    {"-25/1", -25}, {"25/-1", 0},
  };
  // EXPECT_DOUBLE_EQ allows a difference of a few last bits, so an unrounded 29.97003 for
  // 30000/1001 would fail here.
  for (const auto& [text, fps] : cases) EXPECT_DOUBLE_EQ(frame_rate_from(text), fps) << text;
}

// Seconds are rounded before they are split into units. So 59.6 becomes 60 and reads "1m 0s", and
// 3599.7 carries through to "1h 0m 0s"; splitting first could show 60 seconds. Negative lengths
// read as zero.
TEST(ProbeRulesTest, DurationDisplayAndFileSize) {
  const std::pair<double, const char*> durations[] = {
      {3725.4, "1h 2m 5s"}, {59.4, "0m 59s"},     {60, "1m 0s"}, {0, "0m 0s"},
      {59.6, "1m 0s"},      {3599.7, "1h 0m 0s"}, {-5, "0m 0s"}, {7322, "2h 2m 2s"},
  };
  for (const auto& [seconds, text] : durations) EXPECT_EQ(duration_display(seconds), text) << seconds;

  // A megabyte is 1048576 bytes here, shown to one decimal: 1200000 / 1048576 is 1.144 and reads
  // 1.1, while 1100000 gives 1.049 and reads 1.0.
  EXPECT_DOUBLE_EQ(file_size_mb("1048576"), 1.0);
  EXPECT_DOUBLE_EQ(file_size_mb("1100000"), 1.0);
  EXPECT_DOUBLE_EQ(file_size_mb("1200000"), 1.1);
  EXPECT_DOUBLE_EQ(file_size_mb("abc"), 0.0);
}

// A trailing slash or "/." is skipped to reach the name before it, but ".." is not resolved: it
// has no name of its own and gives "Unknown", as the root and the empty path do.
TEST(ProbeRulesTest, FileNameIsTheLastComponent) {
  const std::pair<const char*, const char*> cases[] = {
      {"/videos/a.mp4", "a.mp4"},
      {"a.mp4", "a.mp4"},
      {"/videos/dir/", "dir"},
      {"/videos/a.mp4/.", "a.mp4"},
      {"/", "Unknown"},
      {"/videos/..", "Unknown"},
      {"", "Unknown"},
      {".", "Unknown"},
      {"/home/me/my clip é.mp4", "my clip é.mp4"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(file_name_of(path), name) << path;
}

// Sets the type alone and leaves the other members at their defaults, so a test can show what a
// stream with missing details turns into.
model::FfprobeStream stream(std::string type) {
  model::FfprobeStream s;
  s.codec_type = std::move(type);
  return s;
}

TEST(ProbeRulesTest, CondensesStreamsIntoTheReply) {
  model::FfprobeOutput probe;
  auto audio = stream("audio");
  audio.codec_name = "aac";
  audio.channels = 2;
  audio.sample_rate = "48000";
  auto video = stream("video");
  video.codec_name = "h264";
  video.width = 1920;
  video.height = 1080;
  video.r_frame_rate = "30000/1001";
  // The order matters: a data stream comes first and audio precedes video, so picking by position
  // would fail. The bare audio stream at the end would give the codec "none" if the last audio
  // stream won over the first.
  probe.streams = {stream("data"), audio, video, stream("audio")};
  probe.format.duration = "3725.4";
  probe.format.size = "1200000";
  auto info = video_info_from_probe(probe, "/v/a.mp4");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->width, 1920u);
  EXPECT_EQ(info->height, 1080u);
  EXPECT_DOUBLE_EQ(info->fps, 29.97);
  EXPECT_EQ(info->duration_display, "1h 2m 5s");
  EXPECT_EQ(info->codec, "h264");
  EXPECT_EQ(info->audio_codec, "aac");
  EXPECT_EQ(info->audio_channels, 2u);
  EXPECT_EQ(info->audio_sample_rate, 48000u);
  EXPECT_DOUBLE_EQ(info->file_size_mb, 1.1);
  EXPECT_EQ(info->file_name, "a.mp4");

  // An audio stream without a codec name keeps its layout; a fractional sample rate reads as 0.
  probe.streams = {video, stream("audio")};
  probe.streams[1].channels = 1;
  probe.streams[1].sample_rate = "44100.0";
  probe.format = {};
  info = video_info_from_probe(probe, "/v/a.mp4");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->audio_codec, "none");
  EXPECT_EQ(info->audio_channels, 1u);
  EXPECT_EQ(info->audio_sample_rate, 0u);
  EXPECT_EQ(info->duration_secs, 0.0);
  EXPECT_EQ(info->duration_display, "0m 0s");

  probe.streams = {stream("audio")};
  EXPECT_EQ(video_info_from_probe(probe, "/v/a.mp4").error(), kNoVideoStream);
}

// Stderr is passed on untouched, spaces and newline included. Stderr that is blank counts as
// absent, and stdout then takes its place, cut to 500 characters.
TEST(ProbeRulesTest, FailureDetailPrefersStderrThenStdoutThenStatus) {
  core::ExitStatus one;
  one.code = 1;
  EXPECT_EQ(ffprobe_failure_detail(one, "ignored", "  bad input \n", "/a"), "  bad input \n");
  const std::string long_out(800, 'x');
  EXPECT_EQ(ffprobe_failure_detail(one, long_out, " \n", "/a"), "ffprobe stdout: " + std::string(500, 'x'));
  EXPECT_EQ(ffprobe_failure_detail(one, "", "", "/a"),
            "ffprobe exited with status exit code: 1 and no output. "
            "File path: /a");
  core::ExitStatus high;
  // The cast yields a negative int; the text must still show the eight hex digits of the unsigned
  // value, not a negative decimal number.
  high.code = static_cast<int>(0xC0000005u);
  EXPECT_EQ(exit_status_text(high), "exit code: 0xc0000005");
}

class ProbeTest : public ::testing::Test {
 protected:
  void SetUp() override { media_testing::use_build_runtime(); }
};

TEST_F(ProbeTest, ProbesTheFixtureTable) {
  struct Case {
    std::string fixture;
    unsigned width, height;
    double fps;
    const char* codec;
    const char* audio_codec;
    unsigned channels, sample_rate;
  } cases[] = {
      {"clip.mp4", 320, 240, 29.97, "h264", "aac", 2, 48000},
      {"short.mp4", 160, 120, 25, "h264", "aac", 1, 44100},
      {"no_audio.mp4", 160, 120, 25, "h264", "none", 0, 0},
      {"audio_first.mp4", 200, 100, 25, "h264", "aac", 1, 22050},
      {"rotated.mp4", 320, 180, 30, "h264", "none", 0, 0},  // the stored picture; the player rotates it
      {"speech.mp4", 320, 240, 25, "h264", "aac", 1, 22050},
  };
  for (const auto& c : cases) {
    const fs::path path = fixture(c.fixture);
    auto info = detect_source(path.string());
    ASSERT_TRUE(info) << c.fixture << ": " << info.error();
    EXPECT_EQ(info->width, c.width) << c.fixture;
    EXPECT_EQ(info->height, c.height) << c.fixture;
    EXPECT_DOUBLE_EQ(info->fps, c.fps) << c.fixture;
    EXPECT_EQ(info->codec, c.codec) << c.fixture;
    EXPECT_EQ(info->audio_codec, c.audio_codec) << c.fixture;
    EXPECT_EQ(info->audio_channels, c.channels) << c.fixture;
    EXPECT_EQ(info->audio_sample_rate, c.sample_rate) << c.fixture;
    // The length is checked against a lower bound, not per clip, so the table needs no exact
    // duration for each fixture.
    EXPECT_GT(info->duration_secs, 1.5) << c.fixture;
    EXPECT_EQ(info->file_name, c.fixture);
    EXPECT_EQ(info->file_path, path.string());
  }
}

TEST_F(ProbeTest, BadInputGetsItsOwnError) {
  const std::string missing = (fs::path(testing_support::binary_dir()) / "test-media" / "missing.mp4").string();
  EXPECT_EQ(detect_source(missing).error(), "Source file not found at: " + missing);
  EXPECT_EQ(detect_source(fixture("audio_only.m4a").string()).error(), kNoVideoStream);

  const auto text = detect_source(fixture("not_video.mp4").string());
  ASSERT_FALSE(text);
  // rfind with position 0 can match at the very start alone, so this is a prefix test; the wording
  // after it comes from ffprobe and is checked by a search.
  EXPECT_EQ(text.error().rfind("ffprobe error: ", 0), 0u) << text.error();
  EXPECT_NE(text.error().find("Invalid data found"), std::string::npos) << text.error();

  const auto truncated = detect_source(fixture("truncated.mp4").string());
  ASSERT_FALSE(truncated);
  EXPECT_NE(truncated.error().find("moov atom not found"), std::string::npos) << truncated.error();

  // A folder passes the existence check and fails in ffprobe.
  EXPECT_EQ(detect_source(fixture("clip.mp4").parent_path().string()).error().rfind("ffprobe error: ", 0), 0u);

  // A missing ffprobe is reported before a missing file.
  ProbeTools none;
  none.find_ffprobe = [] { return std::optional<fs::path>(); };
  // Both things are wrong in this call, the tool and the file, so the error that comes back shows
  // which check runs first.
  EXPECT_EQ(detect_source(missing, none).error(), kFfprobeNotFound);
}

TEST_F(ProbeTest, PathsWithSpacesLettersAndLeadingDashes) {
  testing_support::TempDir dir;
  const fs::path odd = dir / "my clip été 日本.mp4";
  fs::copy_file(fixture("short.mp4"), odd);
  auto info = detect_source(odd.string());
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->file_name, "my clip été 日本.mp4");

  // A relative name that looks like an option or a protocol is still read as a file.
  fs::copy_file(fixture("short.mp4"), dir / "-version.mp4");
  fs::copy_file(fixture("short.mp4"), dir / "a:b.mp4");
  // The working directory belongs to the whole process. It is restored before the assertions,
  // because a failed ASSERT returns at once and would leave later tests in a folder that TempDir
  // is about to remove.
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());
  auto dashed = detect_source("-version.mp4");
  // Without protection ffprobe would take "a:" for a protocol prefix, just as it would take the
  // leading dash of the other name for an option.
  auto colon = detect_source("a:b.mp4");
  fs::current_path(before);
  ASSERT_TRUE(dashed) << dashed.error();
  EXPECT_EQ(dashed->width, 160u);
  ASSERT_TRUE(colon) << colon.error();
  EXPECT_EQ(colon->file_name, "a:b.mp4");
}

TEST_F(ProbeTest, StuckProbeEndsAtItsTimeLimit) {
  testing_support::TempDir dir;
  const fs::path hold = dir / "never-written";
  ASSERT_EQ(::mkfifo(hold.c_str(), 0600), 0);  // the stand-in waits for a writer that never comes
  const fs::path stuck = media_testing::stand_in_tool(dir.path(), "ffprobe", dir / "starts", hold);
  // Starts from the default tools so that the finder and the time limit are the two settings that
  // differ from a normal probe.
  ProbeTools tools = default_probe_tools();
  tools.find_ffprobe = [stuck] { return std::optional<fs::path>(stuck); };
  tools.time_limit = std::chrono::milliseconds(300);
  const auto result = detect_source(fixture("short.mp4").string(), tools);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().rfind("ffprobe error: ffprobe did not finish within", 0), 0u) << result.error();
}

}  // namespace
}  // namespace media
