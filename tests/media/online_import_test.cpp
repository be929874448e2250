#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "core/events.h"
#include "core/jobs.h"
#include "core/runtime_tools.h"
#include "import_events.h"
#include "media/online_import.h"
#include "media/ytdlp_output.h"
#include "media_fixtures.h"
#include "model/json_reader.h"
#include "platform/env_store.h"
#include "support/checkout.h"
#include "support/eventually.h"
#include "support/loopback_http.h"
#include "support/proc_stat.h"
#include "support/temp_dir.h"

namespace media {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

const fs::path kFakeYtdlp = fs::path(testing_support::source_dir()) / "tests" / "fakes" / "yt-dlp";

// ---- Pure rules -----------------------------------------------------------------------------------------

TEST(YtdlpArgumentsTest, BuildsTheCommandLineInOrder) {
  YtdlpRunPlan plan;
  plan.ffmpeg = "/opt/rv/runtime/ffmpeg/ffmpeg";
  plan.download_folder = "/cache/online-video/twitch/1700000000000";
  plan.link = " -https://www.twitch.tv/videos/1 ";
  const std::vector<std::string> common{
      "--ignore-config",
      "--format",
      "best[height<=1080][protocol*=m3u8]/bv*[height<=1080]+ba[ext=m4a]/bv*[height<=1080]+ba/best[height<=1080]/best",
      "-S",
      "lang,res:1080,vbr,tbr,br",
      "--merge-output-format",
      "mp4",
      "--ffmpeg-location",
      "/opt/rv/runtime/ffmpeg/ffmpeg",
      "--no-playlist",
      "--match-filters",
      "!is_live",
      "--force-overwrites",
      "--no-continue",
      "--socket-timeout",
      "30",
      "--retries",
      "3",
      "--fragment-retries",
      "3",
      "--newline",
      "--no-quiet",
      "--progress",
      "--print",
      "after_move:reelvane_filepath=%(filepath)s",
      "--print",
      "before_dl:reelvane_title=%(title)s",
      "--print",
      "before_dl:reelvane_duration=%(duration)s",
      "--print",
      "before_dl:reelvane_audio_language=%(language)s",
      "-o",
      "/cache/online-video/twitch/1700000000000/%(title)s.%(ext)s",
      "--",
      " -https://www.twitch.tv/videos/1 "};
  EXPECT_EQ(ytdlp_arguments(plan), common);

  plan.js_runtime_arg = ytdlp_js_runtime_arg("/opt/rv/runtime/node/bin/node");
  plan.token_helper_args = *ytdlp_token_helper_args("/opt/rv/runtime/yt-dlp-plugins", "/opt/rv/runtime/bgutil-server");
  plan.bot_check_retry = true;
  std::vector<std::string> youtube{"--js-runtimes",
                                   "node:/opt/rv/runtime/node/bin/node",
                                   "--no-plugin-dirs",
                                   "--plugin-dirs",
                                   "/opt/rv/runtime/yt-dlp-plugins",
                                   "--extractor-args",
                                   "youtubepot-bgutilscript:server_home=/opt/rv/runtime/bgutil-server",
                                   "--extractor-args",
                                   "youtube:player_client=mweb,android_vr,web_embedded"};
  youtube.insert(youtube.end(), common.begin(), common.end());
  EXPECT_EQ(ytdlp_arguments(plan), youtube);

  EXPECT_FALSE(ytdlp_token_helper_args("/p", "/opt/a;b/bgutil-server"));
  EXPECT_FALSE(ytdlp_token_helper_args("/p", "/opt/a,b/bgutil-server"));
  EXPECT_EQ(ytdlp_output_template("/home/me/100% real"), "/home/me/100%% real/%(title)s.%(ext)s");
  EXPECT_EQ(ytdlp_output_template(fs::path(std::string("/bad\xFF"))), "");
}

TEST(WatchdogTest, VerdictsInTheirOrder) {
  const WatchdogLimits limits;
  struct Case {
    std::chrono::milliseconds elapsed, inactive;
    bool reading;
    std::optional<ImportWatchdogStop> verdict;
  } cases[] = {
      {10s, 179s, true, std::nullopt},
      {10s, 180s, true, ImportWatchdogStop::MetadataStalled},
      {10s, 180s, false, std::nullopt},
      {10s, 479s, false, std::nullopt},
      {10s, 480s, false, ImportWatchdogStop::Stalled},
      {10s, 480s, true, ImportWatchdogStop::MetadataStalled},
      {7199s, 0s, false, std::nullopt},
      {7200s, 0s, false, ImportWatchdogStop::Total},
      {7200s, 500s, true, ImportWatchdogStop::Total},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(watchdog_verdict(c.elapsed, c.inactive, c.reading, limits), c.verdict)
        << c.elapsed.count() << " " << c.inactive.count() << " " << c.reading;
  }
}

TEST(DownloadedFileTest, NewestLargeEnoughVideoWins) {
  TempDir dir;
  const auto start = std::chrono::system_clock::now();
  auto put = [&](const char* name, size_t bytes, int age_seconds) {
    write_file(dir / name, std::string(bytes, 'v'));
    fs::last_write_time(dir / name, fs::file_time_type::clock::now() - std::chrono::seconds(age_seconds));
  };
  put("small.mp4", 900'000, 0);
  put("notes.txt", 2'000'000, 0);
  put("older.mkv", 1'000'000, 20);
  EXPECT_EQ(newest_downloaded_video(dir.path(), start), dir / "older.mkv");
  put("CAPITALS.MP4", 1'500'000, 10);
  EXPECT_EQ(newest_downloaded_video(dir.path(), start), dir / "CAPITALS.MP4");
  put("video.mp4.part", 5'000'000, 0);
  EXPECT_EQ(newest_downloaded_video(dir.path(), start), dir / "CAPITALS.MP4");
  // Files that were there long before the import started are not its download.
  EXPECT_FALSE(newest_downloaded_video(dir.path(), start + std::chrono::minutes(2)));
  EXPECT_FALSE(newest_downloaded_video(dir / "missing", start));
}

// ---- The driver with the scripted yt-dlp ----------------------------------------------------------------

using EventLog = media_testing::ImportEventLog;

// SIGKILL is delivered asynchronously: wait for a killed process to be gone, without a fixed sleep.
bool gone_soon(std::uint32_t pid) {
  return testing_support::eventually([pid] { return !testing_support::alive(pid); });
}

size_t count(const std::string& text, std::string_view part) {
  size_t found = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
  return found;
}

class FakeImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    media_testing::use_build_runtime();
    scenario_ = dir_ / "scenario.json";
    platform::env_set("REELVANE_FAKE_YTDLP_SCENARIO", scenario_.string());
    base::set_session_log_path(dir_ / "session.log");
    tools_ = default_import_tools();
    tools_.find_ytdlp = [] { return std::optional<fs::path>(kFakeYtdlp); };
    tools_.cache_root = [this]() -> base::Result<fs::path> { return dir_ / "cache"; };
    tools_.resolve_resource = [this](std::string_view name) -> base::Result<fs::path> {
      const fs::path path = dir_ / "app" / std::string(name);
      if (!fs::exists(path)) return base::fail("resource not found: " + std::string(name));
      return path;
    };
    tools_.limits.period = 20ms;
    tools_.limits.output_wait = 2s;
  }
  void TearDown() override {
    base::clear_session_log_path();
    platform::env_unset("REELVANE_FAKE_YTDLP_SCENARIO");
  }

