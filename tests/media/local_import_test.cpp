// The Import page's reading of a local file: each tool run is announced with its stage, an unchanged file is read
// once, and a changed one again. Stand-ins named ffprobe and ffmpeg count their runs and hand over to the build's
// real tools.
#include "media/local_import.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/events.h"
#include "core/native_events.h"
#include "media/probe.h"
#include "media/thumbnails.h"
#include "media_fixtures.h"
#include "support/command_call.h"
#include "support/declared_events.h"
#include "support/temp_dir.h"

namespace media {
namespace {

namespace fs = std::filesystem;
using media_testing::fixture;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// The stage events heard while it lives, as "stage file_path".
class StageLog {
 public:
  StageLog()
      : id_(core::listen_event(std::string(core::kLocalImportStageEvent), [this](const model::JsonValue& payload) {
          std::lock_guard lock(mutex_);
          heard_.push_back(payload.text_of("stage") + " " + payload.text_of("file_path"));
        })) {}
  ~StageLog() { core::unlisten_event(id_); }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(heard_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> heard_;  // guarded by mutex_
  std::uint64_t id_;
  testing_support::DeclaredEventCheck declared_;  // each stage event holds to its declaration
};

class LocalImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    media_testing::use_build_runtime();
    for (const auto& [name, real] :
         {std::pair{"ffprobe", media_testing::build_ffprobe()}, std::pair{"ffmpeg", media_testing::build_ffmpeg()}}) {
      const fs::path stand_in = dir_ / name;
      write_file(stand_in, "#!/bin/sh\necho " + std::string(name) + " >> '" + runs_.string() + "'\nexec '" +
                               real.string() + "' \"$@\"\n");
      fs::permissions(stand_in, fs::perms::owner_all);
    }
    probe_tools_.find_ffprobe = [this] { return std::optional<fs::path>(dir_ / "ffprobe"); };
    probe_tools_.memo = &probes_;
    thumbnail_tools_.find_ffmpeg = [this] { return std::optional<fs::path>(dir_ / "ffmpeg"); };
    thumbnail_tools_.folder = dir_ / "thumbs";
    thumbnail_tools_.memo = &pictures_;
  }
  int runs_of(const std::string& tool) const {
    std::ifstream in(runs_);
    int count = 0;
    for (std::string line; std::getline(in, line);) count += line == tool ? 1 : 0;
    return count;
  }
  std::string thumbnail_file_url(const fs::path& video) const {
    return media_testing::jpeg_data_url(read_file(media_testing::thumbnail_file(thumbnail_tools_.folder, video)));
  }

