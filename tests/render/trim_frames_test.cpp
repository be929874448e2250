#include "render/trim_frames.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <fstream>
#include <future>
#include <sstream>

#include "core/runtime_tools.h"
#include "platform/env_store.h"
#include "projects/roots.h"
#include "support/eventually.h"
#include "support/media_kit.h"
#include "support/temp_dir.h"

namespace render {
namespace {

namespace fs = std::filesystem;
using testing_support::eventually;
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
  EXPECT_NE(
      calls.find("-y -ss 10.00 -i /v/in.mp4 -vframes 1 -q:v 8 -vf scale=80:-1 " + (cache / "trim_frames").string()),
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
  auto no_ffmpeg = extract_trim_frames("/v/in.mp4", 0, 10, 3,
                                       {[] { return std::optional<fs::path>(); }, [&] { return cache.path(); }});
  EXPECT_EQ(no_ffmpeg.error(), core::kVideoRuntimeIncomplete);
}

TEST(TrimFrames, RealFramesFromAShortVideoAndNoneFromAMissingOne) {
  TempDir media;
  const auto video = media / "span.mp4";
  const auto made = testing_support::make_test_video(video, {.seconds = 3, .tone = std::nullopt});
  ASSERT_TRUE(made) << made.error();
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

// A stand-in ffmpeg that notes its process id and then runs until it is ended; after end() none runs any more.
struct StuckFfmpeg {
  TempDir folder;
  fs::path program = folder / "ffmpeg";
  StuckFfmpeg() {
    write_file(program, "#!/bin/sh\n[ -e '" + (folder / "stop").string() + "' ] && exit 1\necho $$ >> '" +
                            (folder / "pids").string() + "'\nexec sleep 600\n");
    fs::permissions(program, fs::perms::owner_all);
  }
  std::vector<pid_t> pids() const {
    std::vector<pid_t> found;
    std::istringstream lines(read_file(folder / "pids"));
    for (pid_t pid = 0; lines >> pid;) found.push_back(pid);
    return found;
  }
  void end() const {
    write_file(folder / "stop", "");
    for (const auto pid : pids()) ::kill(pid, SIGKILL);
  }
};

// Ends the stand-ins when the test ends early, before it waits for the strips that run them.
struct StandInsEnded {
  std::vector<const StuckFfmpeg*> ffmpegs;
  ~StandInsEnded() {
    for (const auto* ffmpeg : ffmpegs) ffmpeg->end();
  }
};

bool gone(pid_t pid) { return ::kill(pid, 0) == -1 && errno == ESRCH; }

// Keeps the application's active project as it was before the test.
struct ActiveProjectKept {
  std::optional<std::string> before = platform::env_get(projects::kProjectCacheVariable);
  ~ActiveProjectKept() {
    if (before)
      platform::env_set(projects::kProjectCacheVariable, *before);
    else
      platform::env_unset(projects::kProjectCacheVariable);
  }
};

TEST(TrimFrames, LeavingTheProjectEndsItsStripAndOnlyIts) {
  ActiveProjectKept kept;
  TempDir projects_root;
  const fs::path left = projects_root / "left";
  const fs::path opened = projects_root / "opened";
  ASSERT_TRUE(projects::apply_active_project_cache(left.string()));
  StuckFfmpeg left_ffmpeg;
  StuckFfmpeg opened_ffmpeg;
  auto left_strip = std::async(std::launch::async, [&] {
    return extract_trim_frames("/v/in.mp4", 0, 9, 3, tools_for(left_ffmpeg.program, projects::project_cache_root()));
  });
  auto opened_strip = std::async(std::launch::async, [&] {
    return extract_trim_frames("/v/in.mp4", 0, 9, 3, tools_for(opened_ffmpeg.program, opened));
  });
  StandInsEnded ended{{&left_ffmpeg, &opened_ffmpeg}};
  ASSERT_TRUE(eventually([&] { return left_ffmpeg.pids().size() == 1 && opened_ffmpeg.pids().size() == 1; }));

  // Another project is opened: the strip of the one left ends, with no frame cut after the running one.
  ASSERT_TRUE(projects::apply_active_project_cache(opened.string()));
  ASSERT_EQ(left_strip.wait_for(testing_support::scaled(std::chrono::seconds(60))), std::future_status::ready)
      << "the strip of the project that was left still runs";
  auto frames = left_strip.get();
  ASSERT_TRUE(frames) << frames.error();
  EXPECT_TRUE(frames->empty());
  EXPECT_EQ(left_ffmpeg.pids().size(), 1u) << "no further ffmpeg after the project was left";
  EXPECT_TRUE(eventually([&] { return gone(left_ffmpeg.pids().front()); }));

  // The open project's strip runs on until that project is closed in its turn.
  EXPECT_EQ(opened_strip.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  EXPECT_FALSE(gone(opened_ffmpeg.pids().front()));
  ASSERT_TRUE(projects::apply_active_project_cache(opened.string()));  // the same project again leaves nothing
  EXPECT_FALSE(gone(opened_ffmpeg.pids().front()));
  ASSERT_TRUE(projects::apply_active_project_cache(""));
  ASSERT_EQ(opened_strip.wait_for(testing_support::scaled(std::chrono::seconds(60))), std::future_status::ready);
  EXPECT_EQ(opened_ffmpeg.pids().size(), 1u);
  EXPECT_TRUE(eventually([&] { return gone(opened_ffmpeg.pids().front()); }));
}

}  // namespace
}  // namespace render