  void scenario(const std::string& attempts_json) { write_file(scenario_, "{\"attempts\": " + attempts_json + "}"); }
  std::vector<std::vector<std::string>> runs() const {
    std::vector<std::vector<std::string>> result;
    std::istringstream lines(read_file(fs::path(scenario_.string() + ".argv")));
    for (std::string line; std::getline(lines, line);) {
      auto value = model::parse_json(line);
      std::vector<std::string> args;
      for (const auto& item : value->as_array()) args.push_back(item.as_string());
      result.push_back(args);
    }
    return result;
  }
  std::vector<std::uint32_t> children() const {
    std::vector<std::uint32_t> pids;
    std::istringstream lines(read_file(fs::path(scenario_.string() + ".children")));
    for (std::string line; std::getline(lines, line);) pids.push_back(static_cast<std::uint32_t>(std::stoul(line)));
    return pids;
  }
  std::string log() const { return read_file(dir_ / "session.log"); }
  static void put(const fs::path& path) {
    fs::create_directories(path.parent_path());
    write_file(path, "");
  }
  void install_youtube_helpers(const std::string& home_name = "bgutil-server") {
    put(dir_ / "app/runtime/node/bin/node");
    fs::create_directories(dir_ / "app/runtime/yt-dlp-plugins");
    put(dir_ / "app/runtime" / home_name / "build/generate_once.js");
    if (home_name != "bgutil-server") {
      tools_.resolve_resource = [this, home_name, base = tools_.resolve_resource](std::string_view name) {
        if (name == kTokenHelperResource) return base::Result<fs::path>(dir_ / "app/runtime" / home_name);
        return base(name);
      };
    }
  }

