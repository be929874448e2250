#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "base/base64.h"
#include "core/runtime_tools.h"
#include "media/thumbnails.h"
#include "media_fixtures.h"
#include "support/temp_dir.h"

namespace media {
namespace {

namespace fs = std::filesystem;
using media_testing::fixture;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

class ThumbnailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    media_testing::use_build_runtime();
    tools_ = default_thumbnail_tools();
    tools_.folder = dir_ / "thumbs";
  }
  fs::path thumb_for(const fs::path& video) const { return media_testing::thumbnail_file(tools_.folder, video); }

  TempDir dir_;
  ThumbnailTools tools_;
};

TEST(ThumbnailKeyTest, CountsBytesAndTheirValues) {
  EXPECT_EQ(thumbnail_key("abc"), 297u);
  EXPECT_EQ(thumbnail_key(""), 0u);
  EXPECT_EQ(thumbnail_key("\xC3\xA9"), 2u + 0xC3 + 0xA9);
  EXPECT_EQ(thumbnail_folder().filename(), "reelvane-thumbnails");
}

TEST_F(ThumbnailTest, GrabsAFrameAsAJpegDataUrl) {
  for (const char* name : {"clip.mp4", "short.mp4", "rotated.mp4", "audio_first.mp4"}) {
    const fs::path video = fixture(name);
    auto url = extract_thumbnail(video.string(), tools_);
    ASSERT_TRUE(url) << name << ": " << url.error();
    const std::string jpeg = read_file(thumb_for(video));
    ASSERT_GT(jpeg.size(), 100u) << name;
    EXPECT_EQ(jpeg.substr(0, 2), "\xFF\xD8") << name;
    EXPECT_EQ(*url, media_testing::jpeg_data_url(jpeg)) << name;
  }
  struct stat info {};
  ASSERT_EQ(::stat(tools_.folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(ThumbnailTest, FailedRunsFallBackToAnEarlierPictureOrFail) {
  const fs::path bad = fixture("not_video.mp4");
  EXPECT_EQ(extract_thumbnail(bad.string(), tools_).error(), kThumbnailMissing);
  EXPECT_EQ(extract_thumbnail(fixture("audio_only.m4a").string(), tools_).error(), kThumbnailMissing);

  // A picture left under the same key by an earlier call is what the failed runs leave in place.
  write_file(thumb_for(bad), "\xFF\xD8 earlier picture");
  EXPECT_EQ(*extract_thumbnail(bad.string(), tools_), media_testing::jpeg_data_url("\xFF\xD8 earlier picture"));
}

TEST_F(ThumbnailTest, RefusesAThumbnailFolderThatIsNotPrivate) {
  const fs::path elsewhere = dir_ / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directory_symlink(elsewhere, tools_.folder);
  EXPECT_EQ(extract_thumbnail(fixture("clip.mp4").string(), tools_).error(), kThumbnailMissing);
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST_F(ThumbnailTest, APipeNamedLikeAVideoNeverHoldsTheCall) {
  const fs::path fifo = dir_ / "stuck.mp4";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  tools_.time_limit = std::chrono::milliseconds(300);  // a run on the pipe would be stuck: let it end soon
  // A FIFO is no video file: refused at once, never read.
  EXPECT_EQ(extract_thumbnail(fifo.string(), tools_).error(), "Failed to open video: not a regular file (FIFO)");
  EXPECT_EQ(video_base64(fifo.string()).error(), "Failed to open video: not a regular file (FIFO)");
}

TEST_F(ThumbnailTest, StuckRunsEndAtTheirTimeLimit) {
  const fs::path hold = dir_ / "never-written";
  ASSERT_EQ(::mkfifo(hold.c_str(), 0600), 0);  // the stand-in waits for a writer that never comes
  const fs::path starts = dir_ / "starts";
  const fs::path stuck = media_testing::stand_in_tool(dir_.path(), "ffmpeg", starts, hold);
  tools_.find_ffmpeg = [stuck] { return std::optional<fs::path>(stuck); };
  tools_.time_limit = std::chrono::milliseconds(300);
  EXPECT_EQ(extract_thumbnail(fixture("clip.mp4").string(), tools_).error(), kThumbnailMissing);
  const std::string runs = read_file(starts);
  EXPECT_EQ(std::count(runs.begin(), runs.end(), '\n'), 2) << runs;  // at 5 s, then at 1 s
}

TEST_F(ThumbnailTest, MissingFfmpegIsTheRuntimeIncompleteText) {
  tools_.find_ffmpeg = [] { return std::optional<fs::path>(); };
  EXPECT_EQ(extract_thumbnail(fixture("clip.mp4").string(), tools_).error(), core::kVideoRuntimeIncomplete);
}

TEST(PreviewTest, WholeFileAsMp4DataUrl) {
  TempDir dir;
  const std::string video = (dir / "v.mp4").string();
  write_file(video, "0123456789");
  EXPECT_EQ(*video_base64(video, 10), std::string(kMp4DataUrlPrefix) + base::base64_encode("0123456789"));
  EXPECT_EQ(video_base64(video, 9).error(), kPreviewTooLarge);

  write_file(video, "");
  EXPECT_EQ(*video_base64(video), "data:video/mp4;base64,");

  EXPECT_EQ(video_base64((dir / "missing.mp4").string()).error(),
            "Failed to open video: No such file or directory (os error 2)");
  // A folder opens, and its first read fails at once.
  fs::create_directory(dir / "folder.mp4");
  EXPECT_EQ(video_base64((dir / "folder.mp4").string()).error(), "Failed to read video: Is a directory (os error 21)");

  // The real limit: 500 MiB passes the size check, one byte more does not (sparse files, nothing read).
  const fs::path big = dir / "big.mp4";
  write_file(big, "");
  fs::resize_file(big, kPreviewSizeLimit + 1);
  EXPECT_EQ(video_base64(big.string()).error(), kPreviewTooLarge);

  // A real clip larger than one read step comes back byte for byte.
  const fs::path clip = media_testing::fixture("clip.mp4");
  const std::string bytes = read_file(clip);
  std::string large;
  while (large.size() < 7 * 1024 * 1024 + 1) large += bytes;
  write_file(big, large);
  EXPECT_EQ(*video_base64(big.string()), std::string(kMp4DataUrlPrefix) + base::base64_encode(large));
}

}  // namespace
}  // namespace media