  TempDir dir_;
  fs::path runs_ = dir_ / "runs.log";
  ProbeMemo probes_{4};
  ThumbnailMemo pictures_{4};
  ProbeTools probe_tools_ = default_probe_tools();
  ThumbnailTools thumbnail_tools_ = default_thumbnail_tools();
};

TEST_F(LocalImportTest, EachToolRunIsAnnouncedAndAnUnchangedFileIsReadOnce) {
  const fs::path video = dir_ / "my talk.mp4";
  fs::copy_file(fixture("clip.mp4"), video);
  const fs::path other = dir_ / "other.mp4";
  struct Step {
    const char* what;
    std::function<void()> change;
    bool read;  // ffprobe and ffmpeg run, each announced; else both answers come from the memos
    unsigned width;
  };
  const Step steps[] = {
      {"the first import", [] {}, true, 320},
      {"back to the Import page, the file unchanged", [] {}, false, 320},
      {"and once more", [] {}, false, 320},
      {"the file touched", [&] { fs::last_write_time(video, fs::last_write_time(video) + std::chrono::seconds(2)); },
       true, 320},
      {"the file rewritten with another video",
       [&] { fs::copy_file(fixture("short.mp4"), video, fs::copy_options::overwrite_existing); }, true, 160},
      {"the unchanged rewrite read again", [] {}, false, 160},
      {"the file replaced by a copy with its size and time",
       [&] {
         fs::copy_file(video, other);
         fs::last_write_time(other, fs::last_write_time(video));
         fs::rename(other, video);
       },
       true, 160},
  };
  StageLog stages;
  std::string last_picture;
  for (const Step& step : steps) {
    step.change();
    const int ffprobe_runs = runs_of("ffprobe"), ffmpeg_runs = runs_of("ffmpeg");
    const auto info = detect_source(video.string(), probe_tools_);
    const auto picture = extract_thumbnail(video.string(), thumbnail_tools_);
    ASSERT_TRUE(info) << step.what << ": " << info.error();
    ASSERT_TRUE(picture) << step.what << ": " << picture.error();
    EXPECT_EQ(info->width, step.width) << step.what;
    EXPECT_EQ(info->file_path, video.string()) << step.what;
    EXPECT_EQ(runs_of("ffprobe") > ffprobe_runs, step.read) << step.what;
    EXPECT_EQ(runs_of("ffmpeg") > ffmpeg_runs, step.read) << step.what;
    const std::vector<std::string> announced =
        step.read ? std::vector<std::string>{"probing " + video.string(), "thumbnail " + video.string()}
                  : std::vector<std::string>{};
    EXPECT_EQ(stages.take(), announced) << step.what;
    if (step.read) {
      EXPECT_EQ(*picture, thumbnail_file_url(video)) << step.what;
    } else {
      EXPECT_EQ(*picture, last_picture) << step.what;
    }
    last_picture = *picture;
  }
}

// A failed probe is no answer to keep, and a picture that an earlier call left under the same name is the
// fallback of one call, not the file's picture: both are tried again next time.
TEST_F(LocalImportTest, FailuresAndLeftoverPicturesAreNotKept) {
  const fs::path text = dir_ / "notes.mp4";
  fs::copy_file(fixture("not_video.mp4"), text);
  fs::create_directories(thumbnail_tools_.folder);
  write_file(media_testing::thumbnail_file(thumbnail_tools_.folder, text), "\xFF\xD8 earlier picture");
  for (int round = 1; round <= 2; ++round) {
    EXPECT_EQ(detect_source(text.string(), probe_tools_).error().rfind("ffprobe error: ", 0), 0u);
    EXPECT_EQ(*extract_thumbnail(text.string(), thumbnail_tools_),
              media_testing::jpeg_data_url("\xFF\xD8 earlier picture"));
    EXPECT_EQ(runs_of("ffprobe"), round);
    EXPECT_EQ(runs_of("ffmpeg"), 2 * round);  // at 5 s, then at 1 s
  }
}

// The commands keep their answers: the page shown again for the same file hears no stage, a touched file is read
// anew.
TEST(LocalImportCommandsTest, TheImportCommandsReadAnUnchangedFileOnce) {
  media_testing::use_build_runtime();
  TempDir dir;
  const fs::path video = dir / "clip.mp4";
  fs::copy_file(fixture("short.mp4"), video);
  const model::JsonValue args = testing_support::json_args({{"filePath", video.string()}});
  StageLog stages;
  const std::vector<std::string> both{"probing " + video.string(), "thumbnail " + video.string()};
  const std::vector<std::string> none{};
  const std::pair<const char*, const std::vector<std::string>*> rounds[] = {
      {"first", &both}, {"again", &none}, {"touched", &both}, {"after the touch", &none}};
  std::string first_probe;
  for (const auto& [what, expected] : rounds) {
    if (std::string_view(what) == "touched") {
      fs::last_write_time(video, fs::last_write_time(video) + std::chrono::seconds(2));
    }
    const auto probe = testing_support::call_command("detect_source", args);
    const auto picture = testing_support::call_command("extract_thumbnail", args);
    ASSERT_TRUE(probe.ok) << what << ": " << probe.text;
    ASSERT_TRUE(picture.ok) << what << ": " << picture.text;
    if (first_probe.empty()) first_probe = probe.text;
    EXPECT_EQ(probe.text, first_probe) << what;
    EXPECT_EQ(stages.take(), *expected) << what;
  }
}

}  // namespace
}  // namespace media