  TempDir dir_;
  fs::path scenario_;
  ImportTools tools_;
};

constexpr const char* kTwitchLink = "https://www.twitch.tv/videos/123456";
constexpr const char* kYouTubeLink = "https://www.youtube.com/watch?v=abc";

TEST_F(FakeImportTest, DownloadsIntoTheProjectCacheWithEventsInOrder) {
  scenario(R"([[
    {"out": "[twitch:vod] 123456: Downloading stream metadata"},
    {"out": "reelvane_title=A long stream"}, {"out": "reelvane_duration=3600.5"},
    {"out": "reelvane_audio_language=en_US"},
    {"out": "[download] Destination: video.f1.mp4"},
    {"out": "[download]  10.0% of 2.00MiB at 1.00MiB/s ETA 00:02"},
    {"err": ""},
    {"out": "[download] 100.0% of 2.00MiB at 1.00MiB/s ETA 00:00"},
    {"out": "[Merger] Merging formats into \"A long stream.mp4\""},
    {"file": "A long stream.mp4", "bytes": 2000}, {"print_path": "A long stream.mp4"}]])");
  EventLog events;
  auto video = run_online_video_import(std::string("  ") + kTwitchLink + "  ", tools_);
  ASSERT_TRUE(video) << video.error();
  EXPECT_EQ(video->title, "A long stream");
  EXPECT_EQ(video->duration, 3600.5);
  EXPECT_EQ(video->platform, model::VideoPlatform::Twitch);
  const fs::path file(video->file_path);
  EXPECT_EQ(file.filename(), "A long stream.mp4");
  EXPECT_EQ(file.parent_path().parent_path(), dir_ / "cache" / "online-video" / "twitch");
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(events.summary(), (std::vector<std::string>{"stage:metadata", "stage:downloading", "progress:10",
                                                        "progress:100", "stage:merging"}));
  const auto args = runs();
  ASSERT_EQ(args.size(), 1u);
  EXPECT_EQ(args[0].back(), std::string("  ") + kTwitchLink + "  ");  // untrimmed, after "--"
  EXPECT_EQ(args[0][args[0].size() - 2], "--");
  EXPECT_EQ(std::count(args[0].begin(), args[0].end(), "--js-runtimes"), 0);
  const std::string session = log();
  EXPECT_NE(session.find("[INFO] Starting Twitch video import"), std::string::npos);
  EXPECT_NE(session.find("[INFO] Link import audio language: enUS"), std::string::npos);
  EXPECT_NE(session.find("[INFO] Twitch import complete"), std::string::npos);
}

