// A video path that names a device, FIFO or socket: the import's probe and thumbnail refuse it at once, before
// ffprobe or ffmpeg runs (either would wait on a pipe without end, or read a device for ever).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "media/probe.h"
#include "media/thumbnails.h"
#include "media_fixtures.h"
#include "support/bound_socket.h"
#include "support/temp_dir.h"

namespace media {
namespace {

namespace fs = std::filesystem;
using testing_support::BoundSocket;
using testing_support::TempDir;

TEST(SpecialFilesTest, ProbeAndThumbnailRefuseThemBeforeAnyToolRuns) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe.mp4").c_str(), 0600), 0);
  // The check has to follow links: judged by itself, the link would not be reported as a FIFO.
  fs::create_symlink(dir / "pipe.mp4", dir / "link-to-pipe.mp4");
  const BoundSocket socket(dir / "socket.mp4");
  ASSERT_TRUE(socket.bound());
  fs::copy_file(media_testing::fixture("short.mp4"), dir / "talk.mp4");
  fs::create_directories(dir / "folder.mp4");

  const fs::path probe_starts = dir / "ffprobe-starts";
  const fs::path thumbnail_starts = dir / "ffmpeg-starts";
  ProbeTools probe;
  const fs::path ffprobe = media_testing::stand_in_tool(dir.path(), "ffprobe", probe_starts);
  probe.find_ffprobe = [ffprobe] { return std::optional<fs::path>(ffprobe); };
  ThumbnailTools thumbnail;
  const fs::path ffmpeg = media_testing::stand_in_tool(dir.path(), "ffmpeg", thumbnail_starts);
  thumbnail.find_ffmpeg = [ffmpeg] { return std::optional<fs::path>(ffmpeg); };
  thumbnail.folder = dir / "thumbs";

  const struct {
    fs::path path;
    // The value drives both expectations below: the exact text and whether the start files may
    // exist.
    const char* refusal;  // none: the tools run and give their own answer
  } cases[] = {
      {dir / "pipe.mp4", "Failed to open video: not a regular file (FIFO)"},
      {dir / "link-to-pipe.mp4", "Failed to open video: not a regular file (FIFO)"},
      {dir / "socket.mp4", "Failed to open video: not a regular file (socket)"},
      {"/dev/null", "Failed to open video: not a regular file (device)"},
      {"/dev/zero", "Failed to open video: not a regular file (device)"},
      {dir / "talk.mp4", nullptr},
      {dir / "folder.mp4", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    std::error_code ignored;
    // The start files are shared by the cases, so each case clears them; otherwise a start noted
    // earlier would count against a later refusal.
    fs::remove(probe_starts, ignored);
    fs::remove(thumbnail_starts, ignored);
    const auto probed = detect_source(c.path.string(), probe);
    const auto pictured = extract_thumbnail(c.path.string(), thumbnail);
    ASSERT_FALSE(probed.ok());
    ASSERT_FALSE(pictured.ok());
    if (c.refusal != nullptr) {
      EXPECT_EQ(probed.error(), c.refusal);
      EXPECT_EQ(pictured.error(), c.refusal);
    } else {
      EXPECT_EQ(probed.error(), "ffprobe error: ffprobe stand-in: no video here\n");
      EXPECT_EQ(pictured.error(), kThumbnailMissing);
    }
    EXPECT_EQ(fs::exists(probe_starts), c.refusal == nullptr);
    EXPECT_EQ(fs::exists(thumbnail_starts), c.refusal == nullptr);
  }
}

}  // namespace
}  // namespace media
