#include "render/trim_frames.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>

#include "app/app.h"
#include "core/commands.h"
#include "core/lifecycle.h"
#include "core/runtime_tools.h"
#include "core/script_store.h"
#include "platform/env_store.h"
#include "projects/roots.h"
#include "render/clip_render.h"
#include "support/command_call.h"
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

// ---- A strip still running when the process ends ----
//
// The application's main returns while an asynchronous command may still run on its pool thread, and the process's
// end destroys the program's statics around it. The test below ends a process of its own in the same way, with a
// strip's ffmpeg held until every static that the end destroys is gone.

// What the ending process's last step needs: set in that process only, and trivially destructible, so that it is
// still there after the statics.
struct EndingStrip {
  bool armed = false;
  bool let_ffmpeg_go = false;  // else its running ffmpeg was ended before the process's end
  int answer = -1;             // the reading end of the strip's answer
  TempDir* folder = nullptr;   // the stand-ins and the project's cache; removed at the last step
};
EndingStrip g_ending;

// Runs at the very end of the process, after every destructor that exit() runs for the program's statics: lets the
// held ffmpeg go, waits for the strip's answer and writes what it was to standard error, for the test to read.
__attribute__((destructor)) void after_the_statics() {
  if (!g_ending.armed) return;
  const fs::path folder = g_ending.folder->path();
  if (g_ending.let_ffmpeg_go) {
    ::close(::open((folder / "go").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ::close(::open((folder / "release").c_str(), O_WRONLY | O_CLOEXEC));  // meets the ffmpeg waiting to read it
  }
  // An answer that never comes ends the wait (at a limit far past any strip's), and fails the test.
  std::string answer;
  const auto give_up = std::chrono::steady_clock::now() + testing_support::scaled(std::chrono::seconds(60));
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
    pollfd entry{g_ending.answer, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) == 0) {
      answer += " (no whole answer)";
      break;
    }
    char buffer[4096];
    const ssize_t got = ::read(g_ending.answer, buffer, sizeof buffer);
    if (got == 0 || (got < 0 && errno != EINTR)) break;
    if (got > 0) answer.append(buffer, static_cast<size_t>(got));
  }
  constexpr std::string_view kFrame = "data:image/jpeg;base64,";
  std::size_t frames = 0;
  for (auto at = answer.find(kFrame); at != std::string::npos; at = answer.find(kFrame, at + 1)) ++frames;
  const std::string runs = read_file(folder / "runs");
  const std::string line =
      "the strip answered " + answer.substr(0, answer.find(' ')) + " with " + std::to_string(frames) + " frames from " +
      std::to_string(std::count(runs.begin(), runs.end(), '\n')) + " ffmpeg runs: " + answer + "\n";
  (void)!::write(STDERR_FILENO, line.data(), line.size());
  delete g_ending.folder;
}

// Starts a strip of two frames through the dispatcher, as the interface does, waits for its first ffmpeg to run,
// and ends the process as the application's main does by returning; the end's clean-up first when asked.
[[noreturn]] void end_with_a_strip_running(bool end_cleanup_first) {
  auto* folder = new TempDir();
  // The bundled runtime's ffprobe, and a stand-in ffmpeg beside it that notes each run; the first one tells that it
  // runs, then waits to be let go (by a writer of the FIFO "release") unless "go" is there.
  const fs::path tools = *folder / "runtime" / "ffmpeg";
  fs::create_directories(tools);
  write_file(tools / "ffprobe", "#!/bin/sh\n");
  const auto at = [&](const char* name) { return "'" + (*folder / name).string() + "'"; };
  write_file(tools / "ffmpeg", "#!/bin/sh\necho run >> " + at("runs") + "\nif [ ! -e " + at("go") + " ]; then echo > " +
                                   at("started") + "; cat " + at("release") +
                                   " > /dev/null; fi\nfor last; do :; done\nprintf jpeg > \"$last\"\n");
  fs::permissions(tools / "ffprobe", fs::perms::owner_all);
  fs::permissions(tools / "ffmpeg", fs::perms::owner_all);
  for (const char* fifo : {"started", "release"}) {
    if (::mkfifo((*folder / fifo).c_str(), 0600) != 0) std::abort();
  }
  core::set_resource_dir_for_tests(folder->path());
  if (!projects::apply_active_project_cache((*folder / "project").string())) std::abort();
  core::register_commands(clip_render_commands());

  int answer[2];
  if (::pipe2(answer, O_CLOEXEC) != 0) std::abort();
  g_ending = {true, !end_cleanup_first, answer[0], folder};
  core::CommandCall call;
  call.name = "extract_trim_frames";
  call.args = testing_support::json_args(
      {{"filePath", std::string("/v/in.mp4")}, {"start", 0.0}, {"duration", 9.0}, {"count", 2}});
  call.caller = core::CallerKind::AppTopLevelPage;
  call.respond = [fd = answer[1]](const core::CommandAnswer& reply) {
    const std::string text = (reply.ok ? "ok " : "error ") + reply.text;
    (void)!::write(fd, text.data(), text.size());
    ::close(fd);
  };
  core::invoke_handler(std::move(call));

  const int started = ::open((*folder / "started").c_str(), O_RDONLY | O_CLOEXEC);  // the first ffmpeg runs
  char byte[16];
  while (::read(started, byte, sizeof byte) > 0) {}
  ::close(started);
  if (end_cleanup_first) {
    app::wire_lifecycle_hooks();
    core::run_exit_cleanup();
  }
  std::exit(0);
}

// A strip that runs on while the process ends (the person quit while the strip's frames were being fetched) ends
// quietly and soundly: once the end's clean-up has run, its running ffmpeg is ended and no other starts, and it
// answers the frames it has; one whose ffmpeg ends only after the statics are gone starts its next ffmpeg and
// answers every frame, never an exception (the environment its next ffmpeg gets outlives the statics).
TEST(TrimFrames, AStripRunningWhenTheProcessEndsAnswersSoundly) {
  // Each end in a process started afresh: a fork of this one would lack the thread that starts children.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char* what;
    bool end_cleanup_first;
    const char* said;
  } cases[] = {
      {"the end's clean-up ran first", true, "the strip answered ok with 0 frames from 1 ffmpeg runs: ok \\[\\]"},
      {"its ffmpeg ends after the statics", false, "the strip answered ok with 2 frames from 2 ffmpeg runs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(end_with_a_strip_running(c.end_cleanup_first), testing::ExitedWithCode(0), c.said);
  }
}

}  // namespace
}  // namespace render