TEST_F(FakeImportTest, ChoosesTheDownloadedFileWhenNoneOrAWrongOneIsReported) {
  struct Case {
    const char* steps;
    const char* expected_name;  // nullptr: the import fails with `error`
    std::string_view error;
    const char* warning;
  } cases[] = {
      {R"([{"file": "a.mp4", "bytes": 1000000}, {"file": "tiny.mp4", "bytes": 900000}])", "a.mp4", "",
       "yt-dlp didn't report a file path; using the most recent video in the download folder"},
      {R"([{"file": "b.webm", "bytes": 1000000}, {"print_path": "gone.mp4"}])", "b.webm", "",
       "yt-dlp's reported file doesn't exist on disk; using the most recent video in the download folder"},
      {R"([{"out": "reelvane_filepath=/etc/hostname"}, {"file": "c.mkv", "bytes": 1000000}])", "c.mkv", "",
       "yt-dlp's reported file doesn't exist on disk"},
      {R"([{"file": "notes.txt", "bytes": 10}, {"print_path": "notes.txt"}])", "notes.txt", "", nullptr},
      {R"([{"file": "tiny.mp4", "bytes": 10}])", nullptr, kNoReportedFileFound, nullptr},
      {R"([{"print_path": "gone.mp4"}])", nullptr, kReportedFileMissing, nullptr},
  };
  for (const auto& c : cases) {
    scenario(std::string("[") + c.steps + "]");
    fs::remove(scenario_.string() + ".count");
    auto video = run_online_video_import(kTwitchLink, tools_);
    if (c.expected_name == nullptr) {
      ASSERT_FALSE(video) << c.steps;
      EXPECT_EQ(video.error(), c.error);
      continue;
    }
    ASSERT_TRUE(video) << c.steps << ": " << video.error();
    EXPECT_EQ(fs::path(video->file_path).filename(), c.expected_name);
    EXPECT_TRUE(fs::path(video->file_path).string().starts_with((dir_ / "cache").string())) << video->file_path;
    if (c.warning != nullptr) {
      EXPECT_NE(log().find(c.warning), std::string::npos) << c.steps;
    }
    EXPECT_EQ(video->title, "");
    EXPECT_EQ(video->duration, 0.0);
  }
}

TEST_F(FakeImportTest, FailedRunsGetTheirFamilyMessageAndTail) {
  struct Case {
    const char* steps;
    std::string expected;
  } cases[] = {
      {R"([{"out": "[twitch] x: Downloading"}, {"err": "ERROR: [twitch] x: This video is private"},
           {"out": "[download] Destination: /home/me/x.mp4"}, {"exit": 1}])",
       "Twitch import failed because the video is private.\n--- yt-dlp ---\n[twitch] x: Downloading\nERROR: "
       "[twitch] x: This video is private"},
      {R"([{"err": "ERROR: HTTP Error 429: Too Many Requests"}, {"exit": 1}])",
       "Twitch temporarily rate-limited this import. Try again later, or download the video separately and "
       "import the file.\n--- yt-dlp ---\nERROR: HTTP Error 429: Too Many Requests"},
      {R"([{"exit": 2}])",
       "Twitch import failed because the source could not be accessed. The video may be restricted or "
       "temporarily unavailable."},
      {R"([{"err": ""}, {"err": "Usage: yt-dlp [OPTIONS] URL [URL...]"}, {"err": ""},
           {"err": "yt-dlp: error: no such option: --js-runtimes"}, {"exit": 2}])",
       "Twitch import could not start: the installed yt-dlp did not accept Reelvane's options, so it is too old or "
       "incomplete. Run `make deps` with internet access to install a current yt-dlp, then try again.\n--- yt-dlp "
       "---\nUsage: yt-dlp [OPTIONS] URL [URL...]\nyt-dlp: error: no such option: --js-runtimes"},
      {R"([{"out": "[info] x: does not pass filter (!is_live), skipping .."}])",
       "Live Twitch streams aren't supported yet. Paste a finished VOD or clip link."},
      {R"([{"err": "ERROR: Sign in to confirm you're not a bot"}, {"exit": 1}])",
       "Twitch asked to confirm this isn't a bot and blocked the download from this connection, even after "
       "Reelvane retried another way. Try again later or on a different network. If it keeps happening, "
       "download the video and import the file.\n--- yt-dlp ---\nERROR: Sign in to confirm you're not a bot"},
  };
  for (const auto& c : cases) {
    scenario(std::string("[") + c.steps + "]");
    fs::remove(scenario_.string() + ".count");
    fs::remove(scenario_.string() + ".argv");
    auto video = run_online_video_import(kTwitchLink, tools_);
    ASSERT_FALSE(video) << c.steps;
    EXPECT_EQ(video.error(), c.expected);
    EXPECT_EQ(runs().size(), 1u) << "Twitch failures are never retried";
  }
  EXPECT_NE(log().find("[ERROR] yt-dlp exited with error"), std::string::npos);
  EXPECT_NE(log().find("[STDERR] [yt-dlp] ERROR: HTTP Error 429"), std::string::npos);
}

TEST_F(FakeImportTest, StallWhileReadingDetailsIsStoppedAndRetriedOnce) {
  // Long enough for the stand-in (a Python program) to start and print on a loaded machine.
  tools_.limits.metadata_stall = testing_support::scaled(3s);
  scenario(R"([[{"out": "[twitch:vod] 1: Downloading"}, {"child": 600}, {"hang": true}],
               [{"out": "reelvane_title=Second try"}, {"file": "v.mp4", "bytes": 100}, {"print_path": "v.mp4"}]])");
  EventLog events;
  auto video = run_online_video_import(kTwitchLink, tools_);
  ASSERT_TRUE(video) << video.error();
  EXPECT_EQ(video->title, "Second try");
  EXPECT_EQ(runs().size(), 2u);
  const auto entries = events.summary();
  EXPECT_EQ(std::count(entries.begin(), entries.end(), "stage:retrying"), 1);
  const std::string session = log();
  EXPECT_NE(session.find("[ERROR] Twitch import watchdog stopped yt-dlp (MetadataStalled; elapsed="), std::string::npos)
      << session;
  EXPECT_NE(session.find("[WARN] Twitch import hung while reading video details; retrying (attempt 2 of 2)"),
            std::string::npos);
  for (const auto pid : children()) EXPECT_TRUE(gone_soon(pid)) << "the stalled run's child " << pid;

  // The same stall on the second attempt is final. Nothing has to start or print in time here: a short limit.
  tools_.limits.metadata_stall = 300ms;
  scenario(R"([[{"hang": true}]])");
  fs::remove(scenario_.string() + ".count");
  fs::remove(scenario_.string() + ".argv");
  video = run_online_video_import(kTwitchLink, tools_);
  ASSERT_FALSE(video);
  EXPECT_EQ(video.error(), ytdlp_watchdog_message(ImportWatchdogStop::MetadataStalled, VideoPlatform::Twitch));
  EXPECT_EQ(count(log(), "watchdog stopped yt-dlp (MetadataStalled;"), 3u) << "one stop, then two";
}

TEST_F(FakeImportTest, StallDuringTheDownloadAndTheTimeLimitAreFinal) {
  // The stand-in (a Python program) starts and prints well within these, however loaded the machine.
  tools_.limits.metadata_stall = testing_support::scaled(10s);
  tools_.limits.stall = testing_support::scaled(3s);
  scenario(R"([[{"out": "[download]   5.0% of 10MiB at 1MiB/s ETA 00:09"}, {"err": "WARNING: slow"},
                {"hang": true}]])");
  auto video = run_online_video_import(kTwitchLink, tools_);
  ASSERT_FALSE(video);
  EXPECT_EQ(video.error(), ytdlp_watchdog_message(ImportWatchdogStop::Stalled, VideoPlatform::Twitch) +
                               "\n--- yt-dlp ---\nWARNING: slow");
  EXPECT_EQ(runs().size(), 1u);

  // Output keeps coming (never a stall) for far longer than the attempt's limit.
  tools_.limits.attempt_limit = testing_support::scaled(1s);
  std::string busy = "[";
  for (int i = 0; i < 2000; ++i) busy += R"({"out": "[download]   1.0% of 10MiB"}, {"sleep": 0.05}, )";
  busy += R"({"exit": 0}])";
  scenario("[" + busy + "]");
  fs::remove(scenario_.string() + ".count");
  fs::remove(scenario_.string() + ".argv");
  video = run_online_video_import(kTwitchLink, tools_);
  ASSERT_FALSE(video);
  EXPECT_EQ(video.error(), ytdlp_watchdog_message(ImportWatchdogStop::Total, VideoPlatform::Twitch));
  EXPECT_EQ(count(log(), "watchdog stopped yt-dlp (Total;"), 1u) << "a stop at the time limit is not retried";
}

TEST_F(FakeImportTest, YouTubeRunsWithNodeAndTokenHelperAndRetriesABotCheckOnce) {
  install_youtube_helpers();
  scenario(R"([[{"err": "ERROR: [youtube] abc: Sign in to confirm you’re not a bot"}, {"exit": 1}],
               [{"file": "v.mp4", "bytes": 100}, {"print_path": "v.mp4"}]])");
  auto video = run_online_video_import(kYouTubeLink, tools_);
  ASSERT_TRUE(video) << video.error();
  EXPECT_EQ(video->platform, model::VideoPlatform::Youtube);
  const auto args = runs();
  ASSERT_EQ(args.size(), 2u);
  const std::vector<std::string> first_start(args[0].begin(), args[0].begin() + 7);
  EXPECT_EQ(first_start,
            (std::vector<std::string>{
                "--js-runtimes", "node:" + (dir_ / "app/runtime/node/bin/node").string(), "--no-plugin-dirs",
                "--plugin-dirs", (dir_ / "app/runtime/yt-dlp-plugins").string(), "--extractor-args",
                "youtubepot-bgutilscript:server_home=" + (dir_ / "app/runtime/bgutil-server").string()}));
  EXPECT_EQ(args[0][7], "--ignore-config");
  EXPECT_EQ(args[1][7], "--extractor-args");
  EXPECT_EQ(args[1][8], "youtube:player_client=mweb,android_vr,web_embedded");
  EXPECT_NE(log().find("[WARN] YouTube asked for a bot check; retrying once with other player clients and the "
                       "token helper"),
            std::string::npos);

  // A second bot check in the same import is reported.
  scenario(R"([[{"err": "Sign in to confirm you're not a bot"}, {"exit": 1}]])");
  fs::remove(scenario_.string() + ".count");
  fs::remove(scenario_.string() + ".argv");
  video = run_online_video_import(kYouTubeLink, tools_);
  ASSERT_FALSE(video);
  EXPECT_EQ(video.error().rfind("YouTube asked to confirm this isn't a bot", 0), 0u);
  EXPECT_EQ(runs().size(), 2u);
}

TEST_F(FakeImportTest, YouTubeHelpersMissingOrUnusable) {
  scenario(R"([[{"file": "v.mp4", "bytes": 100}, {"print_path": "v.mp4"}]])");
  EXPECT_EQ(run_online_video_import(kYouTubeLink, tools_).error(), kNodeMissing);
  EXPECT_FALSE(fs::exists(scenario_.string() + ".argv")) << "yt-dlp must not start without Node";

  put(dir_ / "app/runtime/node/bin/node");
  ASSERT_TRUE(run_online_video_import(kYouTubeLink, tools_));
  EXPECT_NE(log().find("[WARN] YouTube token helper is missing; importing without it"), std::string::npos);

  fs::remove_all(dir_ / "app");
  install_youtube_helpers("bg;util");
  fs::remove(scenario_.string() + ".argv");
  ASSERT_TRUE(run_online_video_import(kYouTubeLink, tools_));
  EXPECT_NE(log().find("[WARN] YouTube token helper skipped: its install path contains ',' or ';'"), std::string::npos);
  const auto args = runs();
  ASSERT_EQ(args.size(), 1u);
  EXPECT_EQ(std::count(args[0].begin(), args[0].end(), "--plugin-dirs"), 0);
  EXPECT_EQ(args[0][0], "--js-runtimes");
}

TEST_F(FakeImportTest, ChildHoldingTheOutputIsStoppedAfterTheWait) {
  tools_.limits.output_wait = 300ms;
  scenario(R"([[{"holder": 600}, {"file": "v.mp4", "bytes": 100}, {"print_path": "v.mp4"}]])");
  auto video = run_online_video_import(kTwitchLink, tools_);
  ASSERT_TRUE(video) << video.error();
  EXPECT_EQ(fs::path(video->file_path).filename(), "v.mp4");
  EXPECT_NE(log().find("[WARN] Twitch import: yt-dlp exited but a process it started still held its output open; "
                       "stopping it"),
            std::string::npos);
  for (const auto pid : children()) EXPECT_TRUE(gone_soon(pid)) << "the holder " << pid;
}

TEST_F(FakeImportTest, AbortEndsTheProcessTreeAndLeavesNoFinalFile) {
  scenario(R"([[{"out": "reelvane_title=Long"}, {"child": 600}, {"file": "Long.mp4.part", "bytes": 5000},
                {"out": "[download]  12.0% of 10.00MiB at 1.00MiB/s ETA 00:09"}, {"hang": true}]])");
  EventLog events;
  std::optional<std::uint32_t> ytdlp_pid;
  bool registered = false;
  std::thread aborter([&] {
    ASSERT_TRUE(events.wait_for("progress:12", 30s));
    ytdlp_pid = core::current_online_import_pid().peek();
    const auto live = core::registered_child_pids();
    registered = ytdlp_pid && std::find(live.begin(), live.end(), *ytdlp_pid) != live.end();
    core::abort_online_video_download();
  });
  auto video = run_online_video_import(kTwitchLink, tools_);
  aborter.join();
  ASSERT_FALSE(video);
  EXPECT_EQ(video.error(), "Twitch import cancelled.");
  ASSERT_TRUE(ytdlp_pid);
  EXPECT_TRUE(registered) << "yt-dlp must end with the application";
  EXPECT_TRUE(core::registered_child_pids().empty());
  EXPECT_TRUE(gone_soon(*ytdlp_pid));
  for (const auto pid : children()) EXPECT_TRUE(gone_soon(pid)) << "yt-dlp's child " << pid;
  EXPECT_FALSE(core::current_online_import_pid().peek());
  // Only the partial file is there; nothing carries a final video name.
  for (const auto& entry : fs::recursive_directory_iterator(dir_ / "cache")) {
    if (entry.is_regular_file()) {
      EXPECT_EQ(entry.path().extension(), ".part") << entry.path();
    }
  }
  EXPECT_EQ(runs().size(), 1u);
}

TEST_F(FakeImportTest, PreparationFailures) {
  EXPECT_EQ(run_online_video_import("javascript:alert(1)", tools_).error(), kUnsupportedScheme);
  EXPECT_EQ(run_online_video_import("-https://www.twitch.tv/videos/1", tools_).error(), kInvalidVideoUrl);
  EXPECT_EQ(run_online_video_import(std::string("https://www.twitch.tv/videos/") + std::string(5000, '1') + "x", tools_)
                .error(),
            kTwitchShape);
  EXPECT_FALSE(fs::exists(dir_ / "cache")) << "a refused link creates nothing";

  auto no_ytdlp = tools_;
  no_ytdlp.find_ytdlp = [] { return std::optional<fs::path>(); };
  EXPECT_EQ(run_online_video_import(kTwitchLink, no_ytdlp).error(), kYtdlpNotFound);

  auto bare_ffmpeg = tools_;
  bare_ffmpeg.find_ffmpeg = [] { return std::optional<fs::path>("ffmpeg"); };
  EXPECT_EQ(run_online_video_import(kTwitchLink, bare_ffmpeg).error(), core::kVideoRuntimeIncomplete);

  // A link of the right shape but far too long for a command line fails to start, with the system's reason.
  EXPECT_EQ(run_online_video_import(std::string(kTwitchLink) + "?t=" + std::string(200'000, 'a'), tools_).error(),
            "Failed to start yt-dlp: Argument list too long (os error 7)");

  auto unstartable = tools_;
  unstartable.find_ytdlp = [this] { return std::optional<fs::path>(dir_ / "no-such-yt-dlp"); };
  EXPECT_EQ(run_online_video_import(kTwitchLink, unstartable).error(),
            "Failed to start yt-dlp: No such file or directory (os error 2)");
  EXPECT_NE(log().find("[ERROR] Failed to spawn yt-dlp: No such file or directory (os error 2)"), std::string::npos);
}

// ---- The real yt-dlp against a loopback server ----------------------------------------------------------

class LoopbackVideoServer {
 public:
  explicit LoopbackVideoServer(std::string video) : video_(std::move(video)) {
    http_.server().Get("/video.mp4", [this](const httplib::Request&, httplib::Response& response) {
      response.set_content(video_, "video/mp4");
    });
    http_.server().Get("/page.html", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(
          "<!doctype html><html><head><title>Loopback page</title></head><body>"
          "<video controls src=\"/video.mp4\"></video></body></html>",
          "text/html");
    });
    http_.listen();
  }
  std::string url(const std::string& path) const { return http_.base() + path; }

 private:
  std::string video_;
  testing_support::LoopbackHttp http_;  // last: stops before the state its handlers use
};

TEST(RealYtdlpTest, DownloadsADirectLinkAndAPageWithAVideoFromLoopback) {
  media_testing::use_build_runtime();
  TempDir dir;
  const fs::path runtime_ytdlp = media_testing::binary_dir() / "runtime" / "yt-dlp";
  ASSERT_TRUE(fs::exists(runtime_ytdlp)) << "the build's runtime folder has no yt-dlp";
  // A private home, so no yt-dlp configuration of the machine takes part.
  platform::env_set("HOME", dir.path().string());
  platform::env_set("XDG_CONFIG_HOME", (dir / "config").string());
  platform::env_set("XDG_CACHE_HOME", (dir / "cache-home").string());

  const std::string bytes = read_file(media_testing::fixture("clip.mp4"));
  LoopbackVideoServer server(bytes);
  ImportTools tools = default_import_tools();
  tools.find_ytdlp = [&] { return std::optional<fs::path>(runtime_ytdlp); };
  tools.cache_root = [&]() -> base::Result<fs::path> { return dir / "project"; };

  for (const char* path : {"/video.mp4", "/page.html"}) {
    EventLog events;
    auto video = download_online_video(VideoPlatform::Kick, server.url(path), tools);
    ASSERT_TRUE(video) << path << ": " << video.error();
    EXPECT_EQ(video->platform, model::VideoPlatform::Kick);
    const fs::path file(video->file_path);
    EXPECT_TRUE(file.string().starts_with((dir / "project" / "online-video" / "kick").string())) << file;
    EXPECT_EQ(read_file(file), bytes) << path;
    EXPECT_FALSE(video->title.empty());
    const auto entries = events.summary();
    ASSERT_GE(entries.size(), 3u) << path;
    EXPECT_EQ(entries[0], "stage:metadata");
    EXPECT_EQ(entries[1], "stage:downloading");
    EXPECT_EQ(entries.back(), "progress:100");
    int last_percent = -1;
    for (const auto& entry : entries) {
      if (!entry.starts_with("progress:")) continue;
      const int percent = std::stoi(entry.substr(9));
      EXPECT_GE(percent, last_percent);
      last_percent = percent;
    }
  }
  platform::env_unset("XDG_CONFIG_HOME");
  platform::env_unset("XDG_CACHE_HOME");
}

}  // namespace
}  // namespace media
